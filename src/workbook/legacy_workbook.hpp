// Workbooks of the dict-based interface: sheets of typed values, the default style table, no shared
// strings; charts on the one-sheet form only.
#pragma once

#include <span>

#include "model/chart_spec.hpp"
#include "base/error.hpp"
#include "base/buffer.hpp"
#include "parts/legacy_worksheet.hpp"

namespace vemra {

// Name at most 31 code points without []':*?/\ (empty names and "History" are let through), and
// every column as long as the first.
Result<void> validate_legacy_sheet(const LegacySheet& sheet);

// One sheet with its charts. Members: the seven package parts, the worksheet, then with charts the
// drawing, its relationships, the charts and last the worksheet's relationships.
Result<ByteBuffer> build_legacy_sheet_workbook(const LegacySheet& sheet, std::span<const ChartSpec> charts);

// Several sheets, without charts. Members: the seven package parts, then the worksheets in sheet
// order. With two or more sheets and num_threads of 2 or more the worksheets are generated on the
// cached pool of that size.
Result<ByteBuffer> build_legacy_sheets_workbook(std::span<const LegacySheet> sheets, unsigned num_threads);

}  // namespace vemra
