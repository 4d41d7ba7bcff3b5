#include "xml/worksheet.hpp"

#include <string_view>

namespace vemra {
namespace {

constexpr std::string_view XML_DECLARATION = R"(<?xml version="1.0" encoding="UTF-8"?>)";
constexpr std::string_view WORKSHEET_START =
    R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)";

}  // namespace

ByteBuffer write_empty_worksheet() {
  ByteBuffer out(512);
  out.append(XML_DECLARATION);
  out.append(WORKSHEET_START);
  out.append(R"(<dimension ref="A1"/><sheetData/></worksheet>)");
  return out;
}

}  // namespace vemra
