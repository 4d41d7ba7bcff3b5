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

std::string_view name_of(const CompressedMember& m) { return {m.name.data(), m.name.size()}; }

// Local headers carry both sizes in the ZIP64 field as soon as either needs it.
bool local_zip64(const CompressedMember& m) { return over32(m.uncompressed_size) || over32(m.data.size()); }

size_t local_extra_size(const CompressedMember& m) { return local_zip64(m) ? ZIP64_LOCAL_EXTRA_SIZE : 0; }

// The central ZIP64 field holds only the values that overflow, in the order uncompressed size,
// compressed size, local header offset.
size_t central_extra_size(const CompressedMember& m, uint64_t offset) {
  const size_t n = over32(m.uncompressed_size) + over32(m.data.size()) + over32(offset);
  return n == 0 ? 0 : 4 + 8 * n;
}

uint16_t entry_version(const CompressedMember& m, uint64_t offset) {
  return local_zip64(m) || over32(offset) ? VERSION_ZIP64 : VERSION_CLASSIC;
}

char* write_local_header(char* p, const CompressedMember& m, uint64_t offset) {
  const bool zip64 = local_zip64(m);
  FieldWriter w(p);
  w.u32(LOCAL_HEADER_SIG)
      .u16(entry_version(m, offset))
      .u16(0)
      .u16(m.method)
      .u16(DOS_TIME)
      .u16(DOS_DATE)
      .u32(m.crc32)
      .u32(zip64 ? static_cast<uint32_t>(MAX32) : static_cast<uint32_t>(m.data.size()))
      .u32(zip64 ? static_cast<uint32_t>(MAX32) : static_cast<uint32_t>(m.uncompressed_size))
      .u16(static_cast<uint16_t>(m.name.size()))
      .u16(static_cast<uint16_t>(local_extra_size(m)))
      .bytes(name_of(m));
  if (zip64) w.u16(ZIP64_EXTRA_ID).u16(16).u64(m.uncompressed_size).u64(m.data.size());
  return w.end();
}

char* write_central_header(char* p, const CompressedMember& m, uint64_t offset) {
  const uint16_t version = entry_version(m, offset);
  const size_t extra = central_extra_size(m, offset);
  FieldWriter w(p);
  w.u32(CENTRAL_HEADER_SIG)
      .u16(version)  // made by: host 0 (MS-DOS), format version as needed
      .u16(version)
      .u16(0)
      .u16(m.method)
      .u16(DOS_TIME)
      .u16(DOS_DATE)
      .u32(m.crc32)
      .u32(field32(m.data.size()))
      .u32(field32(m.uncompressed_size))
      .u16(static_cast<uint16_t>(m.name.size()))
      .u16(static_cast<uint16_t>(extra))
      .u16(0)  // comment length
      .u16(0)  // disk number start
      .u16(0)  // internal attributes
      .u32(0)  // external attributes
      .u32(field32(offset))
      .bytes(name_of(m));
  if (extra > 0) {
    w.u16(ZIP64_EXTRA_ID).u16(static_cast<uint16_t>(extra - 4));
    if (over32(m.uncompressed_size)) w.u64(m.uncompressed_size);
    if (over32(m.data.size())) w.u64(m.data.size());
    if (over32(offset)) w.u64(offset);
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

MiVector<CompressedMember> compress_all(MiVector<ZipEntry>& entries) {
  MiVector<CompressedMember> members(entries.size());
  // One member per task: part sizes are very uneven (a large worksheet beside tiny XML parts).
  tbb::parallel_for(
      tbb::blocked_range<size_t>(0, entries.size(), 1),
      [&](const tbb::blocked_range<size_t>& range) {
        for (size_t i = range.begin(); i != range.end(); ++i) {
          if (auto* raw = std::get_if<RawMember>(&entries[i])) {
            members[i] = compress_member(std::move(raw->name), std::move(raw->data), raw->level);
          } else {
            members[i] = std::move(std::get<CompressedMember>(entries[i]));
          }
        }
      },
      tbb::simple_partitioner());
  return members;
}

}  // namespace

void ZipArchiveWriter::add(MiString name, ByteBuffer data) {
  entries_.emplace_back(RawMember{std::move(name), std::move(data), 1});
}

void ZipArchiveWriter::push(ZipEntry entry) { entries_.push_back(std::move(entry)); }

ByteBuffer build_archive(ZipArchiveWriter&& writer) {
  MiVector<CompressedMember> members = compress_all(writer.entries_);
  MiVector<ZipEntry>().swap(writer.entries_);

  // Layout first, so the archive is allocated once at its final size.
  MiVector<uint64_t> offsets(members.size());
  uint64_t pos = 0;
  uint64_t dir_size = 0;
  for (size_t i = 0; i < members.size(); ++i) {
    const CompressedMember& m = members[i];
    offsets[i] = pos;
    pos += LOCAL_HEADER_SIZE + m.name.size() + local_extra_size(m) + m.data.size();
    dir_size += CENTRAL_HEADER_SIZE + m.name.size() + central_extra_size(m, offsets[i]);
  }
  const uint64_t dir_offset = pos;
  const uint64_t count = members.size();
  const bool zip64_end = count > MAX_ENTRIES16 || over32(dir_size) || over32(dir_offset);
  const uint64_t total =
      dir_offset + dir_size + (zip64_end ? ZIP64_END_RECORD_SIZE + ZIP64_LOCATOR_SIZE : 0) + END_RECORD_SIZE;

  // The directory is built first, so each member's bytes can be dropped as soon as they are copied.
  ByteBuffer directory(dir_size);
  char* d = directory.data();
  for (size_t i = 0; i < members.size(); ++i) d = write_central_header(d, members[i], offsets[i]);
  directory.commit(static_cast<size_t>(d - directory.data()));

  ByteBuffer archive(total);
  char* p = archive.data();
  for (size_t i = 0; i < members.size(); ++i) {
    CompressedMember& m = members[i];
    p = write_local_header(p, m, offsets[i]);
    if (!m.data.empty()) std::memcpy(p, m.data.data(), m.data.size());
    p += m.data.size();
    m.data.release();
  }
  if (!directory.empty()) std::memcpy(p, directory.data(), directory.size());
  p += directory.size();
  directory.release();

  if (zip64_end) p = write_zip64_end_records(p, count, dir_size, dir_offset);
  p = write_end_record(p, count, dir_size, dir_offset);
  archive.commit(static_cast<size_t>(p - archive.data()));
  return archive;
}

}  // namespace vemra::zip
