#include "python/image_spec_parse.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "base/buffer.hpp"
#include "base/unicode.hpp"
#include "model/image_size.hpp"
#include "python/binding.hpp"
#include "python/entry_list.hpp"
#include "python/py_ref.hpp"

namespace vemra::py {
namespace {

using namespace std::string_view_literals;

// A strong reference to the value under key, or none when the key is absent. Strong because
// converting one value may run Python code (__index__) that changes the dict.
PyRef entry_value(PyObject* dict, const char* key) { return PyRef::borrow(PyDict_GetItemString(dict, key)); }

constexpr std::string_view kImageKeys[] = {"from_col", "from_row", "to_col",    "to_row",
                                           "path",     "data",     "extension", "scale"};

std::optional<uint64_t> read_anchor(PyObject* dict, const char* key, EntryNotes& notes) {
  PyRef v = entry_value(dict, key);
  if (!v) return notes.skip(std::string("missing key '") + key + "'");
  auto u = read_uint(v.get(), UINT64_MAX);
  if (!u) return notes.skip(std::string("'") + key + "' must be a non-negative int, not " + type_name(v.get()));
  return u;
}

// ---- Picture formats: the media extensions a workbook may carry, and the signatures of their bytes.

struct PictureFormat {
  std::string_view name;       // as shown in messages
  std::string_view extension;  // the member extension used when the entry names none
};

constexpr PictureFormat kPng{"PNG", "png"}, kJpeg{"JPEG", "jpeg"}, kGif{"GIF", "gif"}, kBmp{"BMP", "bmp"},
    kTiff{"TIFF", "tiff"}, kEmf{"EMF", "emf"}, kWmf{"WMF", "wmf"}, kSvg{"SVG", "svg"}, kWebp{"WebP", "webp"};

constexpr const char* kAllowedExtensions = "png, jpeg, jpg, gif, bmp, tiff, tif, emf, wmf, svg, webp";

// The format a (lower-cased) extension names, or none for an extension that is no picture format.
const PictureFormat* format_of_extension(std::string_view ext) {
  if (ext == "png"sv) return &kPng;
  if (ext == "jpeg"sv || ext == "jpg"sv) return &kJpeg;
  if (ext == "gif"sv) return &kGif;
  if (ext == "bmp"sv) return &kBmp;
  if (ext == "tiff"sv || ext == "tif"sv) return &kTiff;
  if (ext == "emf"sv) return &kEmf;
  if (ext == "wmf"sv) return &kWmf;
  if (ext == "svg"sv) return &kSvg;
  if (ext == "webp"sv) return &kWebp;
  return nullptr;
}

bool starts_with(std::string_view bytes, std::string_view prefix) { return bytes.substr(0, prefix.size()) == prefix; }

// SVG is text: an optional byte-order mark, white space, XML declaration, comments and a doctype may
// come before the root element, which must be <svg.
bool looks_like_svg(std::string_view b) {
  if (starts_with(b, "\xEF\xBB\xBF"sv)) b.remove_prefix(3);
  b = b.substr(0, 4096);
  for (;;) {
    while (!b.empty() && (b.front() == ' ' || b.front() == '\t' || b.front() == '\n' || b.front() == '\r')) {
      b.remove_prefix(1);
    }
    if (starts_with(b, "<svg"sv)) return true;
    std::string_view close;
    if (starts_with(b, "<?"sv)) {
      close = "?>"sv;
    } else if (starts_with(b, "<!--"sv)) {
      close = "-->"sv;
    } else if (starts_with(b, "<!"sv)) {
      close = ">"sv;
    } else {
      return false;
    }
    const size_t end = b.find(close);
    if (end == std::string_view::npos) return false;
    b.remove_prefix(end + close.size());
  }
}

// The format the bytes' signature names, or none when they are no picture this writer knows.
const PictureFormat* format_of_bytes(std::string_view b) {
  if (starts_with(b, "\x89PNG\r\n\x1a\n"sv)) return &kPng;
  if (starts_with(b, "\xFF\xD8\xFF"sv)) return &kJpeg;
  if (starts_with(b, "GIF87a"sv) || starts_with(b, "GIF89a"sv)) return &kGif;
  if (starts_with(b, "BM"sv) && b.size() >= 26) {
    // The DIB header that follows the 14-byte file header starts with its own size.
    const uint32_t dib = static_cast<uint8_t>(b[14]) | static_cast<uint8_t>(b[15]) << 8 |
                         static_cast<uint32_t>(static_cast<uint8_t>(b[16])) << 16 |
                         static_cast<uint32_t>(static_cast<uint8_t>(b[17])) << 24;
    if (dib == 12 || dib == 16 || dib == 40 || dib == 52 || dib == 56 || dib == 64 || dib == 108 || dib == 124) {
      return &kBmp;
    }
  }
  if (starts_with(b, "II*\0"sv) || starts_with(b, "MM\0*"sv)) return &kTiff;
  // EMF: an EMR_HEADER record (type 1) whose signature " EMF" sits at byte 40.
  if (b.size() >= 44 && starts_with(b, "\x01\0\0\0"sv) && b.substr(40, 4) == " EMF"sv) return &kEmf;
  // WMF: the placeable header's key, or a bare META_HEADER (memory or disk metafile, header size 9).
  if (starts_with(b, "\xD7\xCD\xC6\x9A"sv) || starts_with(b, "\x01\0\x09\0"sv) || starts_with(b, "\x02\0\x09\0"sv)) {
    return &kWmf;
  }
  if (b.size() >= 12 && starts_with(b, "RIFF"sv) && b.substr(8, 4) == "WEBP"sv) return &kWebp;
  if (looks_like_svg(b)) return &kSvg;
  return nullptr;
}

// Checks an entry's bytes against its extension (none: the format is taken from the bytes) and
// gives the member extension, lower-cased. Fails with a ValueError when the extension names no
// picture format or the bytes are no picture. An extension naming another picture format than the
// bytes' is replaced by the bytes' own, with a note: the member's content type must say what it holds.
bool check_picture(const ByteBuffer& bytes, std::optional<std::string_view> extension, MiString& out,
                   EntryNotes& notes) {
  const std::string_view b(bytes.data(), bytes.size());
  const PictureFormat* by_bytes = format_of_bytes(b);
  const PictureFormat* by_name = nullptr;
  if (extension) {
    out = unicode::to_lower(*extension);
    by_name = format_of_extension(out);
    if (by_name == nullptr) {
      PyRef shown(PyUnicode_DecodeUTF8(extension->data(), static_cast<Py_ssize_t>(extension->size()), "replace"));
      if (!shown) return false;
      PyErr_Format(PyExc_ValueError, "images: extension %R is not a picture format; expected one of %s", shown.get(),
                   kAllowedExtensions);
      return false;
    }
  }
  if (by_bytes == nullptr) {
    PyErr_Format(PyExc_ValueError, "images: the image bytes are not a picture in a known format (%s)",
                 "PNG, JPEG, GIF, BMP, TIFF, EMF, WMF, SVG, WebP");
    return false;
  }
  if (by_name == nullptr) {
    out = to_mi_string(by_bytes->extension);
  } else if (by_name != by_bytes) {
    notes.ignore("extension '" + std::string(out) + "' names " + std::string(by_name->name) + " but the bytes are " +
                 std::string(by_bytes->name) + "; the picture is written as '" + std::string(by_bytes->extension) +
                 "'");
    out = to_mi_string(by_bytes->extension);
  }
  return true;
}

// The last component of a path, ignoring empty and "." components (so "dir/" names dir); empty
// for ".." or a path without components.
std::string_view last_path_component(std::string_view path) {
  std::string_view name;
  size_t at = 0;
  while (at <= path.size()) {
    size_t slash = path.find('/', at);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(at, slash - at);
    if (!part.empty() && part != "."sv) name = part;
    at = slash + 1;
  }
  return name == ".."sv ? std::string_view() : name;
}

// The extension of the file name (after a dot that is not its first character), or nothing.
std::optional<std::string_view> file_extension(std::string_view path) {
  std::string_view name = last_path_component(path);
  const size_t dot = name.rfind('.');
  if (name.empty() || dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

// True when the path's file name has an extension of its own.
bool path_has_extension(std::string_view path) { return file_extension(path).has_value(); }

std::shared_ptr<const ByteBuffer> share(ByteBuffer&& bytes) {
  return std::allocate_shared<ByteBuffer>(mi_stl_allocator<ByteBuffer>{}, std::move(bytes));
}

// The whole file, or nothing when it cannot be opened or read. A path that is not a regular file
// (a directory, a device such as /dev/zero, a FIFO) is refused before anything is read: it fails
// with a ValueError. The file is opened without blocking so that a FIFO without a writer cannot
// hang the call.
std::optional<ByteBuffer> read_file(const std::string& path, std::string_view shown) {
  if (path.find('\0') != std::string::npos) return std::nullopt;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    // A directory stays a silently dropped entry, like any other path that names no file.
    if (S_ISDIR(st.st_mode)) return std::nullopt;
    std::string m = "images: path '" + std::string(shown) + "' is not a regular file";
    PyErr_SetString(PyExc_ValueError, m.c_str());
    return std::nullopt;
  }
  ByteBuffer out;
  if (st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  // Read until end of file rather than trusting the size: the file may change while it is read.
  for (;;) {
    constexpr size_t CHUNK = 64 * 1024;
    char* dst = out.ensure(CHUNK);
    const ssize_t n = ::read(fd, dst, CHUNK);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.commit(static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

// bytes and bytearray are copied as they are; any other sequence (never a str) must hold ints
// from 0 to 255.
std::optional<ByteBuffer> read_data(PyObject* o) {
  if (PyBytes_Check(o)) {
    return ByteBuffer::from({PyBytes_AS_STRING(o), static_cast<size_t>(PyBytes_GET_SIZE(o))});
  }
  if (PyByteArray_Check(o)) {
    return ByteBuffer::from({PyByteArray_AS_STRING(o), static_cast<size_t>(PyByteArray_GET_SIZE(o))});
  }
  if (PyUnicode_Check(o) || !PySequence_Check(o)) return std::nullopt;
  PyRef items(PySequence_Tuple(o));
  if (!items) {
    PyErr_Clear();
    return std::nullopt;
  }
  const Py_ssize_t n = PyTuple_GET_SIZE(items.get());
  ByteBuffer out(static_cast<size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    auto byte = read_uint(PyTuple_GET_ITEM(items.get(), i), 255);
    if (!byte) return std::nullopt;
    out.push_back(static_cast<char>(*byte));
  }
  return out;
}

bool read_from_path(PyObject* path_obj, ImageSpec& spec, EntryNotes& notes) {
  auto text = read_str(path_obj);
  if (!text) {
    notes.skip("'path' must be str, not " + type_name(path_obj));
    return false;
  }
  std::string path;
  if (!convert_path({"images", "path"}, path_obj, path)) {
    notes.skip("'path' cannot be encoded: " + take_error_text());
    return false;
  }
  auto bytes = read_file(path, *text);
  if (!bytes) {
    if (PyErr_Occurred()) return false;  // refused, not dropped
    notes.skip("cannot read the file '" + std::string(*text) + "'" +
               (errno ? std::string(": ") + strerror(errno) : ""));
    return false;
  }
  const bool named = path_has_extension(*text);
  MiString extension = image_extension_from_path(*text);
  if (!check_picture(*bytes, named ? std::optional<std::string_view>(extension) : std::nullopt, extension, notes)) {
    return false;
  }
  spec.data = share(std::move(*bytes));
  spec.extension = std::move(extension);
  return true;
}

bool read_from_data(PyObject* dict, PyObject* data_obj, ImageSpec& spec, EntryNotes& notes) {
  auto bytes = read_data(data_obj);
  if (!bytes) {
    notes.skip("'data' must be bytes, bytearray or a sequence of ints from 0 to 255, not " + type_name(data_obj));
    return false;
  }
  PyRef ext = entry_value(dict, "extension");
  if (!ext) {
    notes.skip("missing key 'extension' (needed with 'data')");
    return false;
  }
  auto ext_text = read_str(ext.get());
  if (!ext_text) {
    notes.skip("'extension' must be str, not " + type_name(ext.get()));
    return false;
  }
  MiString extension;
  if (!check_picture(*bytes, *ext_text, extension, notes)) return false;
  spec.data = share(std::move(*bytes));
  spec.extension = std::move(extension);
  return true;
}

}  // namespace

MiString image_extension_from_path(std::string_view path) {
  return unicode::to_lower(file_extension(path).value_or("png"sv));
}

std::optional<ImageSpec> parse_image_spec(PyObject* dict, EntryNotes& notes) {
  if (dict == nullptr || !PyDict_Check(dict)) return notes.skip("expected a dict");
  note_unknown_keys(dict, kImageKeys, notes);
  ImageSpec spec;
  auto from_col = read_anchor(dict, "from_col", notes);
  if (!from_col) return std::nullopt;
  auto from_row = read_anchor(dict, "from_row", notes);
  if (!from_row) return std::nullopt;
  // Both end cells, or neither: then the picture keeps its own size, times `scale`.
  const bool has_end =
      PyDict_GetItemString(dict, "to_col") != nullptr || PyDict_GetItemString(dict, "to_row") != nullptr;
  std::optional<uint64_t> to_col, to_row;
  if (has_end) {
    if (!(to_col = read_anchor(dict, "to_col", notes)) || !(to_row = read_anchor(dict, "to_row", notes)))
      return std::nullopt;
  }
  double scale = 1.0;
  if (PyRef v = entry_value(dict, "scale")) {
    auto f = read_float(v.get());
    if (!f || !(*f > 0) || *f > 1000) {
      return notes.skip("'scale' must be a number above 0 (at most 1000), not " +
                        (f ? std::to_string(*f) : type_name(v.get())));
    }
    if (has_end) {
      notes.ignore("'scale' ignored: the picture is fitted to 'to_col' and 'to_row'");
    } else {
      scale = *f;
    }
  }
  spec.from_col = *from_col;
  spec.from_row = *from_row;
  spec.to_col = to_col.value_or(0);
  spec.to_row = to_row.value_or(0);

  // path wins over data; data is not even looked at then.
  if (PyRef path = entry_value(dict, "path")) {
    if (PyDict_GetItemString(dict, "data") != nullptr) notes.ignore("'data' ignored: 'path' is given");
    errno = 0;
    if (!read_from_path(path.get(), spec, notes)) return std::nullopt;
  } else if (PyRef data = entry_value(dict, "data")) {
    if (!read_from_data(dict, data.get(), spec, notes)) return std::nullopt;
  } else {
    return notes.skip("missing key 'path' (or 'data' with 'extension')");
  }
  if (!has_end) {
    auto size = image_pixel_size({spec.data->data(), spec.data->size()});
    if (!size) {
      return notes.skip(
          "the picture's size cannot be read from its header (PNG, JPEG, GIF or BMP); give 'to_col' and 'to_row'");
    }
    auto emu = [scale](uint32_t pixels) {
      const double v = static_cast<double>(pixels) * scale * static_cast<double>(kEmuPerPixel);
      return v < 1 ? uint64_t{1} : static_cast<uint64_t>(v + 0.5);
    };
    spec.width_emu = emu(size->width);
    spec.height_emu = emu(size->height);
  }
  return spec;
}

std::optional<ImageSpec> parse_image_spec(PyObject* dict) {
  EntryNotes notes;
  return parse_image_spec(dict, notes);
}

bool parse_image_specs(PyObject* seq, MiVector<ImageSpec>& out, ParseWarnings& warnings) {
  return parse_entries(
      seq, out, [](PyObject* d, EntryNotes& notes) { return parse_image_spec(d, notes); }, warnings, "images");
}

}  // namespace vemra::py
