// Per-member compression: CRC-32 and raw DEFLATE with ISA-L's igzip.
#include <isa-l.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#include "base/allocator.hpp"
#include "zip/zip.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace vemra::zip {
namespace {

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx"))) void zero_upper_avx() { _mm256_zeroupper(); }

bool cpu_has_avx() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx");
}
#endif

// igzip's and the CRC's AVX2 / AVX-512 routines return with the upper halves of the vector
// registers still in use. Until something clears that state, every legacy SSE instruction on the
// same thread pays a transition penalty: the SSE escaping and copying of the next workbook's cells
// on a pool thread that compressed the previous one ran at half speed. Cleared after every call.
class UpperVectorGuard {
 public:
  UpperVectorGuard() = default;
  UpperVectorGuard(const UpperVectorGuard&) = delete;
  UpperVectorGuard& operator=(const UpperVectorGuard&) = delete;
  ~UpperVectorGuard() {
#if defined(__x86_64__) || defined(__i386__)
    static const bool has_avx = cpu_has_avx();
    if (has_avx) zero_upper_avx();
#endif
  }
};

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

// Large members are compressed as independent pieces of this many bytes on all workers. The
// size is fixed, not derived from the thread count, so the archive bytes do not depend on it.
constexpr size_t PARALLEL_PIECE = size_t{4} << 20;

// Raw DEFLATE of `in` as one piece of a stream, into `out` with room for `room` bytes. The last
// piece ends the stream; any other ends with a sync flush on a byte boundary, so that pieces
// compressed on their own concatenate into one valid stream. Returns false when the piece does
// not fit in `room` (or igzip refuses).
bool deflate_piece(const char* in, size_t in_size, bool last, size_t room, ByteBuffer& out) {
  if (room == 0) return false;
  const UpperVectorGuard guard;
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
  bool priming = false;
  if (in_size > MAIN_PASS_TAIL) {
    s.next_in = next_in;
    s.avail_in = PRIME_BYTES;
    s.flush = SYNC_FLUSH;
    priming = true;
    next_in += PRIME_BYTES;
    in_left -= PRIME_BYTES;
  }
  bool fed_all = in_left == 0 && !priming;
  if (fed_all) {
    s.next_in = next_in;
    s.avail_in = 0;
    s.end_of_stream = last;
    s.flush = last ? NO_FLUSH : SYNC_FLUSH;
  }

  for (;;) {
    const bool flushed = s.avail_in == 0 && s.internal_state.state == ZSTATE_NEW_HDR;
    if (last ? s.internal_state.state == ZSTATE_END : (fed_all && flushed && s.total_in > 0)) break;
    // The primed block is complete once its input is taken and the state waits for a new block.
    if (priming && flushed) {
      priming = false;
      s.flush = NO_FLUSH;
    }
    if (s.avail_in == 0 && in_left > 0 && !priming) {
      const size_t piece = std::min(in_left, STREAM_CHUNK);
      s.next_in = next_in;
      s.avail_in = static_cast<uint32_t>(piece);
      next_in += piece;
      in_left -= piece;
      if (in_left == 0) {
        fed_all = true;
        s.end_of_stream = last;
        if (!last) s.flush = SYNC_FLUSH;
      }
    }
    if (s.avail_out == 0) {
      if (out_left == 0) return false;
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

// A member's bytes as consecutive buffers, addressed by offsets into their concatenation.
struct SegmentView {
  const MiVector<ByteBuffer>& segments;
  MiVector<size_t> starts;  // offset of each buffer, then the total
  explicit SegmentView(const MiVector<ByteBuffer>& s) : segments(s) {
    size_t offset = 0;
    for (const ByteBuffer& b : s) {
      starts.push_back(offset);
      offset += b.size();
    }
    starts.push_back(offset);
  }
  size_t size() const { return starts.back(); }

  // [begin, begin + n) contiguous: a pointer into one buffer, or a copy into `scratch` when the
  // range crosses buffers.
  const char* range(size_t begin, size_t n, ByteBuffer& scratch) const {
    size_t k = static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), begin) - starts.begin()) - 1;
    while (k + 1 < segments.size() && segments[k].size() == 0) ++k;
    if (begin + n <= starts[k + 1]) return segments[k].data() + (begin - starts[k]);
    scratch.clear();
    scratch.reserve(n);
    for (size_t at = begin; at < begin + n; ++k) {
      const size_t from = at - starts[k];
      const size_t take = std::min(segments[k].size() - from, begin + n - at);
      scratch.append(segments[k].data() + from, take);
      at += take;
    }
    return scratch.data();
  }
};

// Raw DEFLATE of the whole member into `out` when that is shorter than the data. Large members are
// split into pieces of a fixed size, compressed on all workers and concatenated.
bool deflate_shorter(const SegmentView& view, ByteBuffer& out, const Cancellation* cancel) {
  const size_t in_size = view.size();
  ByteBuffer scratch;
  if (in_size < 2 * PARALLEL_PIECE) {
    return deflate_piece(view.range(0, in_size, scratch), in_size, true, in_size - 1, out);
  }

  const size_t pieces = (in_size + PARALLEL_PIECE - 1) / PARALLEL_PIECE;
  MiVector<ByteBuffer> packed(pieces);
  std::atomic<bool> failed{false};
  tbb::parallel_for(size_t{0}, pieces, [&](size_t k) {
    if (failed.load(std::memory_order_relaxed)) return;
    if (stop_requested(cancel)) {
      failed.store(true, std::memory_order_relaxed);
      return;
    }
    const size_t begin = k * PARALLEL_PIECE;
    const size_t size = std::min(PARALLEL_PIECE, in_size - begin);
    ByteBuffer copy;
    const char* in = view.range(begin, size, copy);
    // An incompressible piece may grow a little; the total decides whether the member is stored.
    if (!deflate_piece(in, size, k + 1 == pieces, size + size / 16 + 1024, packed[k])) {
      failed.store(true, std::memory_order_relaxed);
    }
  });
  if (failed.load()) return false;
  size_t total = 0;
  for (const ByteBuffer& p : packed) total += p.size();
  if (total >= in_size) return false;
  out.reserve(total);
  for (ByteBuffer& p : packed) {
    out.append(p.data(), p.size());
    p.release();
  }
  return true;
}

ByteBuffer concatenate(MiVector<ByteBuffer>& segments) {
  if (segments.size() == 1) return std::move(segments.front());
  size_t total = 0;
  for (const ByteBuffer& b : segments) total += b.size();
  ByteBuffer out(total);
  for (ByteBuffer& b : segments) {
    out.append(b.data(), b.size());
    b.release();
  }
  return out;
}

}  // namespace

uint32_t crc32(const void* data, size_t size) {
  if (size == 0) return 0;
  const UpperVectorGuard guard;
  return crc32_gzip_refl(0, static_cast<const unsigned char*>(data), size);
}

CompressedMember compress_member(MiString name, MiVector<ByteBuffer> segments, uint8_t level,
                                 const Cancellation* cancel) {
  uint32_t crc = 0;
  uint64_t size = 0;
  for (const ByteBuffer& b : segments) {
    const UpperVectorGuard guard;
    if (!b.empty()) crc = crc32_gzip_refl(crc, reinterpret_cast<const unsigned char*>(b.data()), b.size());
    size += b.size();
  }
  if (level > 0 && size > 0) {
    ByteBuffer packed;
    if (deflate_shorter(SegmentView(segments), packed, cancel)) {
      segments.clear();
      return {std::move(name), std::move(packed), crc, size, METHOD_DEFLATED};
    }
  }
  return {std::move(name), concatenate(segments), crc, size, METHOD_STORED};
}

CompressedMember compress_member(MiString name, ByteBuffer data, uint8_t level) {
  MiVector<ByteBuffer> segments;
  segments.push_back(std::move(data));
  return compress_member(std::move(name), std::move(segments), level);
}

}  // namespace vemra::zip
