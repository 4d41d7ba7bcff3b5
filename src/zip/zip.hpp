// The ZIP container: package parts in, one archive in one exactly sized buffer out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <variant>

#include "base/buffer.hpp"
#include "base/cancel.hpp"
#include "base/memory.hpp"

namespace vemra::zip {

inline constexpr uint16_t METHOD_STORED = 0;
inline constexpr uint16_t METHOD_DEFLATED = 8;

// A member whose content is still to be compressed. Level 0 stores; every other level compresses with
// the one DEFLATE setting the writer uses (see compress.cpp).
struct RawMember {
  MiString name;
  ByteBuffer data;
  uint8_t level;
};

// A member ready to be written: `data` holds the bytes that go into the archive.
struct CompressedMember {
  MiString name;
  ByteBuffer data;
  uint32_t crc32;
  uint64_t uncompressed_size;
  uint16_t method;
};

using ZipEntry = std::variant<RawMember, CompressedMember>;

// CRC-32 of the ZIP format (reflected polynomial 0xEDB88320).
uint32_t crc32(const void* data, size_t size);

// CRC, then raw DEFLATE at `level`; keeps the compressed stream only when it is strictly shorter than
// the data. Safe to call from any thread.
CompressedMember compress_member(MiString name, ByteBuffer data, uint8_t level);
// The same for a member produced in several buffers, stored as their concatenation; the buffers
// are not copied together to be compressed. A large member asks `cancel` between its pieces and,
// told to stop, is stored uncompressed: the caller checks `cancel` again and drops it.
CompressedMember compress_member(MiString name, MiVector<ByteBuffer> segments, uint8_t level,
                                 const Cancellation* cancel = nullptr);

// The ordered member list of one archive. A member's position here is its position in the archive.
class ZipArchiveWriter {
 public:
  // Appends a member to be compressed at level 1.
  void add(MiString name, ByteBuffer data);
  void push(ZipEntry entry);
  void reserve(size_t n) { entries_.reserve(n); }
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

 private:
  friend ByteBuffer build_archive(ZipArchiveWriter&& writer);
  MiVector<ZipEntry> entries_;
};

// Compresses the raw members in parallel on the current task arena, then lays out local headers, data,
// central directory and end records in order. Members, offsets or a directory that do not fit the
// classic 16/32-bit fields get ZIP64 records; other archives are byte-for-byte classic.
ByteBuffer build_archive(ZipArchiveWriter&& writer);

}  // namespace vemra::zip
