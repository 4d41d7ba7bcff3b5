#include "model/number_format.hpp"

#include <array>

#include "base/unicode.hpp"

namespace vemra {
namespace {

struct NamedFormat {
  NumberFormat::Kind kind;
  std::string_view name;
  std::string_view code_alias;  // empty when the format has none
  uint32_t id;
};

using K = NumberFormat::Kind;

// Indexed by Kind. Aliases are the lower-cased codes, since matching happens after lowering.
constexpr std::array<NamedFormat, 16> kNamedFormats = {{
    {K::General, "general", "", 0},
    {K::Integer, "integer", "0", 165},
    {K::Decimal2, "decimal2", "0.00", 166},
    {K::Decimal4, "decimal4", "0.0000", 167},
    {K::Percentage, "percentage", "0%", 9},
    {K::PercentageDecimal, "percentage_decimal", "0.00%", 10},
    {K::Currency, "currency", "$#,##0.00", 168},
    {K::CurrencyRounded, "currency_rounded", "$#,##0", 169},
    {K::Date, "date", "", 14},
    {K::Datetime, "datetime", "yyyy-mm-dd hh:mm:ss", 164},
    {K::Time, "time", "hh:mm:ss", 170},
    {K::Scientific, "scientific", "0.00e+00", 175},
    {K::Fraction, "fraction", "# ?/?", 176},
    {K::FractionTwoDigits, "fraction_two_digits", "# ?\?/?\?", 177},
    {K::Thousands, "thousands", "#,##0", 173},
    {K::PercentageInteger, "percentage_integer", "", 174},
}};

constexpr bool indexed_by_kind() {
  for (size_t i = 0; i < kNamedFormats.size(); ++i) {
    if (static_cast<size_t>(kNamedFormats[i].kind) != i) return false;
  }
  return true;
}
static_assert(indexed_by_kind());

}  // namespace

std::optional<NumberFormat> parse_number_format(std::string_view text) {
  if (text.empty()) return std::nullopt;
  MiString lowered = unicode::to_lower(text);
  std::string_view key(lowered.data(), lowered.size());
  for (const NamedFormat& f : kNamedFormats) {
    if (key == f.name || (!f.code_alias.empty() && key == f.code_alias)) return NumberFormat::named(f.kind);
  }
  return NumberFormat::custom(text);
}

uint32_t number_format_id(NumberFormat::Kind kind) {
  auto i = static_cast<size_t>(kind);
  return i < kNamedFormats.size() ? kNamedFormats[i].id : 0;
}

uint32_t number_format_id(const NumberFormat& format) { return number_format_id(format.kind); }

}  // namespace vemra
