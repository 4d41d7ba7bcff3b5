// Writing a finished archive to its file, and what the caller is told about it.
#pragma once

#include <string>
#include <string_view>

#include "base/buffer.hpp"
#include "base/error.hpp"

namespace vemra {

// Writes all of `data` to `path` (a new file gets mode 0666 before the umask): into a temporary
// file in the same directory that is renamed over `path` once complete, so that on any failure
// the old file is untouched and no temporary file is left. An existing target that is not a
// regular file (a device, a FIFO) is written in place. The path is the file-system encoding of the
// caller's file name.
Result<void> write_file(std::string_view path, const ByteBuffer& data);

}  // namespace vemra
