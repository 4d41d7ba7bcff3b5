// An experimental DEFLATE encoder for worksheet XML, measured against ISA-L igzip level 1 (what the
// writer uses) on the same text cut into the writer's 4 MiB pieces. Not part of the module.
//
// Instead of hashing every position, it looks for matches only at anchors: each '<' and each digit
// that follows an upper-case letter (the row number of a cell reference). After a match it tries the
// same distance once more one byte further (the next cell repeats the previous one's text around the
// byte that differs), then a hash lookup where the match ended. Literal runs and matches are stored
// as sequences, counted, and coded in one dynamic Huffman block per piece (two literals per table
// lookup); a piece that is not the last ends with a sync flush, as the writer's pieces do.
//
//   g++ -O2 -std=c++20 bench/xml_deflate_probe.cpp -o /tmp/xml_deflate_probe -lisal
//   /tmp/xml_deflate_probe sheet1.xml [out.deflate]   # out: raw DEFLATE, check with zlib (wbits -15)
//
// One CPU, 3 runs each, on the bench's worksheets (machine busy; best run of each):
//   floats  481.6 MB:  probe 0.72 s -> 133.3 MB   igzip 1.00 s -> 146.4 MB
//   mixed   378.6 MB:  probe 0.53 s ->  93.4 MB   igzip 0.54 s ->  84.4 MB
//   strings 387.7 MB:  probe 0.43 s ->  66.4 MB   igzip 0.51 s ->  74.6 MB
// Stages on floats: parse 0.30 s, counting 0.15 s, tables 0.005 s, coding 0.29 s. Every output
// decompressed by zlib equals its input, as does that of random and synthetic inputs of 0 bytes to
// 9 MB; a piece that does not fit in its size plus an eighth (random bytes) is reported as
// "overflow" (a writer would store it).
#include <isa-l.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <emmintrin.h>

namespace probe {

constexpr int HASH_BITS = 13;
constexpr uint32_t WINDOW = 32768;
constexpr int MIN_MATCH = 4;
constexpr int MAX_MATCH = 258;

struct Seq {
  uint32_t literals;
  uint16_t length;  // 0: none
  uint16_t distance;
};

inline uint32_t load32(const uint8_t* p) { uint32_t v; std::memcpy(&v, p, 4); return v; }
inline uint64_t load64(const uint8_t* p) { uint64_t v; std::memcpy(&v, p, 8); return v; }

inline bool is_digit(uint8_t c) { return static_cast<uint8_t>(c - '0') < 10; }
inline bool is_upper(uint8_t c) { return static_cast<uint8_t>(c - 'A') < 26; }

// Next anchor at or after p: a '<' or the first digit of a run of digits.
inline const uint8_t* next_anchor(const uint8_t* begin, const uint8_t* p, const uint8_t* end) {
  uint32_t carry = (p > begin && is_upper(p[-1])) ? 1 : 0;
  const __m128i lt = _mm_set1_epi8('<');
  const __m128i zero = _mm_set1_epi8('0');
  const __m128i nine = _mm_set1_epi8(9);
  const __m128i a = _mm_set1_epi8('A');
  const __m128i z = _mm_set1_epi8(25);
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i d = _mm_sub_epi8(v, zero);
    const uint32_t dig = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(d, nine), d)));
    const __m128i u = _mm_sub_epi8(v, a);
    const uint32_t up = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(u, z), u)));
    const uint32_t less = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lt)));
    const uint32_t anchors = less | (dig & ((up << 1) | carry));
    if (anchors) return p + __builtin_ctz(anchors);
    carry = up >> 15;
    p += 16;
  }
  for (; p < end; ++p) {
    if (*p == '<' || (is_digit(*p) && carry)) return p;
    carry = is_upper(*p);
  }
  return end;
}

inline uint32_t hash4(uint32_t v) { return (v * 2654435761u) >> (32 - HASH_BITS); }

inline const uint8_t* extend(const uint8_t* a, const uint8_t* b, const uint8_t* stop) {
  while (a + 8 <= stop) {
    const uint64_t x = load64(a) ^ load64(b);
    if (x) return a + (__builtin_ctzll(x) >> 3);
    a += 8; b += 8;
  }
  while (a < stop && *a == *b) { ++a; ++b; }
  return a;
}

// Parses `in` into sequences. Returns the number of sequences.
inline size_t parse(const uint8_t* in, size_t n, uint32_t* head, Seq* seqs) {
  std::memset(head, 0xff, sizeof(uint32_t) << HASH_BITS);
  size_t count = 0;
  const uint8_t* end = in + n;
  const uint8_t* limit = n >= 8 ? end - 8 : in;  // room for an 8-byte compare
  const uint8_t* lit = in;
  const uint8_t* p = in;
  bool after_match = false;
  uint32_t dist = 0;
  while (p < limit) {
    if (after_match) {
      after_match = false;
      // The same distance once more past the byte that ended the match.
      const uint8_t* q = p + 1;
      if (q < limit && load32(q) == load32(q - dist)) {
        const uint8_t* a = extend(q + 4, q + 4 - dist, std::min(end, q + MAX_MATCH));
        seqs[count++] = Seq{static_cast<uint32_t>(q - lit), static_cast<uint16_t>(a - q), static_cast<uint16_t>(dist)};
        lit = p = a;
        after_match = true;
        continue;
      }
    } else {
      p = next_anchor(in, p, limit);
      if (p >= limit) break;
    }
    const uint32_t here = static_cast<uint32_t>(p - in);
    const uint32_t v = load32(p);
    uint32_t& slot = head[hash4(v)];
    const uint32_t cand = slot;
    slot = here;
    if (cand != 0xffffffffu && here - cand <= WINDOW && load32(in + cand) == v) {
      const uint8_t* a = extend(p + 4, in + cand + 4, std::min(end, p + MAX_MATCH));
      dist = here - cand;
      seqs[count++] = Seq{static_cast<uint32_t>(p - lit), static_cast<uint16_t>(a - p), static_cast<uint16_t>(dist)};
      lit = p = a;
      after_match = true;
    } else {
      ++p;
    }
  }
  seqs[count++] = Seq{static_cast<uint32_t>(end - lit), 0, 0};
  return count;
}

// --- Huffman -----------------------------------------------------------------------------

// Code lengths limited to max_len for freq[0..n); unused symbols get 0.
inline void build_lengths(const uint32_t* freq, int n, int max_len, uint8_t* lens) {
  int order[320];
  int m = 0;
  for (int i = 0; i < n; ++i) { lens[i] = 0; if (freq[i]) order[m++] = i; }
  if (m == 0) return;
  if (m == 1) { lens[order[0]] = 1; return; }
  std::sort(order, order + m, [&](int a, int b) { return freq[a] != freq[b] ? freq[a] < freq[b] : a < b; });
  int A[320];
  for (int i = 0; i < m; ++i) A[i] = static_cast<int>(freq[order[i]]);
  // Moffat-Katajainen in-place minimum-redundancy code lengths.
  {
    int root, leaf, next, avbl, used, dpth;
    A[0] += A[1]; root = 0; leaf = 2;
    for (next = 1; next < m - 1; next++) {
      if (leaf >= m || A[root] < A[leaf]) { A[next] = A[root]; A[root++] = next; }
      else A[next] = A[leaf++];
      if (leaf >= m || (root < next && A[root] < A[leaf])) { A[next] += A[root]; A[root++] = next; }
      else A[next] += A[leaf++];
    }
    A[m - 2] = 0;
    for (next = m - 3; next >= 0; next--) A[next] = A[A[next]] + 1;
    avbl = 1; used = dpth = 0; root = m - 2; next = m - 1;
    while (avbl > 0) {
      while (root >= 0 && A[root] == dpth) { used++; root--; }
      while (avbl > used) { A[next--] = dpth; avbl--; }
      avbl = 2 * used; dpth++; used = 0;
    }
  }
  int count[40] = {0};
  for (int i = 0; i < m; ++i) count[std::min(A[i], 39)]++;
  for (int l = max_len + 1; l < 40; ++l) { count[max_len] += count[l]; count[l] = 0; }
  uint32_t total = 0;
  for (int l = 1; l <= max_len; ++l) total += static_cast<uint32_t>(count[l]) << (max_len - l);
  while (total != (1u << max_len)) {
    count[max_len]--;
    for (int l = max_len - 1; l > 0; --l) {
      if (count[l]) { count[l]--; count[l + 1] += 2; break; }
    }
    total--;
  }
  // Longest codes to the least frequent symbols.
  int k = 0;
  for (int l = max_len; l > 0; --l)
    for (int c = count[l]; c > 0; --c) lens[order[k++]] = static_cast<uint8_t>(l);
}

inline uint32_t reverse_bits(uint32_t code, int len) {
  uint32_t r = 0;
  for (int i = 0; i < len; ++i) { r = (r << 1) | (code & 1); code >>= 1; }
  return r;
}

// Canonical codes, bit-reversed for LSB-first output: entry = code | len << 16.
inline void build_codes(const uint8_t* lens, int n, uint32_t* codes) {
  int count[16] = {0};
  for (int i = 0; i < n; ++i) count[lens[i]]++;
  count[0] = 0;
  uint32_t next[16];
  uint32_t code = 0;
  for (int l = 1; l < 16; ++l) { code = (code + count[l - 1]) << 1; next[l] = code; }
  for (int i = 0; i < n; ++i) {
    const int l = lens[i];
    codes[i] = l ? (reverse_bits(next[l]++, l) | (static_cast<uint32_t>(l) << 16)) : 0;
  }
}

// --- tables ---------------------------------------------------------------------------------

struct Tables {
  uint8_t len_sym[MAX_MATCH + 1];   // length -> symbol - 257
  uint8_t dist_small[256];          // distance - 1 -> symbol, distances up to 256
  uint8_t dist_large[256];          // (distance - 1) >> 7 -> symbol
  uint16_t len_base[29];
  uint8_t len_extra[29];
  uint16_t dist_base[30];
  uint8_t dist_extra[30];
  Tables() {
    static const uint16_t lb[29] = {3,4,5,6,7,8,9,10,11,13,15,17,19,23,27,31,35,43,51,59,67,83,99,115,131,163,195,227,258};
    static const uint8_t le[29] = {0,0,0,0,0,0,0,0,1,1,1,1,2,2,2,2,3,3,3,3,4,4,4,4,5,5,5,5,0};
    static const uint16_t db[30] = {1,2,3,4,5,7,9,13,17,25,33,49,65,97,129,193,257,385,513,769,1025,1537,2049,3073,4097,6145,8193,12289,16385,24577};
    static const uint8_t de[30] = {0,0,0,0,1,1,2,2,3,3,4,4,5,5,6,6,7,7,8,8,9,9,10,10,11,11,12,12,13,13};
    std::memcpy(len_base, lb, sizeof lb); std::memcpy(len_extra, le, sizeof le);
    std::memcpy(dist_base, db, sizeof db); std::memcpy(dist_extra, de, sizeof de);
    for (int s = 0; s < 29; ++s) {
      const int hi = s == 28 ? 258 : (s == 27 ? 257 : lb[s] + (1 << le[s]) - 1);
      for (int l = lb[s]; l <= hi && l <= MAX_MATCH; ++l) len_sym[l] = static_cast<uint8_t>(s);
    }
    len_sym[258] = 28;
    for (int s = 0; s < 30; ++s) {
      const int hi = db[s] + (1 << de[s]) - 1;
      for (int d = db[s]; d <= hi; ++d) {
        if (d <= 256) dist_small[d - 1] = static_cast<uint8_t>(s);
        else dist_large[(d - 1) >> 7] = static_cast<uint8_t>(s);
      }
    }
  }
  int dist_sym(uint32_t d) const { return d <= 256 ? dist_small[d - 1] : dist_large[(d - 1) >> 7]; }
};

inline const Tables& tables() { static const Tables t; return t; }

// --- bit output -----------------------------------------------------------------------------

struct BitWriter {
  uint8_t* out;
  uint64_t acc = 0;
  unsigned bits = 0;
  void put(uint32_t code, unsigned len) { acc |= static_cast<uint64_t>(code) << bits; bits += len; }
  void flush() { std::memcpy(out, &acc, 8); out += bits >> 3; acc >>= bits & ~7u; bits &= 7; }
  void put_entry(uint32_t e) { put(e & 0xffff, e >> 16); }
};

// Compresses `in` as one dynamic block; `last` sets BFINAL, otherwise a sync flush follows.
// `out` must have room for the returned size plus 8; returns 0 when more than `room` would be needed.
// Seconds spent in each stage, summed over pieces.
inline double T_parse = 0, T_hist = 0, T_tab = 0, T_enc = 0;
inline double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }
inline size_t deflate(const uint8_t* in, size_t n, bool last, uint8_t* out, size_t room, uint32_t* head, Seq* seqs) {
  const Tables& t = tables();
  double t0 = now();
  const size_t nseq = parse(in, n, head, seqs);
  double t1 = now(); T_parse += t1 - t0;
  uint32_t lfreq[286] = {0};
  uint32_t dfreq[30] = {0};
  {
    uint32_t f0[256] = {0}, f1[256] = {0}, f2[256] = {0}, f3[256] = {0};
    const uint8_t* p = in;
    for (size_t i = 0; i < nseq; ++i) {
      const Seq& s = seqs[i];
      const uint8_t* e = p + s.literals;
      for (; p + 4 <= e; p += 4) { f0[p[0]]++; f1[p[1]]++; f2[p[2]]++; f3[p[3]]++; }
      for (; p < e; ++p) f0[*p]++;
      if (s.length) {
        lfreq[257 + t.len_sym[s.length]]++;
        dfreq[t.dist_sym(s.distance)]++;
        p += s.length;
      }
    }
    for (int i = 0; i < 256; ++i) lfreq[i] = f0[i] + f1[i] + f2[i] + f3[i];
  }
  double t2 = now(); T_hist += t2 - t1;
  lfreq[256] = 1;
  // Two codes at least in each alphabet, so every decoder takes the tables.
  { int used = 0; for (int i = 0; i < 286; ++i) used += lfreq[i] != 0; if (used < 2) lfreq[lfreq[0] ? 1 : 0] = 1; }
  { int used = 0; for (int i = 0; i < 30; ++i) used += dfreq[i] != 0; if (used < 2) { if (!dfreq[0]) dfreq[0] = 1; else dfreq[1] = 1; } if (used == 0) dfreq[1] = 1; }
  uint8_t llen[286 + 30];
  uint8_t* dlen = llen + 286;
  build_lengths(lfreq, 286, 15, llen);
  build_lengths(dfreq, 30, 15, dlen);
  uint32_t lcode[286], dcode[30];
  build_codes(llen, 286, lcode);
  build_codes(dlen, 30, dcode);
  int hlit = 286; while (hlit > 257 && llen[hlit - 1] == 0) --hlit;
  int hdist = 30; while (hdist > 1 && dlen[hdist - 1] == 0) --hdist;
  // Run-length coded code lengths.
  uint8_t all[316];
  std::memcpy(all, llen, hlit);
  std::memcpy(all + hlit, dlen, hdist);
  const int total = hlit + hdist;
  uint8_t rle_sym[316]; uint8_t rle_extra[316]; int nrle = 0;
  uint32_t cfreq[19] = {0};
  for (int i = 0; i < total;) {
    const uint8_t v = all[i];
    int r = 1;
    while (i + r < total && all[i + r] == v) ++r;
    i += r;
    if (v == 0) {
      while (r >= 11) { const int k = std::min(r, 138); rle_sym[nrle] = 18; rle_extra[nrle++] = k - 11; cfreq[18]++; r -= k; }
      if (r >= 3) { rle_sym[nrle] = 17; rle_extra[nrle++] = r - 3; cfreq[17]++; r = 0; }
      while (r-- > 0) { rle_sym[nrle] = 0; rle_extra[nrle++] = 0; cfreq[0]++; }
    } else {
      rle_sym[nrle] = v; rle_extra[nrle++] = 0; cfreq[v]++; --r;
      while (r >= 3) { const int k = std::min(r, 6); rle_sym[nrle] = 16; rle_extra[nrle++] = k - 3; cfreq[16]++; r -= k; }
      while (r-- > 0) { rle_sym[nrle] = v; rle_extra[nrle++] = 0; cfreq[v]++; }
    }
  }
  { int used = 0; for (int i = 0; i < 19; ++i) used += cfreq[i] != 0; if (used < 2) { if (!cfreq[0]) cfreq[0] = 1; else cfreq[1] = 1; } }
  uint8_t clen[19]; uint32_t ccode[19];
  build_lengths(cfreq, 19, 7, clen);
  build_codes(clen, 19, ccode);
  static const uint8_t corder[19] = {16,17,18,0,8,7,9,6,10,5,11,4,12,3,13,2,14,1,15};
  int hclen = 19; while (hclen > 4 && clen[corder[hclen - 1]] == 0) --hclen;

  uint8_t* const out_end = out + room;
  BitWriter w{out};
  w.put(last ? 1 : 0, 1);
  w.put(2, 2);
  w.put(hlit - 257, 5);
  w.put(hdist - 1, 5);
  w.put(hclen - 4, 4);
  w.flush();
  for (int i = 0; i < hclen; ++i) { w.put(clen[corder[i]], 3); w.flush(); }
  static const uint8_t rle_extra_bits[19] = {0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,2,3,7};
  for (int i = 0; i < nrle; ++i) {
    w.put_entry(ccode[rle_sym[i]]);
    w.put(rle_extra[i], rle_extra_bits[rle_sym[i]]);
    w.flush();
  }
  // Two literals at a time: code bits in the low half, their count in the high half.
  static thread_local uint64_t* pair = new uint64_t[65536];
  for (uint32_t a = 0; a < 256; ++a) {
    const uint32_t la = lcode[a] >> 16, ca = lcode[a] & 0xffff;
    if (!la) continue;
    for (uint32_t b = 0; b < 256; ++b) {
      const uint32_t lb = lcode[b] >> 16;
      pair[a | b << 8] = (static_cast<uint64_t>(la + lb) << 32) | ca | ((lcode[b] & 0xffff) << la);
    }
  }
  double t3 = now(); T_tab += t3 - t2;
  const uint8_t* p = in;
  for (size_t i = 0; i < nseq; ++i) {
    const Seq& s = seqs[i];
    // Worst case per literal 15 bits, per match 48.
    if (static_cast<size_t>(out_end - w.out) < s.literals * 2 + 16) return 0;
    const uint8_t* e = p + s.literals;
    for (; p + 2 <= e; p += 2) {
      uint16_t k; std::memcpy(&k, p, 2);
      const uint64_t x = pair[k];
      w.acc |= (x & 0xffffffffu) << w.bits; w.bits += static_cast<unsigned>(x >> 32);
      w.flush();
    }
    if (p < e) { w.put_entry(lcode[*p]); ++p; }
    w.flush();
    if (s.length) {
      const int ls = t.len_sym[s.length];
      w.put_entry(lcode[257 + ls]);
      w.put(s.length - t.len_base[ls], t.len_extra[ls]);
      const int ds = t.dist_sym(s.distance);
      w.put_entry(dcode[ds]);
      w.put(s.distance - t.dist_base[ds], t.dist_extra[ds]);
      w.flush();
      p += s.length;
    }
  }
  w.put_entry(lcode[256]);
  if (!last) {
    // Sync flush: an empty stored block, ending on a byte boundary.
    w.put(0, 3);
    w.flush();
    if (w.bits) { w.put(0, 8 - w.bits); w.flush(); }
    w.put(0xffff0000u, 32);
    w.flush();
  } else {
    w.flush();
    if (w.bits) { w.put(0, 8 - w.bits); w.flush(); }
  }
  T_enc += now() - t3;
  if (w.out > out_end) return 0;
  return static_cast<size_t>(w.out - out);
}

}  // namespace probe

int main(int argc, char** argv) {
  FILE* f = fopen(argv[1], "rb"); fseek(f, 0, SEEK_END); size_t n = ftell(f); fseek(f, 0, SEEK_SET);
  std::vector<uint8_t> in(n); fread(in.data(), 1, n, f); fclose(f);
  const size_t piece = 4 << 20;
  std::vector<uint8_t> out(n + n / 4 + (1 << 20));
  std::vector<uint32_t> head(1 << probe::HASH_BITS);
  std::vector<probe::Seq> seqs(piece / 4 + 2);
  for (int rep = 0; rep < 3; ++rep) {
  auto t0 = std::chrono::steady_clock::now();
  size_t pos = 0;
  for (size_t at = 0; at < n; at += piece) {
    size_t m = std::min(piece, n - at);
    bool last = at + m == n;
    size_t k = probe::deflate(in.data() + at, m, last, out.data() + pos, m + m / 8 + 1024, head.data(), seqs.data());
    if (!k) { printf("overflow\n"); return 1; }
    pos += k;
  }
  auto t1 = std::chrono::steady_clock::now();
  // isal level 1, stateless pieces
  std::vector<uint8_t> lvl(ISAL_DEF_LVL1_DEFAULT);
  std::vector<uint8_t> isal_out(piece + piece / 4 + 4096);
  size_t ipos = 0;
  for (size_t at = 0; at < n; at += piece) {
    size_t m = std::min(piece, n - at);
    isal_zstream s; isal_deflate_init(&s);
    s.level = 1; s.level_buf = lvl.data(); s.level_buf_size = lvl.size();
    s.next_in = in.data() + at; s.avail_in = m; s.end_of_stream = 1; s.flush = NO_FLUSH;
    s.next_out = isal_out.data(); s.avail_out = static_cast<uint32_t>(isal_out.size());
    isal_deflate(&s);
    ipos += s.total_out;
  }
  auto t2 = std::chrono::steady_clock::now();
  double a = std::chrono::duration<double>(t1 - t0).count(), b = std::chrono::duration<double>(t2 - t1).count();
  printf("probe %.3f s %.1f MB (%.3f ns/B) | isal %.3f s %.1f MB\n", a, pos / 1e6, a * 1e9 / n, b, ipos / 1e6);
  printf("parse %.3f hist %.3f tab %.3f enc %.3f\n", probe::T_parse, probe::T_hist, probe::T_tab, probe::T_enc); probe::T_parse=probe::T_hist=probe::T_tab=probe::T_enc=0;
  if (rep == 2 && argc > 2) { FILE* g = fopen(argv[2], "wb"); fwrite(out.data(), 1, pos, g); fclose(g); }
  }
}
