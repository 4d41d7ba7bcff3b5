// Every check of a workbook request, made before anything is generated: sheet names, sizes, option
// coordinates, tables and drawing objects. Part writers rely on what passes here.
#pragma once

#include "base/error.hpp"
#include "workbook/pipeline.hpp"

namespace vemra {

Result<void> validate_request(const WorkbookRequest& request);

}  // namespace vemra
