// Writing a finished archive to its file.
#pragma once

#include <string_view>

#include "base/error.hpp"
#include "base/buffer.hpp"

namespace vemra {

// Creates or truncates `path` (mode 0666 before the umask) and writes all of `data`.
// The path is the file-system encoding of the caller's file name.
Result<void> write_file(std::string_view path, const ByteBuffer& data);

}  // namespace vemra
