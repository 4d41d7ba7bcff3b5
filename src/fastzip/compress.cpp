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

// zlib-scale level to igzip level and the size of the work buffer that level needs.
std::pair<uint32_t, uint32_t> igzip_level(uint8_t level) {
  if (level <= 3) return {1, ISAL_DEF_LVL1_DEFAULT};
  if (level <= 6) return {2, ISAL_DEF_LVL2_DEFAULT};
  return {3, ISAL_DEF_LVL3_DEFAULT};
}

// Raw DEFLATE of `in` into `out`, whose capacity must be at most in_size - 1: the stream is kept only
// when it ends inside that room. Returns false when it does not fit (or igzip refuses).
bool deflate_shorter(const char* in, size_t in_size, uint8_t level, ByteBuffer& out) {
  const size_t room = in_size - 1;
  if (room == 0) return false;
  auto [isal_level, level_buf_size] = igzip_level(level);

  MiBox<isal_zstream> stream(static_cast<isal_zstream*>(mi_malloc(sizeof(isal_zstream))));
  MiBox<uint8_t> level_buf(static_cast<uint8_t*>(mi_malloc(level_buf_size)));
  if (!stream || !level_buf) throw std::bad_alloc();
  out.reserve(room);

  isal_zstream& s = *stream;
  isal_deflate_init(&s);
  s.level = isal_level;
  s.level_buf = level_buf.get();
  s.level_buf_size = level_buf_size;
  s.gzip_flag = IGZIP_DEFLATE;
  s.flush = NO_FLUSH;

  auto* next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(in));
  size_t in_left = in_size;
  auto* out_base = reinterpret_cast<uint8_t*>(out.data());
  size_t out_left = room;
  s.avail_in = 0;
  s.avail_out = 0;
  s.end_of_stream = 0;

  while (s.internal_state.state != ZSTATE_END) {
    if (s.avail_in == 0 && in_left > 0) {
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
    if (deflate_shorter(data.data(), data.size(), level, packed)) {
      data.release();
      return {std::move(name), std::move(packed), crc, size, METHOD_DEFLATED};
    }
  }
  return {std::move(name), std::move(data), crc, size, METHOD_STORED};
}

}  // namespace vemra::zip
