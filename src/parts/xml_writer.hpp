// The building blocks every part writer appends its XML with: the declarations, tags and
// attributes. Values go through the escaping and number primitives of base/xml_text.hpp.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/buffer.hpp"
#include "base/xml_text.hpp"

namespace vemra::xml {

inline constexpr std::string_view DECLARATION = R"(<?xml version="1.0" encoding="UTF-8"?>)";
inline constexpr std::string_view DECLARATION_STANDALONE = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";

// `<name`: attributes follow, then close_tag or close_empty.
inline void open_tag(ByteBuffer& out, std::string_view name) {
  out.push_back('<');
  out.append(name);
}
inline void close_tag(ByteBuffer& out) { out.push_back('>'); }
inline void close_empty(ByteBuffer& out) { out.append("/>"); }

// `<name>` and `</name>`.
inline void start_tag(ByteBuffer& out, std::string_view name) {
  open_tag(out, name);
  close_tag(out);
}
inline void end_tag(ByteBuffer& out, std::string_view name) {
  out.append("</");
  out.append(name);
  out.push_back('>');
}

// ` name="value"`: the text escaped, or a number.
inline void attribute(ByteBuffer& out, std::string_view name, std::string_view text) {
  out.push_back(' ');
  out.append(name);
  out.append("=\"");
  append_attribute_escaped(out, text);
  out.push_back('"');
}
inline void attribute(ByteBuffer& out, std::string_view name, uint64_t value) {
  out.push_back(' ');
  out.append(name);
  out.append("=\"");
  append_uint(out, value);
  out.push_back('"');
}

}  // namespace vemra::xml
