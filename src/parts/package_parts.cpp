#include "parts/package_parts.hpp"

#include <algorithm>

#include "model/style_registry.hpp"
#include "parts/styles_part.hpp"
#include "parts/theme_part.hpp"

namespace vemra {
namespace {

MiString part_name(std::string_view name) { return to_mi_string(name); }

}  // namespace

bool needs_theme(std::span<const WorkbookSheetInfo> sheets) {
  return std::any_of(sheets.begin(), sheets.end(), [](const WorkbookSheetInfo& s) { return s.chart_count != 0; });
}

void write_package_parts(zip::ZipArchiveWriter& archive, std::span<const WorkbookSheetInfo> sheets,
                         const StyleRegistry* registry, bool shared_strings) {
  archive.add(part_name("[Content_Types].xml"), write_content_types(sheets, shared_strings));
  archive.add(part_name("_rels/.rels"), write_package_rels());
  archive.add(part_name("docProps/core.xml"), write_core_properties());
  archive.add(part_name("docProps/app.xml"), write_app_properties(sheets));
  archive.add(part_name("xl/workbook.xml"), write_workbook(sheets));
  const bool theme = needs_theme(sheets);
  archive.add(part_name("xl/_rels/workbook.xml.rels"), write_workbook_rels(sheets.size(), shared_strings, theme));
  if (registry != nullptr) {
    archive.add(part_name("xl/styles.xml"), write_styles_part(*registry));
  } else {
    const StyleRegistry fresh;
    archive.add(part_name("xl/styles.xml"), write_styles_part(fresh));
  }
  if (theme) archive.add(part_name(THEME_PART_NAME), write_theme_part());
}

}  // namespace vemra
