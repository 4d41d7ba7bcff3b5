// The worksheet part.
#pragma once

#include "xml/buffer.hpp"

namespace vemra {

// A worksheet without columns: the dimension A1 and an empty sheetData.
ByteBuffer write_empty_worksheet();

}  // namespace vemra
