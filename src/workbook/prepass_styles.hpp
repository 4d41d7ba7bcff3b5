// Registers a sheet's number formats, cell styles and conditional-format styles in the workbook's
// style registry, giving the sheet its lookups from columns and cells to cell-format ids.
#pragma once

#include <span>
#include <string_view>

#include "model/style_registry.hpp"
#include "base/error.hpp"
#include "model/sheet_options.hpp"

namespace vemra {

Result<SheetStyleMaps> prepass_styles(StyleRegistry& registry, const SheetOptions& options,
                                      std::span<const std::string_view> column_names);

}  // namespace vemra
