// The ZIP container: package parts in, one archive out, either written front to back as members
// complete (to a file) or assembled in one exactly sized buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include "base/buffer.hpp"
#include "base/cancel.hpp"
#include "base/error.hpp"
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
// The CRC-32 of A followed by B, from the CRCs of A and B and the length of B.
uint32_t crc32_combine(uint32_t crc_a, uint32_t crc_b, uint64_t size_b);

// CRC, then raw DEFLATE at `level` (in pieces on the current task arena for a large member, see
// PARALLEL_PIECE); keeps the compressed stream only when it is strictly shorter than the data. Safe to
// call from any thread.
CompressedMember compress_member(MiString name, ByteBuffer data, uint8_t level);
// The ordered member list of one archive. A member's position here is its position in the archive.
class ZipArchiveWriter {
 public:
  // Appends a member to be compressed at level 1.
  void add(MiString name, ByteBuffer data);
  void push(ZipEntry entry);
  void reserve(size_t n) { entries_.reserve(n); }
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  // The members in order, leaving the writer empty.
  MiVector<ZipEntry> take() { return std::move(entries_); }

 private:
  friend ByteBuffer build_archive(ZipArchiveWriter&& writer);
  MiVector<ZipEntry> entries_;
};

// Compresses the raw members in parallel on the current task arena, then lays out local headers, data,
// central directory and end records in order. Members, offsets or a directory that do not fit the
// classic 16/32-bit fields get ZIP64 records; other archives are byte-for-byte classic.
ByteBuffer build_archive(ZipArchiveWriter&& writer);

// ---------------------------------------------------------------------------------------------
// Members compressed while they are produced.
//
// A member of at least 2 * PARALLEL_PIECE bytes is compressed as independent DEFLATE pieces of
// PARALLEL_PIECE bytes of its concatenated text, each but the last ended by a sync flush, so that
// the pieces joined are one stream; a shorter member is compressed whole (and stored when that is
// not shorter). The piece size is fixed, so the bytes depend neither on how the text arrives nor
// on the number of threads.
//
// A member known to be large may instead be given in blocks that each start pieces of their own
// (cut_block): no piece then spans two blocks, so none is copied together from several buffers,
// and the bytes depend on where the producer ends its blocks, not on when they arrive.
inline constexpr size_t PARALLEL_PIECE = size_t{4} << 20;

// A range of a shared text buffer.
struct TextSpan {
  std::shared_ptr<const ByteBuffer> buffer;
  size_t begin;
  size_t size;
};

// What to compress: one piece of a member, or a whole member.
struct PieceJob {
  MiVector<TextSpan> spans;
  uint64_t size = 0;
  bool last = false;   // ends the DEFLATE stream
  bool whole = false;  // the whole member: compressed only when that is shorter, else stored
};

// A compressed piece: the bytes that go into the archive, the CRC-32 and size of its text.
struct PackedPiece {
  ByteBuffer data;
  uint32_t crc32 = 0;
  uint64_t size = 0;
  uint16_t method = METHOD_DEFLATED;
  bool whole = false;  // the whole member, for ArchiveStream::put
};

// Cuts a member's text, given in order as buffers of any size, into PieceJobs. Not thread-safe.
class PieceCutter {
 public:
  // Pieces that became complete are appended to `jobs`.
  void feed(std::shared_ptr<const ByteBuffer> text, MiVector<PieceJob>& jobs);
  // The rest: the last piece, or the whole member when it stayed short.
  void finish(MiVector<PieceJob>& jobs);
  uint64_t total() const { return total_; }

 private:
  PieceJob take(uint64_t n);
  MiVector<TextSpan> pending_;
  uint64_t pending_size_ = 0;
  uint64_t total_ = 0;
};

// The pieces of one block of a member compressed in pieces: PARALLEL_PIECE bytes each from the
// block's start, the rest in a shorter one. `last` when the block ends the member; a block without
// text gives no piece unless it is the last.
MiVector<PieceJob> cut_block(std::shared_ptr<const ByteBuffer> text, bool last);

// Compresses one job; safe to call from any thread. Fails only if the compressor does.
Result<PackedPiece> compress_piece(const PieceJob& job);

// ---------------------------------------------------------------------------------------------
// Writing an archive front to back.

// Where an archive's bytes go, in order.
class ArchiveOutput {
 public:
  virtual ~ArchiveOutput() = default;
  // Appends bytes; the output may keep the buffer.
  virtual Result<void> append(ByteBuffer bytes) = 0;
  // Replaces the `old_size` bytes at `offset`, the placeholder of the local header of the last
  // member, by `bytes`; the member's data after it moves when the sizes differ.
  virtual Result<void> replace(uint64_t offset, size_t old_size, ByteBuffer bytes) = 0;
};

// Keeps the archive as the buffers it was given, for one copy into its final place at the end.
class MemoryArchiveOutput final : public ArchiveOutput {
 public:
  Result<void> append(ByteBuffer bytes) override;
  Result<void> replace(uint64_t offset, size_t old_size, ByteBuffer bytes) override;
  uint64_t size() const { return size_; }
  // Copies the archive to `out` (room for size() bytes), releasing each buffer once copied.
  void move_to(char* out);
  ByteBuffer take();

 private:
  MiVector<ByteBuffer> parts_;
  uint64_t size_ = 0;
};

// The members of one archive in a fixed order, given by any thread in any order: each is written as
// soon as every member before it is, and a member compressed in pieces is written piece by piece
// while it is produced. Holds in memory only what cannot be written yet.
class ArchiveStream {
 public:
  explicit ArchiveStream(ArchiveOutput& out) : out_(out) {}
  ArchiveStream(const ArchiveStream&) = delete;
  ArchiveStream& operator=(const ArchiveStream&) = delete;

  // The next position in the archive. `large` hints that the member may pass 4 GiB, so that room
  // for ZIP64 sizes is kept in its local header; a wrong hint costs a move of its data, not a
  // different archive.
  size_t reserve(MiString name, bool large = false);
  // A whole member.
  void put(size_t slot, CompressedMember member);
  // The next piece of a member compressed in pieces; one thread at a time per member.
  void put_piece(size_t slot, PackedPiece piece);
  // The member's pieces are all given.
  void end_pieces(size_t slot);
  // True once writing to the output failed; the rest of the work can stop.
  bool failed() const;
  // The central directory and end records, after every member. Fails with the output's first error.
  Result<void> finish();

 private:
  struct Slot {
    MiString name;
    bool large = false;
    bool known = false;    // a whole member or a first piece was given
    bool done = false;     // every byte of the member was given
    bool started = false;  // the local header (or its placeholder) is written
    uint16_t method = METHOD_DEFLATED;
    uint32_t crc32 = 0;
    uint64_t size = 0;
    uint64_t packed = 0;
    uint64_t offset = 0;
    size_t header_size = 0;
    MiVector<ByteBuffer> held;
  };
  void advance();
  void emit(ByteBuffer bytes);

  ArchiveOutput& out_;
  mutable std::mutex mutex_;
  MiVector<Slot> slots_;
  size_t cursor_ = 0;
  uint64_t position_ = 0;
  std::optional<WriterError> error_;
};

}  // namespace vemra::zip
