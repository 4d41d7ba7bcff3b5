// Writing a finished archive to its file, and what the caller is told about it.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/buffer.hpp"
#include "base/xml_text.hpp"

namespace vemra {

// What a write changed in the data on its way into the workbook, for the caller to hear about.
struct WriteNotes {
  // Cells whose text was cut to the cell limit, and the sheet and cell of the first one.
  uint64_t cut_cells = 0;
  std::string first_cut_sheet;
  std::string first_cut_cell;

  // The cuts of one sheet; sheets are added in workbook order.
  void add_cuts(std::string_view sheet, const TextCuts& cuts) {
    if (cuts.cells == 0) return;
    if (cut_cells == 0) {
      first_cut_sheet = sheet;
      first_cut_cell = cuts.first.view();
    }
    cut_cells += cuts.cells;
  }
};

// A finished archive and the notes of its write.
struct BuiltWorkbook {
  ByteBuffer archive;
  WriteNotes notes;
};

// Creates or truncates `path` (mode 0666 before the umask) and writes all of `data`.
// The path is the file-system encoding of the caller's file name.
Result<void> write_file(std::string_view path, const ByteBuffer& data);

}  // namespace vemra
