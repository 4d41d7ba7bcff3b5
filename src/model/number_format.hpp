// Number formats as users name them: sixteen named formats with fixed numFmt ids, or a custom
// format code kept exactly as typed.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/memory.hpp"

namespace vemra {

struct NumberFormat {
  enum class Kind : uint8_t {
    General = 0,
    Integer = 1,
    Decimal2 = 2,
    Decimal4 = 3,
    Percentage = 4,
    PercentageDecimal = 5,
    Currency = 6,
    CurrencyRounded = 7,
    Date = 8,
    Datetime = 9,
    Time = 10,
    Scientific = 11,
    Fraction = 12,
    FractionTwoDigits = 13,
    Thousands = 14,
    PercentageInteger = 15,
    Custom = 16,
  };

  Kind kind = Kind::General;
  // The user's code, case and spaces included; empty unless kind is Custom.
  MiString code;

  static NumberFormat named(Kind k) { return NumberFormat{k, {}}; }
  static NumberFormat custom(std::string_view code) { return NumberFormat{Kind::Custom, to_mi_string(code)}; }

  bool is_custom() const { return kind == Kind::Custom; }
  bool operator==(const NumberFormat&) const = default;
};

// The first id handed to custom format codes; 164 to 177 are the workbook's fixed formats.
inline constexpr uint32_t FIRST_CUSTOM_NUMFMT_ID = 178;

// Reads an option value: a format name or one of the codes that stand for a named format
// (compared after full Unicode lower-casing, untrimmed), else a custom code. The empty text
// gives nothing: the option counts as not given.
std::optional<NumberFormat> parse_number_format(std::string_view text);

// The fixed numFmtId of a named format. A custom code has no fixed id and gives 0, which is
// also how a differential format refers to it; registration hands out its real id.
uint32_t number_format_id(const NumberFormat& format);
uint32_t number_format_id(NumberFormat::Kind kind);

}  // namespace vemra
