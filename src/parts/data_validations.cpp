#include "parts/data_validations.hpp"

#include <string_view>
#include <type_traits>
#include <variant>

#include "base/xml_text.hpp"

namespace vemra {
namespace {

using namespace std::string_view_literals;

// showDropDown="1" hides the in-cell arrow, so a shown dropdown writes "0".
void write_type(ByteBuffer& out, const ValidationSpec& v) {
  std::visit(
      [&](const auto& rule) {
        using Rule = std::decay_t<decltype(rule)>;
        if constexpr (std::is_same_v<Rule, ListRule>) {
          out.append(v.show_dropdown ? R"(type="list" showDropDown="0")"sv : R"(type="list" showDropDown="1")"sv);
        } else if constexpr (std::is_same_v<Rule, WholeNumberRule>) {
          out.append(R"(type="whole" operator="between")"sv);
        } else if constexpr (std::is_same_v<Rule, DecimalRule>) {
          out.append(R"(type="decimal" operator="between")"sv);
        } else {
          out.append(R"(type="textLength" operator="between")"sv);
        }
      },
      v.rule);
}

template <class Append>
void write_bounds(ByteBuffer& out, Append&& append_bound) {
  out.append("<formula1>"sv);
  append_bound(true);
  out.append("</formula1><formula2>"sv);
  append_bound(false);
  out.append("</formula2>"sv);
}

// A list is one quoted formula of comma-joined items.
void write_formulas(ByteBuffer& out, const ValidationRule& rule) {
  std::visit(
      [&](const auto& r) {
        using Rule = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<Rule, ListRule>) {
          out.append(R"(<formula1>")"sv);
          for (size_t i = 0; i < r.items.size(); ++i) {
            if (i) out.push_back(',');
            append_escaped(out, r.items[i]);
          }
          out.append(R"("</formula1>)"sv);
        } else if constexpr (std::is_same_v<Rule, WholeNumberRule>) {
          write_bounds(out, [&](bool lo) { append_int(out, lo ? r.min : r.max); });
        } else if constexpr (std::is_same_v<Rule, DecimalRule>) {
          write_bounds(out, [&](bool lo) { append_float(out, lo ? r.min : r.max); });
        } else {
          write_bounds(out, [&](bool lo) { append_uint(out, lo ? r.min : r.max); });
        }
      },
      rule);
}

}  // namespace

void write_data_validations(ByteBuffer& out, std::span<const ValidationSpec> validations) {
  if (validations.empty()) return;
  out.append(R"(<dataValidations count=")"sv);
  append_uint(out, validations.size());
  out.append(R"(">)"sv);
  for (const ValidationSpec& v : validations) {
    out.append(R"(<dataValidation sqref=")"sv);
    append_range_ref(out, v.range);
    out.append(R"(" )"sv);
    write_type(out, v);
    if (v.error_title) {
      out.append(R"( errorTitle=")"sv);
      append_escaped(out, *v.error_title);
      out.push_back('"');
    }
    if (v.error_message) {
      out.append(R"( error=")"sv);
      append_escaped(out, *v.error_message);
      out.push_back('"');
    }
    out.push_back('>');
    write_formulas(out, v.rule);
    out.append("</dataValidation>"sv);
  }
  out.append("</dataValidations>"sv);
}

}  // namespace vemra
