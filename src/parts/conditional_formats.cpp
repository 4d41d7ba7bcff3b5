/*
 * Appends one conditionalFormatting element per ConditionalFormatSpec, each with a single cfRule,
 * whose type attribute is opened by write_conditional_formats and completed by the writer chosen
 * for the rule's variant. The position k of a format in the span is the key into DxfMap, and only
 * cell-value and top-10 rules look it up. Colour-scale and data-bar rules carry their colours
 * inline, falling back to fixed ARGB defaults when normalize_argb rejects the given text.
 */
#include "parts/conditional_formats.hpp"

#include <string_view>
#include <type_traits>
#include <variant>

#include "base/xml_text.hpp"

namespace vemra {
namespace {

using namespace std::string_view_literals;

// This array is indexed by the numeric value of rule.op, so its order must match the operator
// enum.
constexpr std::string_view kOperatorNames[] = {"greaterThan",        "lessThan",        "equal",  "notEqual",
                                               "greaterThanOrEqual", "lessThanOrEqual", "between"};

// Rule colours fall back to the defaults Excel itself uses for new scales and bars.
constexpr std::string_view kScaleMinDefault = "FFFF0000";
constexpr std::string_view kScaleMidDefault = "FFFFFF00";
constexpr std::string_view kScaleMaxDefault = "FF00FF00";
constexpr std::string_view kDataBarDefault = "FF638EC6";

void write_color(ByteBuffer& out, std::string_view color, std::string_view fallback) {
  out.append(R"(<color rgb=")"sv);
  // Any colour that normalize_argb rejects, including an empty one, falls back to the rule's
  // default.
  if (auto argb = normalize_argb(color)) {
    out.append(std::string_view(argb->data(), argb->size()));
  } else {
    out.append(fallback);
  }
  out.append(R"("/>)"sv);
}

void write_dxf_id(ByteBuffer& out, const DxfMap& dxfs, size_t k) {
  auto it = dxfs.find(k);
  // A format with no dxfs entry gets no dxfId attribute at all.
  if (it == dxfs.end()) return;
  out.append(R"( dxfId=")"sv);
  append_u32(out, it->second);
  out.push_back('"');
}

void write_priority(ByteBuffer& out, uint32_t priority) {
  out.append(R"( priority=")"sv);
  append_u32(out, priority);
  out.push_back('"');
}

// Exactly one formula, also for between: the value text is the whole condition.
void write_cell_is(ByteBuffer& out, const CellValueRule& rule, uint32_t priority, const DxfMap& dxfs, size_t k) {
  // This closes the type attribute that write_conditional_formats opened.
  out.append(R"(cellIs")"sv);
  write_dxf_id(out, dxfs, k);
  out.append(R"( operator=")"sv);
  out.append(kOperatorNames[static_cast<size_t>(rule.op)]);
  out.push_back('"');
  write_priority(out, priority);
  out.append("><formula>"sv);
  // rule.value is only escaped, not checked, and becomes the one formula.
  append_escaped(out, rule.value);
  out.append("</formula></cfRule>"sv);
}

void write_top10(ByteBuffer& out, const Top10Rule& rule, uint32_t priority, const DxfMap& dxfs, size_t k) {
  out.append(R"(top10")"sv);
  write_dxf_id(out, dxfs, k);
  write_priority(out, priority);
  out.append(R"( rank=")"sv);
  append_u32(out, rule.rank);
  // A top-10 rule has no children, so it closes its cfRule itself.
  out.append(rule.bottom ? R"(" bottom="1"/>)"sv : R"("/>)"sv);
}

void write_color_scale(ByteBuffer& out, const ColorScaleRule& rule, uint32_t priority) {
  out.append(R"(colorScale")"sv);
  write_priority(out, priority);
  out.append(R"(><colorScale><cfvo type="min"/>)"sv);
  // A mid colour adds a 50th-percentile stop. The colours below follow the same min, mid, max
  // order as the stops.
  if (rule.mid_color) out.append(R"(<cfvo type="percentile" val="50"/>)"sv);
  out.append(R"(<cfvo type="max"/>)"sv);
  write_color(out, rule.min_color, kScaleMinDefault);
  if (rule.mid_color) write_color(out, *rule.mid_color, kScaleMidDefault);
  write_color(out, rule.max_color, kScaleMaxDefault);
  out.append("</colorScale></cfRule>"sv);
}

void write_data_bar(ByteBuffer& out, const DataBarRule& rule, uint32_t priority) {
  out.append(R"(dataBar")"sv);
  write_priority(out, priority);
  // showValue is written only when it is off.
  out.append(rule.show_value ? "><dataBar>"sv : R"(><dataBar showValue="0">)"sv);
  out.append(R"(<cfvo type="min"/><cfvo type="max"/>)"sv);
  write_color(out, rule.color, kDataBarDefault);
  out.append("</dataBar></cfRule>"sv);
}

}  // namespace

void write_conditional_formats(ByteBuffer& out, std::span<const ConditionalFormatSpec> formats, const DxfMap& dxfs) {
  for (size_t k = 0; k < formats.size(); ++k) {
    const ConditionalFormatSpec& f = formats[k];
    out.append(R"(<conditionalFormatting sqref=")"sv);
    append_range_ref(out, f.range);
    out.append(R"("><cfRule type=")"sv);
    std::visit(
        [&](const auto& rule) {
          using Rule = std::decay_t<decltype(rule)>;
          if constexpr (std::is_same_v<Rule, CellValueRule>) {
            // Every rule gets the spec's priority as it stands. Only the first two rule types take
            // dxfs and k.
            write_cell_is(out, rule, f.priority, dxfs, k);
          } else if constexpr (std::is_same_v<Rule, Top10Rule>) {
            write_top10(out, rule, f.priority, dxfs, k);
          } else if constexpr (std::is_same_v<Rule, ColorScaleRule>) {
            write_color_scale(out, rule, f.priority);
          } else {
            write_data_bar(out, rule, f.priority);
          }
        },
        f.rule);
    out.append("</conditionalFormatting>"sv);
  }
}

}  // namespace vemra
