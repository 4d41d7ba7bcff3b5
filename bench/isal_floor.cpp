// The compression floor for run_all.py: how long ISA-L alone takes to compress worksheet XML.
//
// Reads the given files into memory (untimed), cuts each into pieces of 4 MiB (the piece size the
// writer uses for large members) and compresses every piece with igzip level 1 into a raw DEFLATE
// stream, plus the CRC-32 of each file, on THREADS threads that take pieces from a shared counter.
// Output buffers are allocated and touched before the clock starts, so the figure is the DEFLATE
// and CRC work alone: no XML rendering, no allocation, no file output. Each thread count is timed
// REPEAT times and the best time is printed, as JSON:
//   {"bytes_in": N, "bytes_out": N, "threads": T, "seconds": {"1": S, "T": S}}
//
//     c++ -O2 -std=c++17 -pthread bench/isal_floor.cpp -lisal -o isal_floor
//     isal_floor THREADS REPEAT FILE...
#include <isa-l.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>
#include <vector>

namespace {

constexpr size_t PIECE = size_t{4} << 20;

struct Piece {
  const unsigned char* in;
  size_t size;
  bool last;
  std::vector<unsigned char> out;
  size_t out_size = 0;
  uint32_t crc = 0;
};

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "isal_floor: %s\n", what);
  std::exit(1);
}

void compress(Piece& p, std::vector<unsigned char>& level_buf) {
  isal_zstream s;
  isal_deflate_init(&s);
  s.level = 1;
  s.level_buf = level_buf.data();
  s.level_buf_size = static_cast<uint32_t>(level_buf.size());
  s.gzip_flag = IGZIP_DEFLATE;
  s.flush = p.last ? NO_FLUSH : SYNC_FLUSH;
  s.end_of_stream = p.last ? 1 : 0;
  s.next_in = const_cast<unsigned char*>(p.in);
  s.avail_in = static_cast<uint32_t>(p.size);
  s.next_out = p.out.data();
  s.avail_out = static_cast<uint32_t>(p.out.size());
  if (isal_deflate(&s) != COMP_OK || s.avail_in != 0) die("isal_deflate failed");
  p.out_size = s.total_out;
  p.crc = crc32_gzip_refl(0, p.in, p.size);
}

double run(std::vector<Piece>& pieces, unsigned threads) {
  std::atomic<size_t> next{0};
  auto work = [&] {
    std::vector<unsigned char> level_buf(ISAL_DEF_LVL1_DEFAULT);
    for (size_t k; (k = next.fetch_add(1)) < pieces.size();) compress(pieces[k], level_buf);
  };
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) die("usage: isal_floor THREADS REPEAT FILE...");
  const unsigned threads = static_cast<unsigned>(std::max(1, std::atoi(argv[1])));
  const int repeat = std::max(1, std::atoi(argv[2]));
  std::vector<std::vector<unsigned char>> files;
  for (int i = 3; i < argc; ++i) {
    std::ifstream f(argv[i], std::ios::binary);
    if (!f) die("cannot open input");
    files.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  std::vector<Piece> pieces;
  size_t bytes_in = 0;
  for (const auto& data : files) {
    bytes_in += data.size();
    for (size_t at = 0; at < data.size(); at += PIECE) {
      const size_t size = std::min(PIECE, data.size() - at);
      Piece p{data.data() + at, size, at + size == data.size(), {}};
      p.out.assign(size + size / 16 + 1024, 0);
      pieces.push_back(std::move(p));
    }
  }
  std::map<unsigned, double> best;
  for (unsigned t : {1u, threads}) {
    if (best.count(t)) continue;
    double b = 1e300;
    for (int r = 0; r < repeat; ++r) b = std::min(b, run(pieces, t));
    best[t] = b;
  }
  size_t bytes_out = 0;
  for (const auto& p : pieces) bytes_out += p.out_size;
  std::printf("{\"bytes_in\": %zu, \"bytes_out\": %zu, \"threads\": %u, \"seconds\": {", bytes_in, bytes_out, threads);
  const char* sep = "";
  for (const auto& [t, s] : best) {
    std::printf("%s\"%u\": %.6f", sep, t, s);
    sep = ", ";
  }
  std::printf("}}\n");
  return 0;
}
