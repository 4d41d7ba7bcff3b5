// The worksheet encoder (src/zip/xml_deflate.cpp) against ISA-L igzip level 1 on one CPU: a worksheet
// XML file cut into the writer's 4 MiB pieces, compressed by each, best of three runs; the encoder's
// output can be written out and checked with zlib (raw DEFLATE, wbits -15).
//
//   g++ -O2 -std=c++20 -DVEMRA_SYSTEM_MALLOC -Isrc bench/xml_deflate_bench.cpp -o /tmp/xml_deflate_bench -lisal
//   /tmp/xml_deflate_bench sheet1.xml [out.deflate]
//
// The worksheets of bench/run_all.py's workloads, unzipped from vemra's output, gave (one CPU, same
// run each): floats 481.6 MB -> 132.0 MB in 0.46 s, igzip 146.4 MB in 0.96 s; mixed 378.6 MB -> 85.5 MB
// in 0.36 s, igzip 84.4 MB in 0.51 s; unique strings 387.7 MB -> 68.1 MB in 0.23 s, igzip 74.6 MB in
// 0.46 s.
#include <isa-l.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "zip/xml_deflate.cpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s sheet1.xml [out.deflate]\n", argv[0]);
    return 2;
  }
  FILE* f = std::fopen(argv[1], "rb");
  if (f == nullptr) return 1;
  std::fseek(f, 0, SEEK_END);
  const size_t n = static_cast<size_t>(std::ftell(f));
  std::fseek(f, 0, SEEK_SET);
  std::vector<char> in(n);
  if (std::fread(in.data(), 1, n, f) != n) return 1;
  std::fclose(f);

  constexpr size_t PIECE = size_t{4} << 20;
  std::vector<char> out(n + n / 4 + (1 << 20));
  std::vector<uint8_t> level_buf(ISAL_DEF_LVL1_DEFAULT);
  std::vector<uint8_t> isal_out(PIECE + PIECE / 4 + 4096);
  double best_ours = 1e9, best_isal = 1e9;
  size_t ours_size = 0, isal_size = 0, fallbacks = 0;
  for (int run = 0; run < 3; ++run) {
    auto t0 = std::chrono::steady_clock::now();
    size_t pos = 0;
    fallbacks = 0;
    for (size_t at = 0; at < n; at += PIECE) {
      const size_t m = std::min(PIECE, n - at);
      const size_t k = vemra::zip::deflate_xml_piece(in.data() + at, m, at + m == n, out.data() + pos, m + m / 16 + 1024);
      if (k == 0) ++fallbacks;  // the writer would give this piece to igzip
      pos += k;
    }
    auto t1 = std::chrono::steady_clock::now();
    size_t total = 0;
    for (size_t at = 0; at < n; at += PIECE) {
      const size_t m = std::min(PIECE, n - at);
      isal_zstream s;
      isal_deflate_init(&s);
      s.level = 1;
      s.level_buf = level_buf.data();
      s.level_buf_size = static_cast<uint32_t>(level_buf.size());
      s.next_in = reinterpret_cast<uint8_t*>(in.data() + at);
      s.avail_in = static_cast<uint32_t>(m);
      s.end_of_stream = 1;
      s.flush = NO_FLUSH;
      s.next_out = isal_out.data();
      s.avail_out = static_cast<uint32_t>(isal_out.size());
      isal_deflate(&s);
      total += s.total_out;
    }
    auto t2 = std::chrono::steady_clock::now();
    best_ours = std::min(best_ours, std::chrono::duration<double>(t1 - t0).count());
    best_isal = std::min(best_isal, std::chrono::duration<double>(t2 - t1).count());
    ours_size = pos;
    isal_size = total;
  }
  std::printf("%.1f MB: encoder %.3f s -> %.1f MB (%zu pieces left to igzip) | igzip level 1 %.3f s -> %.1f MB\n",
              n / 1e6, best_ours, ours_size / 1e6, fallbacks, best_isal, isal_size / 1e6);
  if (argc > 2 && fallbacks == 0) {
    FILE* g = std::fopen(argv[2], "wb");
    std::fwrite(out.data(), 1, ours_size, g);
    std::fclose(g);
  }
  return 0;
}
