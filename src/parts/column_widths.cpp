#include "parts/column_widths.hpp"

#include <algorithm>

#include "base/unicode.hpp"

namespace vemra {

namespace {

using arrow::Column;
using arrow::TypeId;

constexpr double PIXELS_PER_CHARACTER = 7.0;
constexpr int64_t MEASURED_VALUES = 100;
constexpr double MAX_MEASURED_WIDTH = 100.0;

// Typical rendered width of a non-text type, in characters.
double fixed_width(TypeId id) {
  switch (id) {
    case TypeId::Boolean:
      return 6;
    case TypeId::Int8:
    case TypeId::Int16:
    case TypeId::UInt8:
    case TypeId::UInt16:
      return 8;
    case TypeId::Int32:
    case TypeId::Int64:
    case TypeId::UInt32:
    case TypeId::UInt64:
      return 12;
    case TypeId::Float16:
      return 10;
    case TypeId::Float32:
    case TypeId::Float64:
      return 12;
    case TypeId::Timestamp:
      return 20;
    case TypeId::Date32:
    case TypeId::Date64:
      return 12;
    default:
      return 10;
  }
}

// Widest display width (characters, East Asian wide ones counting two) among the non-null values in
// rows [begin, end). A value no longer in bytes than the widest so far cannot be wider, so it is
// not decoded.
size_t longest_text(const Column& column, int64_t begin, int64_t end) {
  size_t longest = 0;
  for (int64_t i = begin; i < end; ++i) {
    if (!column.is_valid(i)) continue;
    const std::string_view text = column.string_at(i);
    if (text.size() <= longest) continue;
    longest = std::max(longest, unicode::display_width(text));
  }
  return longest;
}

double scaled_width(double characters) { return std::min(characters * 1.2 + 2.0, MAX_MEASURED_WIDTH); }

}  // namespace

double measure_column(std::string_view name, const Column& column, uint64_t data_start_row) {
  double m = static_cast<double>(unicode::display_width(name));
  if (column.id() == TypeId::Utf8 || column.id() == TypeId::LargeUtf8) {
    const int64_t length = column.length;
    // data_start_row counts values to skip at the top of the first batch.
    const int64_t begin =
        data_start_row >= static_cast<uint64_t>(length) ? length : static_cast<int64_t>(data_start_row);
    const int64_t end = std::min(begin + MEASURED_VALUES, length);
    if (begin < end) {
      m = std::max(m, static_cast<double>(longest_text(column, begin, end)));
    }
  } else {
    m = std::max(m, fixed_width(column.id()));
  }
  return scaled_width(m);
}

double column_width(std::string_view name, std::string_view header, const SheetOptions& options,
                    const Column* first_batch_column) {
  auto measured = [&] {
    if (first_batch_column == nullptr) return scaled_width(static_cast<double>(unicode::display_width(header)));
    return measure_column(header, *first_batch_column, options.data_start_row);
  };
  if (options.column_widths) {
    auto it = options.column_widths->find(name);
    if (it != options.column_widths->end()) {
      const ColumnWidth& width = it->second;
      switch (width.kind) {
        case ColumnWidth::Kind::Characters:
          return width.value;
        case ColumnWidth::Kind::Pixels:
          return width.value / PIXELS_PER_CHARACTER;
        case ColumnWidth::Kind::Auto:
          return measured();
      }
    }
  }
  return options.auto_width ? measured() : DEFAULT_COLUMN_WIDTH;
}

}  // namespace vemra
