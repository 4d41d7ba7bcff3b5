#include "base/cell_ranges.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <queue>
#include <vector>

namespace vemra {
namespace {

// The ranges that hold the sweep's current row, keyed by first column. They are pairwise disjoint,
// so their column intervals do not overlap and one ordered map finds a column's holder.
class ActiveRanges {
 public:
  explicit ActiveRanges(std::span<const OrderedRange> ranges) : ranges_(ranges) {}

  // Drops the ranges that end above `row`.
  void advance_to(uint64_t row) {
    while (!ends_.empty() && ends_.top().first < row) {
      const size_t i = ends_.top().second;
      ends_.pop();
      auto it = by_column_.find(ranges_[i].c0);
      if (it != by_column_.end() && it->second == i) by_column_.erase(it);
    }
  }

  // The active range whose columns meet [c0, c1], or NO_RANGE.
  size_t meeting(uint64_t c0, uint64_t c1) const {
    auto it = by_column_.upper_bound(c1);
    if (it == by_column_.begin()) return NO_RANGE;
    --it;  // the last range starting at or before c1
    return ranges_[it->second].c1 >= c0 ? it->second : NO_RANGE;
  }

  void add(size_t i) {
    by_column_[ranges_[i].c0] = i;
    ends_.emplace(ranges_[i].r1, i);
  }

 private:
  std::span<const OrderedRange> ranges_;
  std::map<uint64_t, size_t> by_column_;
  using End = std::pair<uint64_t, size_t>;
  std::priority_queue<End, std::vector<End>, std::greater<End>> ends_;
};

std::vector<size_t> by_first_row(std::span<const OrderedRange> ranges) {
  std::vector<size_t> order(ranges.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (ranges[a].r0 != ranges[b].r0) return ranges[a].r0 < ranges[b].r0;
    return a < b;
  });
  return order;
}

}  // namespace

std::optional<std::pair<size_t, size_t>> find_overlap(std::span<const OrderedRange> ranges) {
  ActiveRanges active(ranges);
  for (size_t i : by_first_row(ranges)) {
    const OrderedRange& r = ranges[i];
    active.advance_to(r.r0);
    // An active range that meets the new one's columns shares a cell with it: both hold row r0.
    // Checking the last one starting at or before c1 is enough, as the active ranges are disjoint
    // and any that meets [c0, c1] ends at or after c0.
    const size_t j = active.meeting(r.c0, r.c1);
    if (j != NO_RANGE) return std::pair{std::min(i, j), std::max(i, j)};
    active.add(i);
  }
  return std::nullopt;
}

MiVector<size_t> locate_points(std::span<const OrderedRange> ranges,
                               std::span<const std::pair<uint64_t, uint64_t>> points) {
  MiVector<size_t> out(points.size(), NO_RANGE);
  if (ranges.empty()) return out;
  std::vector<size_t> point_order(points.size());
  for (size_t i = 0; i < point_order.size(); ++i) point_order[i] = i;
  std::sort(point_order.begin(), point_order.end(),
            [&](size_t a, size_t b) { return points[a].first < points[b].first; });
  const std::vector<size_t> range_order = by_first_row(ranges);
  ActiveRanges active(ranges);
  size_t next = 0;
  for (size_t p : point_order) {
    const auto [row, col] = points[p];
    while (next < range_order.size() && ranges[range_order[next]].r0 <= row) active.add(range_order[next++]);
    active.advance_to(row);
    out[p] = active.meeting(col, col);
  }
  return out;
}

}  // namespace vemra
