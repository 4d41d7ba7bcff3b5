// Per-member compression: CRC-32, and raw DEFLATE with ISA-L's igzip; the pieces of a large member
// (worksheet XML) go to the encoder of xml_deflate.cpp first, and to igzip when it cannot take one.
#include <isa-l.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "base/allocator.hpp"
#include "zip/xml_deflate.hpp"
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

// Arithmetic on polynomials over GF(2) modulo the CRC-32 polynomial, bit-reflected like the CRC.
constexpr uint32_t CRC_POLY = 0xEDB88320;

uint32_t multiply_mod_poly(uint32_t a, uint32_t b) {
  uint32_t m = uint32_t{1} << 31;
  uint32_t product = 0;
  for (;;) {
    if (a & m) {
      product ^= b;
      if ((a & (m - 1)) == 0) break;
    }
    m >>= 1;
    b = (b & 1) ? (b >> 1) ^ CRC_POLY : b >> 1;
  }
  return product;
}

// x^(2^k) modulo the polynomial, for k = 0..31.
struct PowerTable {
  uint32_t power[32];
  PowerTable() {
    uint32_t p = uint32_t{1} << 30;  // x^1
    power[0] = p;
    for (int k = 1; k < 32; ++k) power[k] = p = multiply_mod_poly(p, p);
  }
};

// x^(8 * bytes) modulo the polynomial: appending `bytes` zero bytes multiplies a CRC by it.
uint32_t shift_for_bytes(uint64_t bytes) {
  static const PowerTable table;
  uint32_t p = uint32_t{1} << 31;  // x^0
  unsigned k = 3;                  // 8 bits per byte
  for (uint64_t n = bytes; n != 0; n >>= 1, ++k) {
    if (n & 1) p = multiply_mod_poly(table.power[k & 31], p);
  }
  return p;
}

}  // namespace

uint32_t crc32_combine(uint32_t crc_a, uint32_t crc_b, uint64_t size_b) {
  return multiply_mod_poly(shift_for_bytes(size_b), crc_a) ^ crc_b;
}

void PieceCutter::feed(std::shared_ptr<const ByteBuffer> text, MiVector<PieceJob>& jobs) {
  const size_t size = text->size();
  if (size == 0) return;
  pending_.push_back(TextSpan{std::move(text), 0, size});
  pending_size_ += size;
  total_ += size;
  // A full piece with text after it is not the last; and only a member of at least two pieces'
  // worth is compressed in pieces.
  while (pending_size_ > PARALLEL_PIECE && total_ >= 2 * PARALLEL_PIECE) jobs.push_back(take(PARALLEL_PIECE));
}

void PieceCutter::finish(MiVector<PieceJob>& jobs) {
  PieceJob job = take(pending_size_);
  job.last = true;
  job.whole = total_ < 2 * PARALLEL_PIECE;
  jobs.push_back(std::move(job));
}

PieceJob PieceCutter::take(uint64_t n) {
  PieceJob job;
  job.size = n;
  size_t used = 0;
  uint64_t left = n;
  for (; used < pending_.size() && left > 0; ++used) {
    TextSpan& span = pending_[used];
    if (span.size > left) {
      job.spans.push_back(TextSpan{span.buffer, span.begin, static_cast<size_t>(left)});
      span.begin += static_cast<size_t>(left);
      span.size -= static_cast<size_t>(left);
      left = 0;
      break;
    }
    left -= span.size;
    job.spans.push_back(std::move(span));
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
  pending_size_ -= n;
  return job;
}

MiVector<PieceJob> cut_block(std::shared_ptr<const ByteBuffer> text, bool last) {
  MiVector<PieceJob> jobs;
  const size_t size = text->size();
  for (size_t at = 0; at < size || (last && jobs.empty()); at += PARALLEL_PIECE) {
    PieceJob job;
    job.size = std::min(PARALLEL_PIECE, size - at);
    job.last = last && at + job.size == size;
    job.spans.push_back(TextSpan{text, at, static_cast<size_t>(job.size)});
    jobs.push_back(std::move(job));
  }
  return jobs;
}

Result<PackedPiece> compress_piece(const PieceJob& job) {
  PackedPiece out;
  out.size = job.size;
  out.whole = job.whole;
  // The text contiguous: in place when it lies in one buffer.
  ByteBuffer joined;
  const char* text = nullptr;
  if (job.spans.size() == 1) {
    text = job.spans.front().buffer->data() + job.spans.front().begin;
  } else if (job.size > 0) {
    joined.reserve(static_cast<size_t>(job.size));
    for (const TextSpan& span : job.spans) joined.append(span.buffer->data() + span.begin, span.size);
    text = joined.data();
  }
  const size_t size = static_cast<size_t>(job.size);
  {
    const UpperVectorGuard guard;
    if (size > 0) out.crc32 = crc32_gzip_refl(0, reinterpret_cast<const unsigned char*>(text), size);
  }
  if (job.whole) {
    if (size > 0 && deflate_piece(text, size, true, size - 1, out.data)) {
      out.data.shrink_to_fit();
      return out;
    }
    out.method = METHOD_STORED;
    out.data.clear();
    if (joined.size() == size && size > 0) {
      out.data = std::move(joined);
    } else {
      out.data.reserve(size);
      out.data.append(text, size);
    }
    return out;
  }
  // An incompressible piece may grow a little.
  const size_t room = size + size / 16 + 1024;
  out.data.reserve(room);
  if (const size_t written = deflate_xml_piece(text, size, job.last, out.data.data(), room); written != 0) {
    out.data.resize(written);
  } else if (!deflate_piece(text, size, job.last, room, out.data)) {
    return WriterError::io("compression failed");
  }
  // The piece may wait in memory for the members before it, or for the end of a bytes result.
  out.data.shrink_to_fit();
  return out;
}

uint32_t crc32(const void* data, size_t size) {
  if (size == 0) return 0;
  const UpperVectorGuard guard;
  return crc32_gzip_refl(0, static_cast<const unsigned char*>(data), size);
}

CompressedMember compress_member(MiString name, ByteBuffer data, uint8_t level) {
  const uint64_t size = data.size();
  if (level == 0 || size == 0) {
    const uint32_t crc = crc32(data.data(), data.size());
    return {std::move(name), std::move(data), crc, size, METHOD_STORED};
  }
  auto text = std::allocate_shared<ByteBuffer>(mi_stl_allocator<ByteBuffer>(), std::move(data));
  MiVector<PieceJob> jobs;
  PieceCutter cutter;
  cutter.feed(text, jobs);
  cutter.finish(jobs);
  MiVector<std::optional<Result<PackedPiece>>> packed(jobs.size());
  if (jobs.size() == 1) {
    packed[0] = compress_piece(jobs[0]);
  } else {
    tbb::parallel_for(size_t{0}, jobs.size(), [&](size_t k) { packed[k] = compress_piece(jobs[k]); });
  }
  if (jobs.size() == 1 && packed[0]->ok()) {
    PackedPiece& whole = packed[0]->value();
    return {std::move(name), std::move(whole.data), whole.crc32, size, whole.method};
  }
  // In pieces: kept when every piece compressed and they are shorter together than the text.
  uint32_t crc = 0;
  uint64_t total = 0;
  bool ok = true;
  for (auto& p : packed) {
    ok = ok && p->ok();
    if (!ok) break;
    crc = crc32_combine(crc, p->value().crc32, p->value().size);
    total += p->value().data.size();
  }
  if (!ok) crc = crc32(text->data(), text->size());
  if (!ok || total >= size) {
    jobs.clear();
    ByteBuffer stored = std::move(*text);
    return {std::move(name), std::move(stored), crc, size, METHOD_STORED};
  }
  ByteBuffer out(static_cast<size_t>(total));
  for (auto& p : packed) {
    out.append(p->value().data.data(), p->value().data.size());
    p->value().data.release();
  }
  return {std::move(name), std::move(out), crc, size, METHOD_DEFLATED};
}

}  // namespace vemra::zip
