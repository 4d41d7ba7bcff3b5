#include "parts/shared_strings.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>
#include <cstring>
#include <new>
#include <utility>

#include "base/allocator.hpp"
#include "base/hash.hpp"
#include "base/xml_text.hpp"
#include "parts/xml_writer.hpp"

namespace vemra {

namespace {

using arrow::Column;
using arrow::TypeId;
using TextSet = boost::unordered_flat_set<std::string_view, TextHash, TextEqual>;
// Each distinct text and its number, in order of first occurrence.
using TextIndex = boost::unordered_flat_map<std::string_view, uint32_t, TextHash, TextEqual>;

// A column is shared when its first batch holds at least this many values...
constexpr int64_t MIN_SHARED_VALUES = 64;
// ...and at most half of the first SAMPLE_SIZE of them are distinct. After EARLY_DECISION values a
// column already above that ratio is given up on, so identifier-like columns stay cheap.
constexpr int64_t SAMPLE_SIZE = 1024;
constexpr int64_t EARLY_DECISION = 255;
constexpr double MAX_DISTINCT_RATIO = 0.5;

constexpr size_t MIN_BLOCK = size_t{4} << 10;
constexpr size_t MAX_BLOCK = size_t{16} << 20;

// Rows of one column of one batch collected as one run, and runs collected before they are merged.
constexpr int64_t RUN_ROWS = int64_t{1} << 16;
constexpr size_t RUNS_AT_ONCE = 16;

struct TextRun {
  const Column* column;
  size_t slot;  // batch * columns + column: where its cell indices go
  int64_t begin;
  int64_t end;
  MiVector<std::string_view> distinct;  // in order of first occurrence in the run
  MiVector<uint32_t> place;             // each distinct text's index among the sheet's texts
  uint64_t cells;                       // non-null rows
};

bool is_text_column(const Column& column) { return column.id() == TypeId::Utf8 || column.id() == TypeId::LargeUtf8; }

// Calls f with the row and text of every non-null text of the column, in row order, straight from
// the offsets.
template <class Offset, class F>
void for_each_text_as(const Column& column, int64_t begin, int64_t end, F&& f) {
  const Offset* offsets = static_cast<const Offset*>(column.values) + column.offset;
  const char* data = column.data;
  if (column.has_nulls()) {
    for (int64_t i = begin; i < end; ++i) {
      if (!column.is_valid(i)) continue;
      f(i, std::string_view(data + offsets[i], static_cast<size_t>(offsets[i + 1] - offsets[i])));
    }
  } else {
    for (int64_t i = begin; i < end; ++i) {
      f(i, std::string_view(data + offsets[i], static_cast<size_t>(offsets[i + 1] - offsets[i])));
    }
  }
}

// The same, from a column's 16-byte views.
template <class F>
void for_each_view(const Column& column, int64_t begin, int64_t end, F&& f) {
  if (column.has_nulls()) {
    for (int64_t i = begin; i < end; ++i) {
      if (column.is_valid(i)) f(i, column.view_at(i));
    }
  } else {
    for (int64_t i = begin; i < end; ++i) f(i, column.view_at(i));
  }
}

// Rows [begin, end) of the column.
template <class F>
void for_each_text_at(const Column& column, int64_t begin, int64_t end, F&& f) {
  if (begin >= end) return;
  if (column.views) {
    for_each_view(column, begin, end, f);
  } else if (column.large_offsets) {
    for_each_text_as<int64_t>(column, begin, end, f);
  } else {
    for_each_text_as<int32_t>(column, begin, end, f);
  }
}

// The run's recent texts of up to 16 bytes by their bytes, in front of the run's index: a text that
// short is known exactly from its length and two overlapping loads (the scheme of TextEqual), so a
// hit needs neither hashing the text nor probing the index. Repetitive columns hit almost always.
class ShortTextCache {
 public:
  static constexpr size_t MAX_BYTES = 16;

  ShortTextCache() { std::memset(slots_, 0, sizeof slots_); }

  // The index cached for `text`, or false.
  bool find(std::string_view text, uint32_t& index) const {
    if (text.size() > MAX_BYTES) return false;
    const Key k = key(text);
    const Slot& slot = slots_[k.slot];
    if (slot.size != k.size || slot.head != k.head || slot.tail != k.tail) return false;
    index = slot.index;
    return true;
  }

  void put(std::string_view text, uint32_t index) {
    if (text.size() > MAX_BYTES) return;
    const Key k = key(text);
    slots_[k.slot] = Slot{k.head, k.tail, k.size, index};
  }

 private:
  static constexpr unsigned SLOT_BITS = 9;
  struct Slot {
    uint64_t head;
    uint64_t tail;
    uint32_t size;  // text size + 1; 0 for an empty slot
    uint32_t index;
  };
  struct Key {
    uint64_t head;
    uint64_t tail;
    uint32_t size;
    size_t slot;
  };

  // Loads only inside the text: 8 to 16 bytes as its first and last eight, 4 to 7 as its first and
  // last four, fewer as its first, middle and last byte. Together with the size, all of its bytes.
  static Key key(std::string_view text) {
    const char* x = text.data();
    const size_t n = text.size();
    Key k{0, 0, static_cast<uint32_t>(n + 1), 0};
    if (n >= 8) {
      k.head = load_bytes<uint64_t>(x);
      k.tail = load_bytes<uint64_t>(x + n - 8);
    } else if (n >= 4) {
      k.head = load_bytes<uint32_t>(x) | uint64_t{load_bytes<uint32_t>(x + n - 4)} << 32;
    } else if (n > 0) {
      k.head = uint64_t{static_cast<unsigned char>(x[0])} | uint64_t{static_cast<unsigned char>(x[n / 2])} << 8 |
               uint64_t{static_cast<unsigned char>(x[n - 1])} << 16;
    }
    const uint64_t mixed = (k.head ^ (k.tail * 0x9E3779B97F4A7C15ull) ^ n) * 0xD6E8FEB86659FD93ull;
    k.slot = static_cast<size_t>(mixed >> (64 - SLOT_BITS));
    return k;
  }

  Slot slots_[size_t{1} << SLOT_BITS];
};

// Decides from the first batch's column whether its texts are shared. `distinct` is scratch space,
// left holding the sampled distinct texts.
bool choose_shared(const Column& column, TextSet& distinct) {
  distinct.clear();
  const int64_t length = column.length;
  if (length < MIN_SHARED_VALUES) return false;
  const int64_t sample = std::min(length, SAMPLE_SIZE);
  for (int64_t p = 0; p < sample; ++p) {
    if (!column.is_valid(p)) continue;
    distinct.insert(column.string_at(p));
    if (p > EARLY_DECISION && static_cast<double>(distinct.size()) / static_cast<double>(p + 1) > MAX_DISTINCT_RATIO) {
      return false;
    }
  }
  return static_cast<double>(distinct.size()) / static_cast<double>(sample) <= MAX_DISTINCT_RATIO;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The table

void SharedStringTable::FreeBlock::operator()(char* p) const noexcept { mi_free(p); }

SharedStringTable::SharedStringTable(SharedStringTable&& other) noexcept { *this = std::move(other); }

SharedStringTable& SharedStringTable::operator=(SharedStringTable&& other) noexcept {
  if (this == &other) return *this;
  strings_ = std::exchange(other.strings_, {});
  index_ = std::exchange(other.index_, {});
  count_ = std::exchange(other.count_, 0);
  blocks_ = std::exchange(other.blocks_, {});
  free_ = std::exchange(other.free_, nullptr);
  free_left_ = std::exchange(other.free_left_, 0);
  bytes_expected_ = std::exchange(other.bytes_expected_, 0);
  return *this;
}

void SharedStringTable::reserve(size_t texts, size_t bytes) {
  strings_.reserve(strings_.size() + texts);
  index_.reserve(index_.size() + texts);
  bytes_expected_ += bytes;
}

std::string_view SharedStringTable::store(std::string_view text) {
  const size_t n = text.size();
  if (n == 0) return {};
  if (n > free_left_) {
    size_t block = std::clamp(bytes_expected_, MIN_BLOCK, MAX_BLOCK);
    char* p = static_cast<char*>(mi_malloc(std::max(block, n)));
    if (p == nullptr) throw std::bad_alloc();
    blocks_.emplace_back(p);
    if (n >= block / 2 && free_left_ > 0) {
      // A text this large gets a block of its own; the open block keeps its free room.
      std::memcpy(p, text.data(), n);
      bytes_expected_ -= std::min(bytes_expected_, n);
      return {p, n};
    }
    free_ = p;
    free_left_ = std::max(block, n);
  }
  char* at = free_;
  std::memcpy(at, text.data(), n);
  free_ += n;
  free_left_ -= n;
  bytes_expected_ -= std::min(bytes_expected_, n);
  return {at, n};
}

void SharedStringTable::append_new(std::string_view text) {
  std::string_view stored = store(text);
  const auto i = static_cast<uint32_t>(strings_.size());
  strings_.push_back(stored);
  index_.emplace(stored, i);
}

void SharedStringTable::merge(SheetStrings& sheet) {
  count_ += sheet.cell_count;
  if (strings_.empty()) {
    // A sheet's texts are already distinct among themselves: no need to ask the index first, and
    // their indices stay as they are.
    for (std::string_view text : sheet.strings) append_new(text);
    return;
  }
  MiVector<uint32_t> place;
  place.reserve(sheet.strings.size());
  for (std::string_view text : sheet.strings) {
    auto it = index_.find(text);
    if (it == index_.end()) {
      place.push_back(static_cast<uint32_t>(strings_.size()));
      append_new(text);
    } else {
      place.push_back(it->second);
    }
  }
  tbb::parallel_for(size_t{0}, sheet.cell_indices.size(), [&](size_t k) {
    for (uint32_t& i : sheet.cell_indices[k]) i = place[i];
  });
}

// ---------------------------------------------------------------------------------------------
// Collection

SheetStrings collect_sheet_strings(const arrow::BatchList& batches) {
  SheetStrings out;
  if (batches.empty()) return out;
  const arrow::RecordBatch& first = batches.front();
  const size_t columns = first.num_columns();
  out.shared_columns.assign(columns, 0);

  TextSet sample;
  size_t expected_texts = 0;
  bool any_shared = false;
  for (size_t c = 0; c < columns; ++c) {
    const Column& column = first.column(c);
    if (!is_text_column(column)) continue;
    if (sample.empty()) sample.reserve(static_cast<size_t>(std::min(column.length, SAMPLE_SIZE)));
    if (choose_shared(column, sample)) {
      out.shared_columns[c] = 1;
      any_shared = true;
      expected_texts += sample.size();
    }
  }
  if (!any_shared) return out;

  const auto shared_count = static_cast<uint64_t>(std::count(out.shared_columns.begin(), out.shared_columns.end(), 1));
  const bool indexed = arrow::total_rows(batches) * shared_count <= MAX_INDEXED_CELLS;
  if (indexed) out.cell_indices.resize(batches.size() * columns);

  // The shared columns' rows in runs, in the order the texts count in: batch by batch, column by
  // column, row by row. Each run finds its own distinct texts in order on the workers; the runs are
  // then merged in order, which numbers every text where it first occurs, as one pass would.
  MiVector<TextRun> runs;
  for (size_t b = 0; b < batches.size(); ++b) {
    for (size_t c = 0; c < columns; ++c) {
      const Column& column = batches[b].column(c);
      if (!out.shared_columns[c] || !is_text_column(column)) continue;
      if (indexed) out.cell_indices[b * columns + c].resize(static_cast<size_t>(std::max<int64_t>(column.length, 0)));
      for (int64_t begin = 0; begin < column.length; begin += RUN_ROWS) {
        runs.push_back(TextRun{&column, b * columns + c, begin, std::min(column.length, begin + RUN_ROWS), {}, {}, 0});
      }
    }
  }
  TextIndex seen;
  seen.reserve(expected_texts);
  out.strings.reserve(expected_texts);
  uint64_t cells = 0;
  // A window of runs at a time, so that the runs' own lists of texts stay a bounded extra.
  for (size_t first = 0; first < runs.size(); first += RUNS_AT_ONCE) {
    const size_t last = std::min(runs.size(), first + RUNS_AT_ONCE);
    tbb::parallel_for(first, last, [&](size_t k) {
      TextRun& run = runs[k];
      TextIndex local;
      ShortTextCache recent;
      uint32_t* indices = indexed ? out.cell_indices[run.slot].data() : nullptr;
      for_each_text_at(*run.column, run.begin, run.end, [&](int64_t i, std::string_view text) {
        ++run.cells;
        uint32_t index;
        if (!recent.find(text, index)) {
          auto [it, added] = local.try_emplace(text, static_cast<uint32_t>(run.distinct.size()));
          if (added) run.distinct.push_back(text);
          index = it->second;
          recent.put(text, index);
        }
        if (indices != nullptr) indices[i] = index;
      });
    });
    for (size_t k = first; k < last; ++k) {
      TextRun& run = runs[k];
      cells += run.cells;
      run.place.reserve(run.distinct.size());
      for (std::string_view text : run.distinct) {
        auto [it, added] = seen.try_emplace(text, static_cast<uint32_t>(out.strings.size()));
        if (added) out.strings.push_back(text);
        run.place.push_back(it->second);
      }
      run.distinct = {};
    }
    // From each run's numbering to the sheet's. Null rows hold 0 (never read), a valid run index
    // whenever the run has a text at all.
    tbb::parallel_for(first, last, [&](size_t k) {
      TextRun& run = runs[k];
      if (indexed && !run.place.empty()) {
        uint32_t* indices = out.cell_indices[run.slot].data();
        for (int64_t i = run.begin; i < run.end; ++i) indices[i] = run.place[indices[i]];
      }
      run.place = {};
    });
  }
  out.cell_count = cells;
  return out;
}

SharedStrings build_shared_string_table(std::span<const arrow::BatchList* const> sheets) {
  SharedStrings out;
  out.sheets.resize(sheets.size());
  if (sheets.size() == 1) {
    out.sheets[0] = collect_sheet_strings(*sheets[0]);
  } else if (sheets.size() > 1) {
    tbb::parallel_for(size_t{0}, sheets.size(), [&](size_t i) { out.sheets[i] = collect_sheet_strings(*sheets[i]); });
  }

  size_t texts = 0;
  size_t bytes = 0;
  for (const SheetStrings& sheet : out.sheets) {
    texts += sheet.strings.size();
    for (std::string_view text : sheet.strings) bytes += text.size();
  }
  out.table.reserve(texts, bytes);
  for (SheetStrings& sheet : out.sheets) out.table.merge(sheet);
  return out;
}

// ---------------------------------------------------------------------------------------------
// xl/sharedStrings.xml

namespace {

constexpr std::string_view SST_START =
    "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" count=\"";
constexpr std::string_view SI_START = "<si><t>";
constexpr std::string_view SI_START_PRESERVE = "<si><t xml:space=\"preserve\">";
constexpr std::string_view SI_END = "</t></si>";
constexpr std::string_view SST_END = "</sst>";

void write_sst_start(ByteBuffer& out, const SharedStringTable& table) {
  out.append(xml::DECLARATION_STANDALONE);
  out.append(SST_START);
  append_uint(out, table.count());
  out.append("\" uniqueCount=\"");
  append_uint(out, table.size());
  out.append("\">");
}

// Cut to the cell limit like inline text; the cells that refer to a cut text are counted where they
// are written.
void write_si(ByteBuffer& out, std::string_view text) {
  text = cell_text_prefix(text);
  out.append(needs_space_preserve(text) ? SI_START_PRESERVE : SI_START);
  append_cell_text_escaped(out, text);
  out.append(SI_END);
}

}  // namespace

ByteBuffer write_shared_strings_part(const SharedStringTable& table) {
  size_t bytes = 0;
  for (std::string_view text : table.strings()) bytes += text.size();
  ByteBuffer out(bytes + bytes / 8 + 16 * table.size() + 128);
  write_sst_start(out, table);
  for (std::string_view text : table.strings()) write_si(out, text);
  out.append(SST_END);
  return out;
}

}  // namespace vemra
