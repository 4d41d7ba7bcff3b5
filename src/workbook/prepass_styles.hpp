// Registers a sheet's number formats, cell styles and conditional-format styles in the workbook's
// style registry, giving the sheet its lookups from columns and cells to cell-format ids.
#pragma once

#include <span>
#include <string_view>

#include "base/error.hpp"
#include "model/sheet_options.hpp"
#include "model/style_registry.hpp"

namespace vemra {

Result<SheetStyleMaps> prepass_styles(StyleRegistry& registry, const SheetOptions& options,
                                      std::span<const std::string_view> column_names);

// A workbook holds at most 64,000 distinct cell formats; more is an InvalidValue error that names
// the count and the limit.
Result<void> check_cell_format_count(const StyleRegistry& registry);

}  // namespace vemra
