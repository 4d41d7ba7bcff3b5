#include "writer/prepass_styles.hpp"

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
  return maps;
}

}  // namespace vemra
