// Entries of the list options cell_styles, data_validations and conditional_formats, converted from
// Python dicts. Coordinates are kept as given: rows are sheet row numbers (1 is the first row),
// columns zero-based indexes, neither compared with the sheet's size.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

#include "base/memory.hpp"
#include "base/xml_text.hpp"
#include "model/style_registry.hpp"

namespace vemra {

// The style of exactly one cell.
struct CellStyleSpec {
  uint64_t row = 0;
  uint64_t col = 0;
  // Entries converted from the same style objects share one record.
  std::shared_ptr<const CellStyle> style;
};

// Validation rules. The bounded kinds always allow values between min and max.
struct WholeNumberRule {
  int64_t min = 0;
  int64_t max = 0;
};

struct DecimalRule {
  double min = 0.0;
  double max = 0.0;
};

struct TextLengthRule {
  uint64_t min = 0;
  uint64_t max = 0;
};

struct ListRule {
  MiVector<MiString> items;  // in the given order
};

using ValidationRule = std::variant<WholeNumberRule, DecimalRule, TextLengthRule, ListRule>;

struct ValidationSpec {
  CellRange range;
  ValidationRule rule;
  bool show_dropdown = true;
  std::optional<MiString> error_title;
  std::optional<MiString> error_message;
};

// Comparison of a cell-value rule; the order is the order of the operator names written.
enum class CfOperator : uint8_t {
  GreaterThan = 0,
  LessThan = 1,
  Equal = 2,
  NotEqual = 3,
  GreaterThanOrEqual = 4,
  LessThanOrEqual = 5,
  Between = 6,
};

// Colours are texts as the caller typed them; the writer normalises them or uses its defaults.
struct CellValueRule {
  CfOperator op = CfOperator::GreaterThan;
  MiString value;  // the formula text, written escaped
};

struct ColorScaleRule {
  MiString min_color;
  MiString max_color;
  std::optional<MiString> mid_color;
};

struct DataBarRule {
  MiString color;
  bool show_value = true;
};

struct Top10Rule {
  uint32_t rank = 0;
  bool bottom = false;
};

using CfRule = std::variant<CellValueRule, ColorScaleRule, DataBarRule, Top10Rule>;

// Only cell-value and top-N rules use the style (as a differential format); the others carry the
// default style unused.
struct ConditionalFormatSpec {
  CellRange range;
  CfRule rule;
  CellStyle style;
  uint32_t priority = 1;
};

// True for the rules that reference a differential format.
inline bool uses_dxf(const ConditionalFormatSpec& spec) {
  return std::holds_alternative<CellValueRule>(spec.rule) || std::holds_alternative<Top10Rule>(spec.rule);
}

}  // namespace vemra
