#include "workbook/prepass_styles.hpp"

#include <boost/unordered/unordered_flat_map.hpp>

namespace vemra {

Result<SheetStyleMaps> prepass_styles(StyleRegistry& registry, const SheetOptions& options,
                                      std::span<const std::string_view> column_names) {
  SheetStyleMaps maps;
  if (options.column_formats) {
    for (size_t i = 0; i < column_names.size(); ++i) {
      auto it = options.column_formats->find(column_names[i]);
      if (it == options.column_formats->end()) continue;
      CellStyle style;
      style.number_format = it->second;
      auto id = registry.register_style(style);
      if (!id) return std::move(id).error();
      maps.columns[i] = *id;
    }
  }

  // A later entry for the same cell wins; the format of the earlier one stays registered.
  // Entries that share a style record share its registration.
  maps.cells.reserve(options.cell_styles.size());
  boost::unordered_flat_map<const CellStyle*, uint32_t> registered;
  for (const CellStyleSpec& spec : options.cell_styles) {
    auto known = registered.find(spec.style.get());
    uint32_t id;
    if (known != registered.end()) {
      id = known->second;
    } else {
      auto fresh = registry.register_style(*spec.style);
      if (!fresh) return std::move(fresh).error();
      id = *fresh;
      registered.emplace(spec.style.get(), id);
    }
    maps.cells.insert_or_assign(CellKey{spec.row, spec.col}, id);
  }

  // The style also enters the cell formats, so that its font, fill, border and number format are
  // in the styles part even though only the differential format is referenced.
  for (size_t k = 0; k < options.conditional_formats.size(); ++k) {
    const ConditionalFormatSpec& spec = options.conditional_formats[k];
    if (!uses_dxf(spec)) continue;
    auto id = registry.register_style(spec.style);
    if (!id) return std::move(id).error();
    maps.dxfs[k] = registry.add_differential_format(spec.style);
  }
  return maps;
}

}  // namespace vemra
