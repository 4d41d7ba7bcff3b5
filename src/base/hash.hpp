// Hashing for the module's hash maps: XXH3 for text, a cheap mix for integer keys.
#pragma once

// Inlined: the texts hashed per cell are mostly short, and a call through the library's entry point
// costs as much as hashing them.
#ifndef XXH_INLINE_ALL
#define XXH_INLINE_ALL
#endif
#include <xxhash.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

namespace vemra {

struct TextHash {
  using is_transparent = void;
  using is_avalanching = void;
  size_t operator()(std::string_view s) const noexcept { return static_cast<size_t>(XXH3_64bits(s.data(), s.size())); }
};

// The U at p, which need not be aligned.
template <class U>
inline U load_bytes(const char* p) noexcept {
  U v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

struct TextEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept {
    const size_t n = a.size();
    if (n != b.size()) return false;
    // Texts up to 16 bytes (most keys) in two overlapping loads each, inside both texts: no call.
    const char* x = a.data();
    const char* y = b.data();
    if (n >= 8) {
      if (n > 16) return std::memcmp(x, y, n) == 0;
      return (load_bytes<uint64_t>(x) ^ load_bytes<uint64_t>(y)) == 0 &&
             (load_bytes<uint64_t>(x + n - 8) ^ load_bytes<uint64_t>(y + n - 8)) == 0;
    }
    if (n >= 4)
      return load_bytes<uint32_t>(x) == load_bytes<uint32_t>(y) &&
             load_bytes<uint32_t>(x + n - 4) == load_bytes<uint32_t>(y + n - 4);
    if (n == 0) return true;
    return x[0] == y[0] && x[n / 2] == y[n / 2] && x[n - 1] == y[n - 1];
  }
};

// (row, column) keys of per-cell lookups.
struct CellKey {
  uint64_t row;
  uint64_t col;
  bool operator==(const CellKey&) const = default;
};

struct CellKeyHash {
  using is_avalanching = void;
  size_t operator()(const CellKey& k) const noexcept {
    uint64_t x = k.row * 0x9E3779B97F4A7C15ull ^ (k.col + 0x632BE59BD9B4E019ull);
    x ^= x >> 32;
    x *= 0xD6E8FEB86659FD93ull;
    x ^= x >> 32;
    return static_cast<size_t>(x);
  }
};

}  // namespace vemra
