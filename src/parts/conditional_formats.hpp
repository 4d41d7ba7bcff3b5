// The conditionalFormatting elements of a worksheet: one element with one rule per entry.
#pragma once

#include <span>

#include "base/buffer.hpp"
#include "model/option_specs.hpp"
#include "model/style_registry.hpp"

namespace vemra {

// Appends one conditionalFormatting element per entry, in list order; cell-value and top-N rules
// reference the differential format `dxfs` holds for their position. Appends nothing for no entry.
void write_conditional_formats(ByteBuffer& out, std::span<const ConditionalFormatSpec> formats, const DxfMap& dxfs);

}  // namespace vemra
