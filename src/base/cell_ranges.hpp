// Rectangles of cells: overlap detection and point look-up by plane sweep, O(n log n).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "base/memory.hpp"
#include "base/xml_text.hpp"

namespace vemra {

// A range with its corners ordered: rows r0 <= r1, columns c0 <= c1, all inclusive.
struct OrderedRange {
  uint64_t r0, c0, r1, c1;
  bool operator==(const OrderedRange&) const = default;
};

inline OrderedRange ordered(const CellRange& r) {
  return {r.start_row < r.end_row ? r.start_row : r.end_row, r.start_col < r.end_col ? r.start_col : r.end_col,
          r.start_row < r.end_row ? r.end_row : r.start_row, r.start_col < r.end_col ? r.end_col : r.start_col};
}

// Two ranges that share a cell, as indexes into `ranges` (the earlier one first), or nothing when
// the ranges are pairwise disjoint.
std::optional<std::pair<size_t, size_t>> find_overlap(std::span<const OrderedRange> ranges);

inline constexpr size_t NO_RANGE = static_cast<size_t>(-1);

// For every (row, col) point, the index of the range that holds it, or NO_RANGE. The ranges must be
// pairwise disjoint (find_overlap finds none).
MiVector<size_t> locate_points(std::span<const OrderedRange> ranges,
                               std::span<const std::pair<uint64_t, uint64_t>> points);

}  // namespace vemra
