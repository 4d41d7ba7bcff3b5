// xl/styles.xml: the registry's number formats, fonts, fills, borders, cell formats and
// differential formats, serialised in the order SpreadsheetML requires.
#pragma once

#include "styles/registry.hpp"
#include "xml/buffer.hpp"

namespace vemra {

ByteBuffer write_styles_part(const StyleRegistry& registry);

}  // namespace vemra
