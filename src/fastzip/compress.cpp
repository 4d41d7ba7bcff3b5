// Per-member compression: CRC-32 and raw DEFLATE with ISA-L's igzip.
#include <isa-l.h>
#include <mimalloc.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#include "fastzip/zip.hpp"

namespace vemra::zip {
namespace {

// igzip counts bytes in 32-bit fields; larger inputs and outputs are fed in pieces of this size.
constexpr size_t STREAM_CHUNK = size_t{1} << 30;

struct MiDeleter {
  void operator()(void* p) const { mi_free(p); }
};

template <class T>
using MiBox = std::unique_ptr<T, MiDeleter>;

// Every compressing level runs igzip level 1.
constexpr uint32_t IGZIP_LEVEL = 1;
constexpr uint32_t IGZIP_LEVEL_BUF_SIZE = ISAL_DEF_LVL1_DEFAULT;

// igzip's level-1 main pass (ISA-L 2.30, AVX-512 build) hashes the third byte of a stream that has no
// history yet from the address of its stream state, not from the data, so the matches it finds, and
// the archive bytes, would depend on where the state sits in memory. Its end-of-input pass hashes
// correctly and records history once it has hashed a 4-byte window: the first PRIME_BYTES go through
// that pass as a sync-flushed block, and the main pass then always starts with history.
constexpr uint32_t PRIME_BYTES = 4;
// At the end of the stream the main pass leaves this many bytes to the end-of-input pass, so shorter
// members never reach it and need no priming.
constexpr size_t MAIN_PASS_TAIL = 16;

// Raw DEFLATE of `in` into `out` with room for in_size - 1 bytes: a stream that does not end inside
// that room is not shorter than the data. Returns false then (or when igzip refuses).
bool deflate_shorter(const char* in, size_t in_size, ByteBuffer& out) {
  const size_t room = in_size - 1;
  if (room == 0) return false;

  MiBox<isal_zstream> stream(static_cast<isal_zstream*>(mi_malloc(sizeof(isal_zstream))));
  MiBox<uint8_t> level_buf(static_cast<uint8_t*>(mi_malloc(IGZIP_LEVEL_BUF_SIZE)));
  if (!stream || !level_buf) throw std::bad_alloc();
  out.reserve(room);

  isal_zstream& s = *stream;
  isal_deflate_init(&s);
  s.level = IGZIP_LEVEL;
  s.level_buf = level_buf.get();
  s.level_buf_size = IGZIP_LEVEL_BUF_SIZE;
  s.gzip_flag = IGZIP_DEFLATE;
  s.flush = NO_FLUSH;

  auto* next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(in));
  size_t in_left = in_size;
  auto* out_base = reinterpret_cast<uint8_t*>(out.data());
  size_t out_left = room;
  s.avail_in = 0;
  s.avail_out = 0;
  s.end_of_stream = 0;
  if (in_size > MAIN_PASS_TAIL) {
    s.next_in = next_in;
    s.avail_in = PRIME_BYTES;
    s.flush = SYNC_FLUSH;
    next_in += PRIME_BYTES;
    in_left -= PRIME_BYTES;
  }

  while (s.internal_state.state != ZSTATE_END) {
    // The primed block is complete once its input is taken and the state waits for a new block.
    if (s.flush == SYNC_FLUSH && s.avail_in == 0 && s.internal_state.state == ZSTATE_NEW_HDR) s.flush = NO_FLUSH;
    if (s.avail_in == 0 && in_left > 0 && s.flush == NO_FLUSH) {
      const size_t piece = std::min(in_left, STREAM_CHUNK);
      s.next_in = next_in;
      s.avail_in = static_cast<uint32_t>(piece);
      next_in += piece;
      in_left -= piece;
      s.end_of_stream = in_left == 0;
    }
    if (s.avail_out == 0) {
      if (out_left == 0) return false;  // the stream would not be shorter than the data
      const size_t piece = std::min(out_left, STREAM_CHUNK);
      s.next_out = out_base + (room - out_left);
      s.avail_out = static_cast<uint32_t>(piece);
      out_left -= piece;
    }
    const uint32_t avail_in = s.avail_in;
    const uint32_t avail_out = s.avail_out;
    const auto state = s.internal_state.state;
    if (isal_deflate(&s) != COMP_OK) return false;
    // Defensive: a call that neither reads, writes nor changes state would loop forever.
    if (s.avail_in == avail_in && s.avail_out == avail_out && s.internal_state.state == state) return false;
  }
  // total_out is 32-bit and wraps on large members; the write position does not.
  out.resize(static_cast<size_t>(s.next_out - out_base));
  return true;
}

}  // namespace

uint32_t crc32(const void* data, size_t size) {
  if (size == 0) return 0;
  return crc32_gzip_refl(0, static_cast<const unsigned char*>(data), size);
}

CompressedMember compress_member(MiString name, ByteBuffer data, uint8_t level) {
  const uint32_t crc = crc32(data.data(), data.size());
  const uint64_t size = data.size();
  if (level > 0 && size > 0) {
    ByteBuffer packed;
    if (deflate_shorter(data.data(), data.size(), packed)) {
      data.release();
      return {std::move(name), std::move(packed), crc, size, METHOD_DEFLATED};
    }
  }
  return {std::move(name), std::move(data), crc, size, METHOD_STORED};
}

}  // namespace vemra::zip
