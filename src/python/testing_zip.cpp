// zip_archive(members, path=None, precompress=False, streamed=None): drives the ZIP container
// directly. With streamed="small" or "large" the archive is written front to back as the pipeline
// writes worksheets: every compressed member is fed in slices of 1 MiB, cut into pieces and given
// piece by piece, its local header first reserved without or with room for ZIP64 sizes.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string_view>

#include "python/py_ref.hpp"
#include "python/testing_hooks.hpp"
#include "workbook/deliver.hpp"
#include "zip/zip.hpp"

namespace vemra::testing {
namespace {

using py::PyRef;

// Scan granularity for zero_bytes: each block of 4096 bytes is only read, and is written only when
// it holds a nonzero byte.
constexpr size_t ZERO_CHECK_BLOCK = 4096;

// N zero bytes without touching memory that is already zero: a fresh allocation this large comes
// straight from the OS, and reading its untouched pages maps no memory, so members of several GiB
// cost almost nothing until they are copied.
ByteBuffer zero_bytes(size_t n) {
  ByteBuffer b;
  b.resize(n);
  char* p = b.data();
  for (size_t at = 0; at < n; at += ZERO_CHECK_BLOCK) {
    // The last block can be shorter. For n = 10000, blocks start at 0, 4096 and 8192, and the last
    // has len 1808.
    const size_t len = n - at < ZERO_CHECK_BLOCK ? n - at : ZERO_CHECK_BLOCK;
    uint64_t any = 0;
    size_t i = 0;
    // Reading 8 bytes at a time through memcpy avoids unaligned loads. For len 1810 this is 226
    // words, then 2 single bytes in the tail loop.
    for (; i + 8 <= len; i += 8) {
      uint64_t word;
      std::memcpy(&word, p + at + i, 8);
      any |= word;
    }
    for (; i < len; ++i) any |= static_cast<unsigned char>(p[at + i]);
    // A block is written only when it is not already zero, so pages that are still untouched are
    // never written and stay unmapped.
    if (any != 0) std::memset(p + at, 0, len);
  }
  return b;
}

// One (name, data, level) member; data is a bytes-like object or a count of zero bytes.
std::optional<zip::RawMember> parse_member(PyObject* item, Py_ssize_t index) {
  PyRef seq(PySequence_Fast(item, "zip_archive: each member must be a (name, data, level) sequence"));
  if (!seq) return std::nullopt;
  if (PySequence_Fast_GET_SIZE(seq.get()) != 3) {
    PyErr_Format(PyExc_ValueError, "zip_archive: member %zd must have 3 items", index);
    return std::nullopt;
  }
  PyObject* name_obj = PySequence_Fast_GET_ITEM(seq.get(), 0);
  PyObject* data_obj = PySequence_Fast_GET_ITEM(seq.get(), 1);
  PyObject* level_obj = PySequence_Fast_GET_ITEM(seq.get(), 2);

  Py_ssize_t name_len = 0;
  const char* name = PyUnicode_AsUTF8AndSize(name_obj, &name_len);
  if (name == nullptr) return std::nullopt;

  const long level = PyLong_AsLong(level_obj);
  if (level == -1 && PyErr_Occurred()) return std::nullopt;
  // The level must fit the uint8_t stored in RawMember, and the range check keeps it from being
  // truncated.
  if (level < 0 || level > 255) {
    PyErr_Format(PyExc_ValueError, "zip_archive: level %ld of member %zd is outside 0..255", level, index);
    return std::nullopt;
  }

  ByteBuffer data;
  // An int (bool included, being an int subclass) means a count of zero bytes. For example, 3
  // gives three zeros and True gives one.
  if (PyLong_Check(data_obj)) {
    const long long n = PyLong_AsLongLong(data_obj);
    if (n == -1 && PyErr_Occurred()) return std::nullopt;
    if (n < 0) {
      PyErr_Format(PyExc_ValueError, "zip_archive: negative size for member %zd", index);
      return std::nullopt;
    }
    data = zero_bytes(static_cast<size_t>(n));
  } else {
    Py_buffer view;
    // PyBUF_SIMPLE asks for one contiguous block of bytes. The bytes are copied into the member so
    // the view can be released before returning and the data stays valid with the GIL released.
    if (PyObject_GetBuffer(data_obj, &view, PyBUF_SIMPLE) != 0) return std::nullopt;
    data = ByteBuffer(static_cast<size_t>(view.len));
    data.append(static_cast<const char*>(view.buf), static_cast<size_t>(view.len));
    PyBuffer_Release(&view);
  }
  // The name is copied out of the str's UTF-8 for the same reason: the member outlives this call's
  // hold on the Python object.
  return zip::RawMember{MiString(name, static_cast<size_t>(name_len)), std::move(data), static_cast<uint8_t>(level)};
}

// 1 MiB (1048576 bytes) per slice. For example, a 2.5 MiB member is fed as slices of 1 MiB, 1 MiB
// and 0.5 MiB.
constexpr size_t FEED_SLICE = size_t{1} << 20;

// The members written through an ArchiveStream: the last one first, so that it waits in memory for
// the others, which then stream in order.
Result<void> stream_members(MiVector<zip::RawMember>& raw, bool large, zip::ArchiveOutput& output) {
  zip::ArchiveStream stream(output);
  MiVector<size_t> slots;
  // Every member's slot is reserved in input order before any data is written. large reserves
  // header room for ZIP64 sizes.
  for (const zip::RawMember& m : raw) slots.push_back(stream.reserve(m.name, large));
  for (size_t k = 0; k < raw.size(); ++k) {
    // The order is the last member first, then the rest from the start. For three members this
    // gives 2, 0, 1.
    const size_t i = k == 0 ? raw.size() - 1 : k - 1;
    zip::RawMember& m = raw[i];
    // A level-0 member is stored in one call, without being cut into pieces.
    if (m.level == 0) {
      stream.put(slots[i], zip::compress_member({}, std::move(m.data), 0));
      continue;
    }
    zip::PieceCutter cutter;
    MiVector<zip::PieceJob> jobs;
    for (size_t at = 0; at < m.data.size(); at += FEED_SLICE) {
      const size_t n = std::min(FEED_SLICE, m.data.size() - at);
      auto slice = std::allocate_shared<ByteBuffer>(mi_stl_allocator<ByteBuffer>(), n);
      slice->append(m.data.data() + at, n);
      cutter.feed(std::move(slice), jobs);
    }
    // The slices hold their own copies, so the member's whole buffer is freed before compression
    // begins.
    m.data.release();
    cutter.finish(jobs);
    for (zip::PieceJob& job : jobs) {
      auto packed = zip::compress_piece(job);
      if (!packed) return std::move(packed).error();
      // Dropping the job's spans after compression releases its references to the input slices.
      job.spans.clear();
      // A job that covers the whole member goes in as one complete member. Otherwise its pieces
      // are added one by one and closed with end_pieces after the loop.
      if (packed->whole) {
        stream.put(slots[i],
                   zip::CompressedMember{{}, std::move(packed->data), packed->crc32, packed->size, packed->method});
      } else {
        stream.put_piece(slots[i], std::move(*packed));
      }
    }
    if (!jobs.back().whole) stream.end_pieces(slots[i]);
  }
  return stream.finish();
}

}  // namespace

PyObject* zip_archive(PyObject* /*self*/, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"members", "path", "precompress", "streamed", nullptr};
  PyObject* members_obj = nullptr;
  PyObject* path_obj = Py_None;
  int precompress = 0;
  const char* streamed = nullptr;
  // "z" maps streamed=None to a null pointer, and "p" accepts any object by its truth value.
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|Opz:zip_archive", const_cast<char**>(keywords), &members_obj,
                                   &path_obj, &precompress, &streamed)) {
    return nullptr;
  }
  // None and the empty string both mean an archive built in one piece rather than streamed.
  const std::string_view hint = streamed != nullptr ? streamed : "";
  if (!hint.empty() && hint != "small" && hint != "large") {
    PyErr_SetString(PyExc_ValueError, "zip_archive: streamed must be 'small', 'large' or None");
    return nullptr;
  }

  std::optional<MiString> path;
  if (path_obj != Py_None) {
    PyObject* encoded = nullptr;
    // PyUnicode_FSConverter turns str or path-like objects into filesystem-encoded bytes, as a new
    // reference. owner releases it at the end of this block, after the bytes have been copied into
    // path.
    if (!PyUnicode_FSConverter(path_obj, &encoded)) return nullptr;
    PyRef owner(encoded);
    path.emplace(PyBytes_AS_STRING(encoded), static_cast<size_t>(PyBytes_GET_SIZE(encoded)));
  }

  PyRef members(PySequence_Fast(members_obj, "zip_archive: members must be a sequence"));
  if (!members) return nullptr;
  const Py_ssize_t count = PySequence_Fast_GET_SIZE(members.get());

  MiVector<zip::RawMember> raw;
  // Allocation failures while copying members become MemoryError here, while the GIL is still
  // held.
  try {
    raw.reserve(static_cast<size_t>(count));
    for (Py_ssize_t i = 0; i < count; ++i) {
      auto member = parse_member(PySequence_Fast_GET_ITEM(members.get(), i), i);
      // parse_member has already set the exception.
      if (!member) return nullptr;
      raw.push_back(std::move(*member));
    }
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }

  ByteBuffer archive;
  Result<void> written;
  bool out_of_memory = false;
  // No Python API may be used from here to Py_END_ALLOW_THREADS. Every input was copied into raw
  // and path beforehand for this reason.
  Py_BEGIN_ALLOW_THREADS;
  try {
    if (!hint.empty()) {
      const bool large = hint == "large";
      if (path) {
        FileArchiveOutput file(std::string_view(path->data(), path->size()));
        written = stream_members(raw, large, file);
        // The file is committed only after the stream finished without error.
        if (written) written = file.commit();
      } else {
        zip::MemoryArchiveOutput memory;
        written = stream_members(raw, large, memory);
        if (written) archive = memory.take();
      }
    } else {
      zip::ZipArchiveWriter writer;
      writer.reserve(raw.size());
      for (auto& m : raw) {
        if (precompress) {
          writer.push(zip::compress_member(std::move(m.name), std::move(m.data), m.level));
        } else {
          writer.push(std::move(m));
        }
      }
      // Swapping with an empty vector frees raw's storage, which held only moved-from members,
      // before the archive is built.
      MiVector<zip::RawMember>().swap(raw);
      archive = zip::build_archive(std::move(writer));
      if (path) {
        written = write_file(std::string_view(path->data(), path->size()), archive);
        // Once the archive has been written to the file its memory is released, since a call with
        // a path returns None.
        archive.release();
      }
    }
  } catch (const std::bad_alloc&) {
    // An exception cannot be raised without the GIL, so a flag records the failure and it becomes
    // MemoryError after the GIL is taken back.
    out_of_memory = true;
  }
  Py_END_ALLOW_THREADS;

  if (out_of_memory) return PyErr_NoMemory();
  if (!written) {
    // Write failures are raised as OSError carrying the error's display text.
    PyErr_SetString(PyExc_OSError, written.error().display().c_str());
    return nullptr;
  }
  if (path) Py_RETURN_NONE;
  return PyBytes_FromStringAndSize(archive.data(), static_cast<Py_ssize_t>(archive.size()));
}

}  // namespace vemra::testing
