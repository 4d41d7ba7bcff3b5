// Hashing for the module's hash maps: XXH3 for text, a cheap mix for integer keys.
#pragma once

#include <xxhash.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

namespace vemra {

struct TextHash {
  using is_transparent = void;
  using is_avalanching = void;
  size_t operator()(std::string_view s) const noexcept { return static_cast<size_t>(XXH3_64bits(s.data(), s.size())); }
};

struct TextEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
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
