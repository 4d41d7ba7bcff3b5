// xl/styles.xml: the registry's number formats, fonts, fills, borders, cell formats and
// differential formats, serialised in the order SpreadsheetML requires.
#pragma once

#include "base/buffer.hpp"
#include "model/style_registry.hpp"

namespace vemra {

ByteBuffer write_styles_part(const StyleRegistry& registry);

}  // namespace vemra
