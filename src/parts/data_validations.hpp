// The dataValidations element of a worksheet.
#pragma once

#include <span>

#include "model/option_specs.hpp"
#include "base/buffer.hpp"

namespace vemra {

// Appends the dataValidations element with one dataValidation per entry, in list order; appends
// nothing for no entry.
void write_data_validations(ByteBuffer& out, std::span<const ValidationSpec> validations);

}  // namespace vemra
