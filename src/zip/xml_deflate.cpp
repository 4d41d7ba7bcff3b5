// Raw DEFLATE for worksheet XML.
//
// Worksheet XML repeats itself cell by cell: "</v></c><c r=\"" before every cell reference, the row
// number and "\"><v>" after its column letters, the same attributes, and often the same values, in
// a column. A general LZ77 matcher (igzip) hashes every position to find such repeats; this one
// looks only where they start:
//   - at each '<' and each digit that follows an upper-case letter (a cell reference's row number),
//     whose first four bytes are looked up among those of earlier such anchors;
//   - right after a match, one byte further at the same distance: the next cell usually differs
//     from the previous one in a byte (a column letter) and goes on alike;
//   - where a match ended on a byte that is not part of a number (digit, sign, point), a lookup there
//     too (an attribute the previous cell did not have, ` t="s"`, matches the last cell that had it).
// Digits inside values are random text as far as matching goes: a run of them costs a vector
// compare per 16 bytes, not a lookup per byte.
//
// Literal runs and matches are collected as sequences and written as one block with Huffman codes
// counted on every SAMPLE_STEP-th sequence; every symbol keeps a code, so the others encode whatever
// they hold.
#include "zip/xml_deflate.hpp"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstring>

#include "base/allocator.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vemra::zip {
namespace {

constexpr int HASH_BITS = 13;
constexpr uint32_t WINDOW = 32768;  // the farthest a DEFLATE match reaches back
constexpr size_t MIN_MATCH = 4;
constexpr size_t MAX_MATCH = 258;
// An empty hash slot: a position far enough before any other that it is never within the window.
constexpr uint32_t NO_POSITION = UINT32_MAX - WINDOW;
constexpr size_t SAMPLE_STEP = 32;
// Pieces of at least this size are left to the general compressor: positions are 32-bit.
constexpr size_t MAX_PIECE = size_t{1} << 31;

// Literals from the end of the sequence before, then a match at `start` (its offset in the piece)
// of `length` bytes `distance` back; none when length is 0. Where literals start is found without
// walking the sequences before.
struct Sequence {
  uint32_t start;
  uint16_t length;
  uint16_t distance;
};

uint32_t load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

bool is_digit(uint8_t c) { return static_cast<uint8_t>(c - '0') < 10; }
bool is_upper(uint8_t c) { return static_cast<uint8_t>(c - 'A') < 26; }
// A byte of a number's text: digits, sign, decimal point.
bool is_number_byte(uint8_t c) { return is_digit(c) || c == '-' || c == '.'; }

uint32_t hash4(uint32_t v) { return (v * 2654435761u) >> (32 - HASH_BITS); }

// The first anchor at or after p and before end: a '<', or a digit after an upper-case letter.
const uint8_t* next_anchor(const uint8_t* begin, const uint8_t* p, const uint8_t* end) {
  bool after_upper = p > begin && is_upper(p[-1]);
#if defined(__SSE2__)
  uint32_t carry = after_upper ? 1 : 0;
  const __m128i less = _mm_set1_epi8('<');
  const __m128i zero = _mm_set1_epi8('0');
  const __m128i nine = _mm_set1_epi8(9);
  const __m128i a = _mm_set1_epi8('A');
  const __m128i z = _mm_set1_epi8(25);
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Unsigned "x - lo <= span" as "min(x - lo, span) == x - lo".
    const __m128i d = _mm_sub_epi8(v, zero);
    const __m128i u = _mm_sub_epi8(v, a);
    const auto digits = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(d, nine), d)));
    const auto uppers = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(u, z), u)));
    const auto lts = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, less)));
    const uint32_t anchors = lts | (digits & ((uppers << 1) | carry));
    if (anchors != 0) return p + __builtin_ctz(anchors);
    carry = uppers >> 15;
    p += 16;
  }
  after_upper = carry != 0;
#endif
  for (; p < end; ++p) {
    if (*p == '<' || (after_upper && is_digit(*p))) return p;
    after_upper = is_upper(*p);
  }
  return end;
}

// The first '<' at or after p and before end.
const uint8_t* next_tag(const uint8_t* p, const uint8_t* end) {
#if defined(__SSE2__)
  const __m128i less = _mm_set1_epi8('<');
  while (end - p >= 16) {
    const auto lts = static_cast<uint32_t>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), less)));
    if (lts != 0) return p + __builtin_ctz(lts);
    p += 16;
  }
#endif
  for (; p < end; ++p) {
    if (*p == '<') return p;
  }
  return end;
}

// The end of the run where a and b (b before a) agree, from a up to stop; stop - a bytes readable
// at both.
[[gnu::always_inline]] inline const uint8_t* extend(const uint8_t* a, const uint8_t* b, const uint8_t* stop) {
  while (stop - a >= 8) {
    const uint64_t x = load64(a) ^ load64(b);
    if (x != 0) return a + (__builtin_ctzll(x) >> 3);
    a += 8;
    b += 8;
  }
  while (a < stop && *a == *b) {
    ++a;
    ++b;
  }
  return a;
}

// The sequences of in[0, n), into `seqs` (room for n / MIN_MATCH + 1); returns their number. The
// last one has no match.
size_t parse(const uint8_t* in, size_t n, uint32_t* head, Sequence* seqs) {
  std::fill(head, head + (size_t{1} << HASH_BITS), NO_POSITION);
  size_t count = 0;
  const uint8_t* const end = in + n;
  // Matching needs 8 bytes ahead; the last ones are literals.
  const uint8_t* const limit = n >= 8 ? end - 8 : in;
  const uint8_t* p = in;
  auto add = [&](const uint8_t* at, const uint8_t* match_end, uint32_t distance) {
    seqs[count++] = Sequence{static_cast<uint32_t>(at - in), static_cast<uint16_t>(match_end - at),
                             static_cast<uint16_t>(distance)};
  };
  bool after_match = false;
  uint32_t distance = 0;
  while (p < limit) {
    if (after_match) {
      after_match = false;
      const uint8_t* q = p + 1;
      if (q < limit && load32(q) == load32(q - distance)) {
        const uint8_t* e = extend(q + 4, q + 4 - distance, std::min(end, q + MAX_MATCH));
        add(q, e, distance);
        p = e;
        after_match = true;
        continue;
      }
      // A match that ended inside a number: the rest of it is no place to look (a lookup at a
      // sign or decimal point only finds some other number's first digits), and a number ends
      // where the next tag starts.
      if (is_number_byte(*p)) p = next_tag(p + 1, limit);
    } else {
      p = next_anchor(in, p, limit);
    }
    if (p >= limit) break;
    const auto here = static_cast<uint32_t>(p - in);
    const uint32_t v = load32(p);
    uint32_t& slot = head[hash4(v)];
    const uint32_t candidate = slot;
    slot = here;
    if (here - candidate <= WINDOW && load32(in + candidate) == v) {
      distance = here - candidate;
      const uint8_t* e = extend(p + MIN_MATCH, in + candidate + MIN_MATCH, std::min(end, p + MAX_MATCH));
      add(p, e, distance);
      p = e;
      after_match = true;
    } else {
      ++p;
    }
  }
  seqs[count++] = Sequence{static_cast<uint32_t>(n), 0, 0};
  return count;
}

// ---------------------------------------------------------------------------------------------
// Huffman codes

constexpr int LITLEN_SYMBOLS = 286;  // 256 bytes, end of block, 29 length codes
constexpr int END_OF_BLOCK = 256;
constexpr int DISTANCE_SYMBOLS = 30;
constexpr int CODELEN_SYMBOLS = 19;
constexpr int MAX_CODE_LENGTH = 15;
constexpr int MAX_CODELEN_CODE_LENGTH = 7;

// Code lengths of at most max_length bits for freq[0, n), 0 for unused symbols: minimum-redundancy
// lengths (Moffat and Katajainen, in place), the longest folded to max_length and the code made
// complete again by lengthening the shortest codes that can take it.
void build_lengths(const uint32_t* freq, int n, int max_length, uint8_t* lengths) {
  int order[LITLEN_SYMBOLS];
  int m = 0;
  for (int i = 0; i < n; ++i) {
    lengths[i] = 0;
    if (freq[i] != 0) order[m++] = i;
  }
  if (m == 0) return;
  if (m == 1) {
    lengths[order[0]] = 1;
    return;
  }
  std::sort(order, order + m, [&](int a, int b) { return freq[a] != freq[b] ? freq[a] < freq[b] : a < b; });
  uint64_t a[LITLEN_SYMBOLS];
  for (int i = 0; i < m; ++i) a[i] = freq[order[i]];
  {
    int root = 0;
    int leaf = 2;
    a[0] += a[1];
    for (int next = 1; next < m - 1; ++next) {
      if (leaf >= m || a[root] < a[leaf]) {
        a[next] = a[root];
        a[root++] = static_cast<uint64_t>(next);
      } else {
        a[next] = a[leaf++];
      }
      if (leaf >= m || (root < next && a[root] < a[leaf])) {
        a[next] += a[root];
        a[root++] = static_cast<uint64_t>(next);
      } else {
        a[next] += a[leaf++];
      }
    }
    a[m - 2] = 0;
    for (int next = m - 3; next >= 0; --next) a[next] = a[a[next]] + 1;
    int available = 1;
    int used = 0;
    uint64_t depth = 0;
    root = m - 2;
    int next = m - 1;
    while (available > 0) {
      while (root >= 0 && a[root] == depth) {
        ++used;
        --root;
      }
      while (available > used) {
        a[next--] = depth;
        --available;
      }
      available = 2 * used;
      ++depth;
      used = 0;
    }
  }
  int count[MAX_CODE_LENGTH + 1] = {};
  for (int i = 0; i < m; ++i) ++count[std::min<uint64_t>(a[i], static_cast<uint64_t>(max_length))];
  uint32_t kraft = 0;
  for (int l = 1; l <= max_length; ++l) kraft += static_cast<uint32_t>(count[l]) << (max_length - l);
  while (kraft != (uint32_t{1} << max_length)) {
    --count[max_length];
    for (int l = max_length - 1; l > 0; --l) {
      if (count[l] != 0) {
        --count[l];
        count[l + 1] += 2;
        break;
      }
    }
    --kraft;
  }
  // The longest codes to the least frequent symbols.
  int k = 0;
  for (int l = max_length; l > 0; --l) {
    for (int c = count[l]; c > 0; --c) lengths[order[k++]] = static_cast<uint8_t>(l);
  }
}

// Canonical codes, bit-reversed for output from the least significant bit: code | length << 16.
void build_codes(const uint8_t* lengths, int n, uint32_t* codes) {
  int count[MAX_CODE_LENGTH + 1] = {};
  for (int i = 0; i < n; ++i) ++count[lengths[i]];
  count[0] = 0;
  uint32_t next[MAX_CODE_LENGTH + 1] = {};
  uint32_t code = 0;
  for (int l = 1; l <= MAX_CODE_LENGTH; ++l) {
    code = (code + static_cast<uint32_t>(count[l - 1])) << 1;
    next[l] = code;
  }
  for (int i = 0; i < n; ++i) {
    const int l = lengths[i];
    if (l == 0) {
      codes[i] = 0;
      continue;
    }
    uint32_t c = next[l]++;
    uint32_t reversed = 0;
    for (int b = 0; b < l; ++b, c >>= 1) reversed = (reversed << 1) | (c & 1);
    codes[i] = reversed | static_cast<uint32_t>(l) << 16;
  }
}

// Length and distance codes of DEFLATE.
struct CodeTables {
  uint8_t length_symbol[MAX_MATCH + 1];  // length -> its code - 257
  uint16_t length_base[29];
  uint8_t length_extra[29];
  uint8_t distance_near[256];  // distance - 1 -> its code, distances up to 256
  uint8_t distance_far[256];   // (distance - 1) >> 7 -> its code, distances from 257
  uint16_t distance_base[30];
  uint8_t distance_extra[30];

  CodeTables() {
    static constexpr uint16_t LENGTH_BASE[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    static constexpr uint16_t DISTANCE_BASE[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                                   33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                                   1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    for (int s = 0; s < 29; ++s) {
      length_base[s] = LENGTH_BASE[s];
      length_extra[s] = static_cast<uint8_t>(s < 8 || s == 28 ? 0 : (s - 4) / 4);
    }
    for (int s = 0; s < 28; ++s) {
      for (int l = LENGTH_BASE[s]; l < LENGTH_BASE[s + 1]; ++l) length_symbol[l] = static_cast<uint8_t>(s);
    }
    // 258 has a code of its own; 227 + 31 would otherwise reach it.
    length_symbol[MAX_MATCH] = 28;
    for (int s = 0; s < 30; ++s) {
      distance_base[s] = DISTANCE_BASE[s];
      distance_extra[s] = static_cast<uint8_t>(s < 4 ? 0 : (s - 2) / 2);
      const int last = DISTANCE_BASE[s] + (1 << distance_extra[s]) - 1;
      for (int d = DISTANCE_BASE[s]; d <= last; ++d) {
        if (d <= 256) {
          distance_near[d - 1] = static_cast<uint8_t>(s);
        } else {
          distance_far[(d - 1) >> 7] = static_cast<uint8_t>(s);
        }
      }
    }
  }

  int distance_symbol(uint32_t d) const { return d <= 256 ? distance_near[d - 1] : distance_far[(d - 1) >> 7]; }
};

const CodeTables& code_tables() {
  static const CodeTables tables;
  return tables;
}

// Bits out from the least significant end. Between two flush() calls, put() takes at most 56 bits
// beyond the 7 a flush may leave, so that the count stays below 64; flush() writes 8 bytes at `out`
// (whole bytes kept, the rest carried).
struct BitWriter {
  uint8_t* out;
  uint64_t bits = 0;
  unsigned count = 0;

  void put(uint64_t value, unsigned n) {
    bits |= value << count;
    count += n;
  }
  void put_code(uint32_t code) { put(code & 0xffff, code >> 16); }
  void flush() {
    assert(count < 64);
    std::memcpy(out, &bits, 8);
    out += count >> 3;
    bits >>= count & ~7u;
    count &= 7;
  }
  void align() {
    if (count & 7) put(0, 8 - (count & 7));
    flush();
  }
};

// Set on a pair of literals whose codes take more than 28 bits: two such pairs may not go out
// between flushes.
constexpr uint64_t LONG_PAIR = uint64_t{1} << 40;

// Per-thread working memory, kept between pieces.
struct Scratch {
  uint32_t* head = nullptr;
  Sequence* sequences = nullptr;
  size_t capacity = 0;
  // Two literals' codes, code bits | bit count << 32 | LONG_PAIR, by first | second << 8 (512 KiB,
  // filled for each piece). On the heap like the rest: the address of thread-local storage is a
  // library call away, and the compiler recomputes it in a loop rather than keep it.
  uint64_t* pairs = nullptr;

  Scratch() = default;
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() {
    mi_free(head);
    mi_free(sequences);
    mi_free(pairs);
  }

  bool reserve(size_t n) {
    if (head == nullptr) head = static_cast<uint32_t*>(mi_malloc(sizeof(uint32_t) << HASH_BITS));
    if (pairs == nullptr) pairs = static_cast<uint64_t*>(mi_malloc(sizeof(uint64_t) << 16));
    const size_t needed = n / MIN_MATCH + 2;
    if (capacity < needed) {
      mi_free(sequences);
      sequences = static_cast<Sequence*>(mi_malloc(sizeof(Sequence) * needed));
      capacity = sequences != nullptr ? needed : 0;
    }
    return head != nullptr && pairs != nullptr && sequences != nullptr;
  }
};

thread_local Scratch scratch;

constexpr uint8_t CODELEN_ORDER[CODELEN_SYMBOLS] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
constexpr uint8_t CODELEN_EXTRA_BITS[CODELEN_SYMBOLS] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};

// The code lengths of both alphabets, run-length coded with symbols 16 (repeat the previous 3-6
// times), 17 (3-10 zeros) and 18 (11-138 zeros).
struct CodeLengthRuns {
  uint8_t symbol[LITLEN_SYMBOLS + DISTANCE_SYMBOLS];
  uint8_t extra[LITLEN_SYMBOLS + DISTANCE_SYMBOLS];
  int size = 0;

  void add(uint8_t s, int e) {
    symbol[size] = s;
    extra[size++] = static_cast<uint8_t>(e);
  }

  explicit CodeLengthRuns(const uint8_t* lengths, int total) {
    for (int i = 0; i < total;) {
      const uint8_t v = lengths[i];
      int run = 1;
      while (i + run < total && lengths[i + run] == v) ++run;
      i += run;
      if (v == 0) {
        for (; run >= 11; run -= std::min(run, 138)) add(18, std::min(run, 138) - 11);
        if (run >= 3) {
          add(17, run - 3);
          run = 0;
        }
      } else {
        add(v, 0);
        --run;
        for (; run >= 3; run -= std::min(run, 6)) add(16, std::min(run, 6) - 3);
      }
      for (; run > 0; --run) add(v, 0);
    }
  }
};

}  // namespace

size_t deflate_xml_piece(const char* text, size_t size, bool last, char* out_chars, size_t room) {
  // The block's header takes up to about 600 bytes; flushes write 8 bytes past the last one kept.
  constexpr size_t SLACK = 1024;
  // Match lengths and the bit output read and write words in little-endian order; elsewhere the
  // general compressor takes every piece.
  if constexpr (std::endian::native != std::endian::little) return 0;
  // Thread-local storage is reached through a call in a shared library: once.
  Scratch& sc = scratch;
  if (size == 0 || size >= MAX_PIECE || room < SLACK || !sc.reserve(size)) return 0;
  const auto* in = reinterpret_cast<const uint8_t*>(text);
  auto* out = reinterpret_cast<uint8_t*>(out_chars);
  const CodeTables& t = code_tables();
  Sequence* const seqs = sc.sequences;
  const size_t nseq = parse(in, size, sc.head, seqs);

  // Symbol counts of a sample of the sequences; one more for every symbol.
  uint32_t litlen_freq[LITLEN_SYMBOLS] = {};
  uint32_t distance_freq[DISTANCE_SYMBOLS] = {};
  {
    uint32_t f0[256] = {}, f1[256] = {}, f2[256] = {}, f3[256] = {};
    for (size_t i = 0; i < nseq; i += SAMPLE_STEP) {
      const Sequence& s = seqs[i];
      const uint8_t* p = i == 0 ? in : in + seqs[i - 1].start + seqs[i - 1].length;
      const uint8_t* e = in + s.start;
      for (; e - p >= 4; p += 4) {
        ++f0[p[0]];
        ++f1[p[1]];
        ++f2[p[2]];
        ++f3[p[3]];
      }
      for (; p < e; ++p) ++f0[*p];
      if (s.length != 0) {
        ++litlen_freq[257 + t.length_symbol[s.length]];
        ++distance_freq[t.distance_symbol(s.distance)];
      }
    }
    for (int i = 0; i < 256; ++i) litlen_freq[i] = f0[i] + f1[i] + f2[i] + f3[i];
    for (uint32_t& f : litlen_freq) f = f * SAMPLE_STEP + 1;
    for (uint32_t& f : distance_freq) f = f * SAMPLE_STEP + 1;
  }
  uint8_t lengths[LITLEN_SYMBOLS + DISTANCE_SYMBOLS];
  uint8_t* const distance_lengths = lengths + LITLEN_SYMBOLS;
  build_lengths(litlen_freq, LITLEN_SYMBOLS, MAX_CODE_LENGTH, lengths);
  build_lengths(distance_freq, DISTANCE_SYMBOLS, MAX_CODE_LENGTH, distance_lengths);
  uint32_t litlen_code[LITLEN_SYMBOLS];
  uint32_t distance_code[DISTANCE_SYMBOLS];
  build_codes(lengths, LITLEN_SYMBOLS, litlen_code);
  build_codes(distance_lengths, DISTANCE_SYMBOLS, distance_code);

  const CodeLengthRuns runs(lengths, LITLEN_SYMBOLS + DISTANCE_SYMBOLS);
  uint32_t codelen_freq[CODELEN_SYMBOLS] = {};
  for (int i = 0; i < runs.size; ++i) ++codelen_freq[runs.symbol[i]];
  // A decoder takes only a complete code for the code lengths: two symbols at least.
  if (std::count_if(codelen_freq, codelen_freq + CODELEN_SYMBOLS, [](uint32_t f) { return f != 0; }) < 2) {
    ++codelen_freq[codelen_freq[0] != 0 ? 1 : 0];
  }
  uint8_t codelen_lengths[CODELEN_SYMBOLS];
  uint32_t codelen_code[CODELEN_SYMBOLS];
  build_lengths(codelen_freq, CODELEN_SYMBOLS, MAX_CODELEN_CODE_LENGTH, codelen_lengths);
  build_codes(codelen_lengths, CODELEN_SYMBOLS, codelen_code);
  int codelen_count = CODELEN_SYMBOLS;
  while (codelen_count > 4 && codelen_lengths[CODELEN_ORDER[codelen_count - 1]] == 0) --codelen_count;

  // Every pair, filled whole: a lookup needs no check whether its row is filled (a check cost more
  // than the filling, 64 Ki stores a piece).
  uint64_t* const pairs = sc.pairs;
  for (uint32_t b = 0; b < 256; ++b) {
    const uint64_t b_code = litlen_code[b] & 0xffff;
    const uint32_t b_bits = litlen_code[b] >> 16;
    for (uint32_t a = 0; a < 256; ++a) {
      const uint32_t a_bits = litlen_code[a] >> 16;
      const uint32_t bits = a_bits + b_bits;
      pairs[a | b << 8] =
          (litlen_code[a] & 0xffff) | b_code << a_bits | uint64_t{bits} << 32 | (bits > 28 ? LONG_PAIR : 0);
    }
  }

  // A match length's code and extra bits at once: code bits | bit count << 32.
  uint64_t length_code[MAX_MATCH + 1];
  for (size_t l = MIN_MATCH; l <= MAX_MATCH; ++l) {
    const int ls = t.length_symbol[l];
    const uint32_t c = litlen_code[257 + ls];
    length_code[l] =
        (c & 0xffff) | uint64_t{l - t.length_base[ls]} << (c >> 16) | uint64_t{(c >> 16) + t.length_extra[ls]} << 32;
  }

  uint8_t* const out_end = out + room - SLACK;
  BitWriter w{out};
  w.put(last ? 1 : 0, 1);
  w.put(2, 2);  // dynamic Huffman codes
  w.put(LITLEN_SYMBOLS - 257, 5);
  w.put(DISTANCE_SYMBOLS - 1, 5);
  w.put(static_cast<uint64_t>(codelen_count - 4), 4);
  w.flush();
  for (int i = 0; i < codelen_count; ++i) {
    w.put(codelen_lengths[CODELEN_ORDER[i]], 3);
    w.flush();
  }
  for (int i = 0; i < runs.size; ++i) {
    w.put_code(codelen_code[runs.symbol[i]]);
    w.put(runs.extra[i], CODELEN_EXTRA_BITS[runs.symbol[i]]);
    w.flush();
  }
  const uint8_t* p = in;
  for (size_t i = 0; i < nseq; ++i) {
    const Sequence& s = seqs[i];
    // At most 15 bits a literal and 48 for the match.
    const uint8_t* e = in + s.start;
    if (out_end - w.out < 2 * (e - p) + 8) return 0;
    // Four literals a flush: two pairs of at most 28 bits each fit beside the 7 a flush leaves.
    for (; e - p >= 4; p += 4) {
      const uint32_t four = load32(p);
      const uint64_t a = pairs[four & 0xffff];
      const uint64_t b = pairs[four >> 16];
      w.put(a & 0xffffffffu, static_cast<unsigned>(a >> 32) & 0xff);
      if ((a | b) & LONG_PAIR) [[unlikely]]
        w.flush();
      w.put(b & 0xffffffffu, static_cast<unsigned>(b >> 32) & 0xff);
      w.flush();
    }
    // The last one to three: a pair and a single literal fit in one flush.
    if (e - p >= 2) {
      const uint64_t pair = pairs[p[0] | uint32_t{p[1]} << 8];
      w.put(pair & 0xffffffffu, static_cast<unsigned>(pair >> 32) & 0xff);
      p += 2;
    }
    if (p < e) w.put_code(litlen_code[*p++]);
    w.flush();
    if (s.length != 0) {
      const uint64_t lc = length_code[s.length];
      w.put(lc & 0xffffffffu, static_cast<unsigned>(lc >> 32));
      const int ds = t.distance_symbol(s.distance);
      w.put_code(distance_code[ds]);
      w.put(s.distance - t.distance_base[ds], t.distance_extra[ds]);
      w.flush();
      p += s.length;
    }
  }
  w.put_code(litlen_code[END_OF_BLOCK]);
  if (!last) {
    // Sync flush: an empty stored block, its length fields on a byte boundary.
    w.put(0, 3);
    w.align();
    w.put(0xffff0000u, 32);
    w.flush();
  } else {
    w.align();
  }
  return static_cast<size_t>(w.out - out);
}

}  // namespace vemra::zip
