/*
 * Writes a worksheet's data validation rules and checks list rules before they are written. Each
 * ValidationSpec becomes one dataValidation element. write_type supplies its type attributes and
 * write_formulas its formula children. Both visit the same rule variant, so a rule's kind decides
 * its type and its formulas together. list_rule_fault counts a list the way append_list_item and
 * write_formulas write it, so the length it checks is the length of the written formula.
 */
#include "parts/data_validations.hpp"

#include <algorithm>
#include <string_view>
#include <type_traits>
#include <variant>

#include "base/unicode.hpp"
#include "base/xml_text.hpp"

namespace vemra {
namespace {

using namespace std::string_view_literals;

// showDropDown="1" hides the in-cell arrow, so a shown dropdown writes "0".
void write_type(ByteBuffer& out, const ValidationSpec& v) {
  // Any rule kind other than list, whole number or decimal falls to the last branch and is written
  // as a text-length rule.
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

// Calls append_bound with true for formula1, the minimum, and false for formula2, the maximum; the
// caller's lambda picks the field to print.
template <class Append>
void write_bounds(ByteBuffer& out, Append&& append_bound) {
  out.append("<formula1>"sv);
  append_bound(true);
  out.append("</formula1><formula2>"sv);
  append_bound(false);
  out.append("</formula2>"sv);
}

// One list item inside the quoted formula: its double quotes doubled, then escaped.
void append_list_item(ByteBuffer& out, std::string_view item) {
  // Each pass appends the text up to and including the quote, then one more quote as &quot;. Every
  // quote in the item therefore appears twice, as Excel reads a quote inside a quoted formula.
  for (size_t quote; (quote = item.find('"')) != std::string_view::npos;) {
    append_escaped(out, item.substr(0, quote + 1));
    out.append("&quot;"sv);
    item.remove_prefix(quote + 1);
  }
  append_escaped(out, item);
}

// A list is one quoted formula of comma-joined items.
void write_formulas(ByteBuffer& out, const ValidationRule& rule) {
  std::visit(
      [&](const auto& r) {
        using Rule = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<Rule, ListRule>) {
          out.append(R"(<formula1>")"sv);
          // Items are joined by bare commas with no spaces; an empty list writes an empty quoted
          // formula.
          for (size_t i = 0; i < r.items.size(); ++i) {
            if (i) out.push_back(',');
            append_list_item(out, r.items[i]);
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

std::optional<std::string> list_rule_fault(const ListRule& rule) {
  // The count starts with the commas between items: n items add n - 1, and an empty list starts at
  // 0.
  size_t length = rule.items.empty() ? 0 : rule.items.size() - 1;  // the commas
  for (const MiString& item : rule.items) {
    const std::string_view text(item);
    // The first item that holds a comma ends the check with its message, before the total length
    // is known.
    if (text.find(',') != std::string_view::npos) {
      return "data_validations: the list item '" + std::string(text) +
             "' holds a comma, which Excel reads as a separator between items";
    }
    // Each item adds its UTF-16 length plus one for each double quote, because writing doubles
    // every quote. Items a and b"c give 1 comma + 1 + 3 + 1 = 6.
    length += unicode::count_utf16_units(text) + static_cast<size_t>(std::count(text.begin(), text.end(), '"'));
  }
  if (length > MAX_LIST_FORMULA_CHARS) {
    return "data_validations: the list items make a formula of " + std::to_string(length) +
           " characters; Excel allows " + std::to_string(MAX_LIST_FORMULA_CHARS);
  }
  return std::nullopt;
}

void write_data_validations(ByteBuffer& out, std::span<const ValidationSpec> validations) {
  // Writes no element at all when there is no rule, rather than an empty dataValidations with a
  // count of 0.
  if (validations.empty()) return;
  out.append(R"(<dataValidations count=")"sv);
  append_uint(out, validations.size());
  out.append(R"(">)"sv);
  for (const ValidationSpec& v : validations) {
    out.append(R"(<dataValidation sqref=")"sv);
    append_range_ref(out, v.range);
    out.append(R"(" )"sv);
    write_type(out, v);
    // What Excel's own dialog writes: blanks allowed, the prompt shown, and a wrong entry refused.
    out.append(R"( allowBlank="1" showInputMessage="1" showErrorMessage="1")"sv);
    if (v.error_title) {
      out.append(R"( errorTitle=")"sv);
      append_attribute_escaped(out, *v.error_title);
      out.push_back('"');
    }
    if (v.error_message) {
      out.append(R"( error=")"sv);
      append_attribute_escaped(out, *v.error_message);
      out.push_back('"');
    }
    out.push_back('>');
    write_formulas(out, v.rule);
    out.append("</dataValidation>"sv);
  }
  out.append("</dataValidations>"sv);
}

}  // namespace vemra
