// The workbook's shared string table: which string columns are shared, the distinct texts of those
// columns over all sheets, the index lookup the cell writer uses, and the xl/sharedStrings.xml part.
#pragma once

#include <boost/unordered/unordered_flat_map.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "arrow/batch.hpp"
#include "base/buffer.hpp"
#include "base/hash.hpp"
#include "base/memory.hpp"

namespace vemra {

// One sheet's share of the table. The texts point into the sheet's record batches and live as long
// as they do.
struct SheetStrings {
  // One flag per column of the sheet: 1 when its cells refer to the shared string table.
  MiVector<uint8_t> shared_columns;
  // The distinct texts of the shared columns: batch by batch, then column by column, then row by row.
  MiVector<std::string_view> strings;
  // Non-null cells of the shared columns over all batches, empty strings included.
  uint64_t cell_count = 0;
  // Per batch, per column (at batch * columns + column): for a shared column, each row's index in
  // the workbook's table (in `strings` until the table is built; anything for a null), so that the
  // cells need not look their texts up again. Empty for the other columns, and for all of them when
  // the sheet has more than MAX_INDEXED_CELLS shared cells: those are looked up as they are written.
  MiVector<MiVector<uint32_t>> cell_indices;
};

// Shared cells a sheet keeps indices for: 64 MiB of them.
inline constexpr uint64_t MAX_INDEXED_CELLS = uint64_t{16} << 20;

// Distinct texts in order of first occurrence over the workbook, each stored once in the table's own
// memory. Read-only (and safe to read from any number of threads) once built.
class SharedStringTable {
 public:
  SharedStringTable() = default;
  // A moved-from table is empty and may be built again.
  SharedStringTable(SharedStringTable&& other) noexcept;
  SharedStringTable& operator=(SharedStringTable&& other) noexcept;
  // The index points into the table's own blocks; a copy would point into the original's.
  SharedStringTable(const SharedStringTable&) = delete;
  SharedStringTable& operator=(const SharedStringTable&) = delete;

  std::optional<uint32_t> lookup(std::string_view text) const {
    if (index_.empty()) return std::nullopt;
    auto it = index_.find(text);
    if (it == index_.end()) return std::nullopt;
    return it->second;
  }

  size_t size() const { return strings_.size(); }
  bool empty() const { return strings_.empty(); }
  // Sum of the sheets' shared cells: the part's count attribute.
  uint64_t count() const { return count_; }
  std::string_view at(size_t i) const { return strings_[i]; }
  std::span<const std::string_view> strings() const { return {strings_.data(), strings_.size()}; }

  // Building, used by build_shared_string_table: room for `texts` more texts of at most `bytes`
  // bytes in all, then the sheets merged one after another in workbook order.
  void reserve(size_t texts, size_t bytes);
  // Adds the sheet's texts that are not in the table yet and gives the sheet's cell indices their
  // place in the table.
  void merge(SheetStrings& sheet);

 private:
  struct FreeBlock {
    void operator()(char* p) const noexcept;
  };
  using Block = std::unique_ptr<char[], FreeBlock>;

  std::string_view store(std::string_view text);
  void append_new(std::string_view text);

  MiVector<std::string_view> strings_;
  boost::unordered_flat_map<std::string_view, uint32_t, TextHash, TextEqual> index_;
  uint64_t count_ = 0;
  // Texts are copied into a few large blocks; a block never moves, so views into it stay valid.
  MiVector<Block> blocks_;
  char* free_ = nullptr;
  size_t free_left_ = 0;
  // Bytes announced by reserve() and not yet stored: sizes the next block.
  size_t bytes_expected_ = 0;
};

struct SharedStrings {
  SharedStringTable table;
  // One per sheet, in workbook order.
  MiVector<SheetStrings> sheets;
};

// Chooses the sheet's shared columns from its first batch and collects their distinct texts and the
// cells' indices among them.
SheetStrings collect_sheet_strings(const arrow::BatchList& batches);

// Collects every sheet on the default worker pool (one task per sheet), then merges the results in
// sheet order on the calling thread, so the table's order never depends on task timing.
SharedStrings build_shared_string_table(std::span<const arrow::BatchList* const> sheets);

// The xl/sharedStrings.xml part.
ByteBuffer write_shared_strings_part(const SharedStringTable& table);

}  // namespace vemra
