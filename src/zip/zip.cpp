// Archive layout: local headers with their data, the central directory, the end records.
#include "zip/zip.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>

#include <bit>
#include <cstring>
#include <string_view>
#include <utility>

namespace vemra::zip {
namespace {

static_assert(std::endian::native == std::endian::little, "ZIP fields are written as native little-endian");

constexpr uint32_t LOCAL_HEADER_SIG = 0x04034b50;
constexpr uint32_t CENTRAL_HEADER_SIG = 0x02014b50;
constexpr uint32_t END_RECORD_SIG = 0x06054b50;
constexpr uint32_t ZIP64_END_RECORD_SIG = 0x06064b50;
constexpr uint32_t ZIP64_LOCATOR_SIG = 0x07064b50;
constexpr uint16_t ZIP64_EXTRA_ID = 0x0001;

constexpr size_t LOCAL_HEADER_SIZE = 30;
constexpr size_t CENTRAL_HEADER_SIZE = 46;
constexpr size_t END_RECORD_SIZE = 22;
constexpr size_t ZIP64_END_RECORD_SIZE = 56;
constexpr size_t ZIP64_LOCATOR_SIZE = 20;
constexpr size_t ZIP64_LOCAL_EXTRA_SIZE = 4 + 8 + 8;

constexpr uint16_t VERSION_CLASSIC = 20;
constexpr uint16_t VERSION_ZIP64 = 45;
constexpr uint16_t DOS_TIME = 0;
constexpr uint16_t DOS_DATE = 0x0021;  // 1 January 1980, the earliest DOS date

// 0xFFFF / 0xFFFFFFFF in a classic field mean "see the ZIP64 record", so a value equal to the
// sentinel must move to ZIP64 as well.
constexpr uint64_t MAX32 = 0xFFFFFFFF;
constexpr uint64_t MAX_ENTRIES16 = 0xFFFF;
bool over32(uint64_t v) { return v >= MAX32; }

class FieldWriter {
 public:
  explicit FieldWriter(char* p) : p_(p) {}
  FieldWriter& u16(uint16_t v) { return put(v); }
  FieldWriter& u32(uint32_t v) { return put(v); }
  FieldWriter& u64(uint64_t v) { return put(v); }
  FieldWriter& bytes(std::string_view s) {
    std::memcpy(p_, s.data(), s.size());
    p_ += s.size();
    return *this;
  }
  char* end() const { return p_; }

 private:
  template <class T>
  FieldWriter& put(T v) {
    std::memcpy(p_, &v, sizeof v);
    p_ += sizeof v;
    return *this;
  }
  char* p_;
};

uint32_t field32(uint64_t v) { return over32(v) ? static_cast<uint32_t>(MAX32) : static_cast<uint32_t>(v); }

// What the headers say about a member.
struct Entry {
  std::string_view name;
  uint16_t method;
  uint32_t crc32;
  uint64_t packed;  // bytes in the archive
  uint64_t size;    // bytes of the member's content
  uint64_t offset;  // of its local header
};

// Local headers carry both sizes in the ZIP64 field as soon as either needs it.
bool local_zip64(const Entry& e) { return over32(e.size) || over32(e.packed); }

size_t local_header_size(std::string_view name, bool zip64) {
  return LOCAL_HEADER_SIZE + name.size() + (zip64 ? ZIP64_LOCAL_EXTRA_SIZE : 0);
}

// The central ZIP64 field holds only the values that overflow, in the order uncompressed size,
// compressed size, local header offset.
size_t central_extra_size(const Entry& e) {
  const size_t n = over32(e.size) + over32(e.packed) + over32(e.offset);
  return n == 0 ? 0 : 4 + 8 * n;
}

size_t central_header_size(const Entry& e) { return CENTRAL_HEADER_SIZE + e.name.size() + central_extra_size(e); }

uint16_t entry_version(const Entry& e) { return local_zip64(e) || over32(e.offset) ? VERSION_ZIP64 : VERSION_CLASSIC; }

ByteBuffer local_header(const Entry& e) {
  const bool zip64 = local_zip64(e);
  ByteBuffer out(local_header_size(e.name, zip64));
  FieldWriter w(out.data());
  w.u32(LOCAL_HEADER_SIG)
      .u16(entry_version(e))
      .u16(0)
      .u16(e.method)
      .u16(DOS_TIME)
      .u16(DOS_DATE)
      .u32(e.crc32)
      .u32(zip64 ? static_cast<uint32_t>(MAX32) : static_cast<uint32_t>(e.packed))
      .u32(zip64 ? static_cast<uint32_t>(MAX32) : static_cast<uint32_t>(e.size))
      .u16(static_cast<uint16_t>(e.name.size()))
      .u16(static_cast<uint16_t>(zip64 ? ZIP64_LOCAL_EXTRA_SIZE : 0))
      .bytes(e.name);
  if (zip64) w.u16(ZIP64_EXTRA_ID).u16(16).u64(e.size).u64(e.packed);
  out.commit(static_cast<size_t>(w.end() - out.data()));
  return out;
}

char* write_central_header(char* p, const Entry& e) {
  const uint16_t version = entry_version(e);
  const size_t extra = central_extra_size(e);
  FieldWriter w(p);
  w.u32(CENTRAL_HEADER_SIG)
      .u16(version)  // made by: host 0 (MS-DOS), format version as needed
      .u16(version)
      .u16(0)
      .u16(e.method)
      .u16(DOS_TIME)
      .u16(DOS_DATE)
      .u32(e.crc32)
      .u32(field32(e.packed))
      .u32(field32(e.size))
      .u16(static_cast<uint16_t>(e.name.size()))
      .u16(static_cast<uint16_t>(extra))
      .u16(0)  // comment length
      .u16(0)  // disk number start
      .u16(0)  // internal attributes
      .u32(0)  // external attributes
      .u32(field32(e.offset))
      .bytes(e.name);
  if (extra > 0) {
    w.u16(ZIP64_EXTRA_ID).u16(static_cast<uint16_t>(extra - 4));
    if (over32(e.size)) w.u64(e.size);
    if (over32(e.packed)) w.u64(e.packed);
    if (over32(e.offset)) w.u64(e.offset);
  }
  return w.end();
}

char* write_zip64_end_records(char* p, uint64_t count, uint64_t dir_size, uint64_t dir_offset) {
  const uint64_t record_offset = dir_offset + dir_size;
  FieldWriter w(p);
  w.u32(ZIP64_END_RECORD_SIG)
      .u64(ZIP64_END_RECORD_SIZE - 12)  // size of the rest of the record
      .u16(VERSION_ZIP64)
      .u16(VERSION_ZIP64)
      .u32(0)  // this disk
      .u32(0)  // disk where the central directory starts
      .u64(count)
      .u64(count)
      .u64(dir_size)
      .u64(dir_offset);
  w.u32(ZIP64_LOCATOR_SIG)
      .u32(0)  // disk holding the ZIP64 end record
      .u64(record_offset)
      .u32(1);  // total number of disks
  return w.end();
}

char* write_end_record(char* p, uint64_t count, uint64_t dir_size, uint64_t dir_offset) {
  const uint16_t entries = count > MAX_ENTRIES16 ? static_cast<uint16_t>(MAX_ENTRIES16) : static_cast<uint16_t>(count);
  FieldWriter w(p);
  w.u32(END_RECORD_SIG)
      .u16(0)  // this disk
      .u16(0)  // disk where the central directory starts
      .u16(entries)
      .u16(entries)
      .u32(field32(dir_size))
      .u32(field32(dir_offset))
      .u16(0);  // comment length
  return w.end();
}

}  // namespace

void ZipArchiveWriter::add(MiString name, ByteBuffer data) {
  entries_.emplace_back(RawMember{std::move(name), std::move(data), 1});
}

void ZipArchiveWriter::push(ZipEntry entry) { entries_.push_back(std::move(entry)); }

ByteBuffer build_archive(ZipArchiveWriter&& writer) {
  MemoryArchiveOutput output;
  ArchiveStream stream(output);
  MiVector<ZipEntry> entries = std::move(writer.entries_);
  for (const ZipEntry& entry : entries) {
    stream.reserve(std::visit([](const auto& m) { return m.name; }, entry));
  }
  // One member per task: part sizes are very uneven (a large worksheet beside tiny XML parts).
  tbb::parallel_for(
      tbb::blocked_range<size_t>(0, entries.size(), 1),
      [&](const tbb::blocked_range<size_t>& range) {
        for (size_t i = range.begin(); i != range.end(); ++i) {
          if (auto* raw = std::get_if<RawMember>(&entries[i])) {
            stream.put(i, compress_member(std::move(raw->name), std::move(raw->data), raw->level));
          } else {
            stream.put(i, std::move(std::get<CompressedMember>(entries[i])));
          }
        }
      },
      tbb::simple_partitioner());
  // A memory output does not fail.
  (void)stream.finish();
  return output.take();
}

// ---------------------------------------------------------------------------------------------

Result<void> MemoryArchiveOutput::append(ByteBuffer bytes) {
  size_ += bytes.size();
  parts_.push_back(std::move(bytes));
  return {};
}

Result<void> MemoryArchiveOutput::replace(uint64_t offset, size_t old_size, ByteBuffer bytes) {
  // The placeholder is one of the buffers given: find it from the end.
  uint64_t at = size_;
  for (size_t k = parts_.size(); k-- > 0;) {
    at -= parts_[k].size();
    if (at == offset && parts_[k].size() == old_size) {
      size_ = size_ - old_size + bytes.size();
      parts_[k] = std::move(bytes);
      return {};
    }
    if (at < offset) break;
  }
  return WriterError::io("internal: no local header at the offset to replace");
}

void MemoryArchiveOutput::move_to(char* out) {
  for (ByteBuffer& part : parts_) {
    if (!part.empty()) std::memcpy(out, part.data(), part.size());
    out += part.size();
    part.release_pages();
  }
  parts_.clear();
  size_ = 0;
}

ByteBuffer MemoryArchiveOutput::take() {
  if (parts_.size() == 1) {
    size_ = 0;
    ByteBuffer only = std::move(parts_.front());
    parts_.clear();
    return only;
  }
  ByteBuffer out(static_cast<size_t>(size_));
  out.commit(static_cast<size_t>(size_));
  move_to(out.data());
  return out;
}

// ---------------------------------------------------------------------------------------------

size_t ArchiveStream::reserve(MiString name, bool large) {
  std::lock_guard lock(mutex_);
  Slot& s = slots_.emplace_back();
  s.name = std::move(name);
  s.large = large;
  return slots_.size() - 1;
}

void ArchiveStream::put(size_t slot, CompressedMember member) {
  std::lock_guard lock(mutex_);
  Slot& s = slots_[slot];
  s.method = member.method;
  s.crc32 = member.crc32;
  s.size = member.uncompressed_size;
  s.packed = member.data.size();
  s.held.push_back(std::move(member.data));
  s.known = s.done = true;
  advance();
}

void ArchiveStream::put_piece(size_t slot, PackedPiece piece) {
  std::lock_guard lock(mutex_);
  Slot& s = slots_[slot];
  s.method = METHOD_DEFLATED;
  s.crc32 = crc32_combine(s.crc32, piece.crc32, piece.size);
  s.size += piece.size;
  s.packed += piece.data.size();
  s.held.push_back(std::move(piece.data));
  s.known = true;
  advance();
}

void ArchiveStream::end_pieces(size_t slot) {
  std::lock_guard lock(mutex_);
  Slot& s = slots_[slot];
  s.known = s.done = true;
  advance();
}

bool ArchiveStream::failed() const {
  std::lock_guard lock(mutex_);
  return error_.has_value();
}

void ArchiveStream::emit(ByteBuffer bytes) {
  if (error_) return;
  position_ += bytes.size();
  if (auto ok = out_.append(std::move(bytes)); !ok) error_ = std::move(ok).error();
}

// Writes what the order allows: the members at the cursor that are complete, and what is known of
// the first one that is not.
void ArchiveStream::advance() {
  while (cursor_ < slots_.size() && !error_) {
    Slot& s = slots_[cursor_];
    if (!s.known) return;
    const auto entry = [&] {
      return Entry{{s.name.data(), s.name.size()}, s.method, s.crc32, s.packed, s.size, s.offset};
    };
    if (!s.started) {
      s.started = true;
      s.offset = position_;
      if (s.done) {
        ByteBuffer header = local_header(entry());
        s.header_size = header.size();
        emit(std::move(header));
      } else {
        // A placeholder of the size the header will most likely have; it is rewritten at the end.
        s.header_size = local_header_size({s.name.data(), s.name.size()}, s.large);
        ByteBuffer placeholder(s.header_size);
        std::memset(placeholder.data(), 0, s.header_size);
        placeholder.commit(s.header_size);
        emit(std::move(placeholder));
      }
    } else if (s.done) {
      ByteBuffer header = local_header(entry());
      const size_t size = header.size();
      position_ = position_ - s.header_size + size;
      if (auto ok = out_.replace(s.offset, s.header_size, std::move(header)); !ok) {
        error_ = std::move(ok).error();
        return;
      }
      s.header_size = size;
    }
    for (ByteBuffer& b : s.held) emit(std::move(b));
    s.held.clear();
    if (!s.done) return;
    ++cursor_;
  }
}

Result<void> ArchiveStream::finish() {
  std::lock_guard lock(mutex_);
  if (error_) return *error_;
  if (cursor_ != slots_.size()) return WriterError::io("internal: an archive member was never given");
  uint64_t dir_size = 0;
  for (const Slot& s : slots_) {
    dir_size +=
        central_header_size(Entry{{s.name.data(), s.name.size()}, s.method, s.crc32, s.packed, s.size, s.offset});
  }
  const uint64_t dir_offset = position_;
  const uint64_t count = slots_.size();
  const bool zip64_end = count > MAX_ENTRIES16 || over32(dir_size) || over32(dir_offset);
  ByteBuffer tail(static_cast<size_t>(dir_size) + ZIP64_END_RECORD_SIZE + ZIP64_LOCATOR_SIZE + END_RECORD_SIZE);
  char* p = tail.data();
  for (const Slot& s : slots_) {
    p = write_central_header(p, Entry{{s.name.data(), s.name.size()}, s.method, s.crc32, s.packed, s.size, s.offset});
  }
  if (zip64_end) p = write_zip64_end_records(p, count, dir_size, dir_offset);
  p = write_end_record(p, count, dir_size, dir_offset);
  tail.commit(static_cast<size_t>(p - tail.data()));
  emit(std::move(tail));
  if (error_) return *error_;
  return {};
}

}  // namespace vemra::zip
