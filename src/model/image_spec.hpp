// One picture of a sheet: its file's bytes, stored unchanged, and its anchor.
#pragma once

#include <cstdint>
#include <memory>

#include "base/buffer.hpp"
#include "base/memory.hpp"

namespace vemra {

struct ImageSpec {
  // Shared so that sheet options stay copyable; never changed once read.
  std::shared_ptr<const ByteBuffer> data;
  MiString extension;  // without the dot
  // Zero-based anchor cells: from the top-left corner of (from_row, from_col) to that of (to_row, to_col).
  uint64_t from_col = 0;
  uint64_t from_row = 0;
  uint64_t to_col = 0;
  uint64_t to_row = 0;
};

}  // namespace vemra
