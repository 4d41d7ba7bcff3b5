// One pipeline for every call: a workbook request is a list of sheets, each with the rows it renders
// (Arrow record batches, or the typed columns of the dict-based interface) and its options. It
// validates everything, runs the style and shared-string prepasses, renders and compresses the
// worksheets, adds the other parts in the request's member order and builds the archive.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "arrow/batch.hpp"
#include "base/buffer.hpp"
#include "base/cancel.hpp"
#include "base/error.hpp"
#include "base/xml_text.hpp"
#include "model/sheet_options.hpp"
#include "parts/legacy_worksheet.hpp"
#include "zip/zip.hpp"

namespace vemra {

// Rows of an Arrow sheet: at least one batch, all with the first batch's schema.
struct ArrowRows {
  const arrow::BatchList& batches;
};

// Rows of a dict-based sheet. Such sheets use the default style table, share no strings and take
// only the charts of their options.
struct DictRows {
  const LegacySheet& sheet;
};

struct SheetRequest {
  std::string_view name;
  std::variant<ArrowRows, DictRows> rows;
  const SheetOptions& options;
};

// Where each sheet's other parts go among the members that follow the package parts and the
// shared strings. Readers accept any order; each calling form keeps the order it has always written.
enum class MemberOrder {
  // Per sheet: worksheet, relationships, tables, drawing, drawing relationships, charts, media.
  EachSheetWithItsParts,
  // Every worksheet, then per sheet the parts of EachSheetWithItsParts.
  WorksheetsFirst,
  // One sheet: worksheet, drawing, drawing relationships, charts, tables, media, relationships.
  RelationshipsLast,
};

// What a write changed in the data on its way into the workbook, for the caller to hear about.
struct WriteNotes {
  // Cells of one kind, and the sheet and cell of the first one.
  struct Cells {
    uint64_t count = 0;
    std::string first_sheet;
    std::string first_cell;

    void add(std::string_view sheet, const NotedCells& cells) {
      if (cells.cells == 0) return;
      if (count == 0) {
        first_sheet = sheet;
        first_cell = cells.first.view();
      }
      count += cells.cells;
    }
  };
  Cells cut_text;  // text cut to the cell limit
  Cells infinite;  // infinite numbers written as empty cells

  // The notes of one sheet; sheets are added in workbook order.
  void add(std::string_view sheet, const CellNotes& cell_notes) {
    cut_text.add(sheet, cell_notes.cut_text);
    infinite.add(sheet, cell_notes.infinite);
  }
};

// The sheets of one request are all Arrow sheets or all dict-based sheets.
struct WorkbookRequest {
  std::span<const SheetRequest> sheets;
  // Worksheets are rendered on a cached pool of this size when it is 2 or more and there are at
  // least two sheets; otherwise one after another on the calling thread's arena.
  unsigned num_threads = 0;
  MemberOrder order = MemberOrder::EachSheetWithItsParts;
  // Time the stages and print the report to standard error.
  bool profile = false;
  // Asked between sheets, row blocks and members; a stop ends the call with an interrupted error.
  const Cancellation* cancel = nullptr;
};

// Writes the complete archive to `output`, front to back, while the worksheets render; returns what
// the write changed in the data. Nothing is written before the request and its data have passed
// every check that can be made in advance; on a failure the output holds an incomplete archive,
// for the caller to discard. Runs without the interpreter lock.
Result<WriteNotes> build_workbook(const WorkbookRequest& request, zip::ArchiveOutput& output);

}  // namespace vemra
