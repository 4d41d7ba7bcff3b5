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

// Every compressing level runs igzip level 3. The matcher behind igzip levels 1 and 2 was seen to pick
// different matches for the same input depending on where its stream state sits in memory (AMD EPYC,
// ISA-L 2.30), which breaks byte-identical archives; level 3 gave the same bytes in every placement.
constexpr uint32_t IGZIP_LEVEL = 3;
constexpr uint32_t IGZIP_LEVEL_BUF_SIZE = ISAL_DEF_LVL3_DEFAULT;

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
    if (deflate_shorter(data.data(), data.size(), packed)) {
      data.release();
      return {std::move(name), std::move(packed), crc, size, METHOD_DEFLATED};
    }
  }
  return {std::move(name), std::move(data), crc, size, METHOD_STORED};
}

}  // namespace vemra::zip
