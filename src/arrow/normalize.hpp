// Rewrites the column types the worksheet writer does not read directly into plain ones.
#pragma once

#include "arrow/batch.hpp"
#include "base/error.hpp"

namespace vemra::arrow {

// True when some column of some batch is Dictionary, Utf8View or BinaryView.
bool needs_normalization(const BatchList& batches);

// Dictionary columns become their value type (by gathering), Utf8View becomes Utf8 and
// BinaryView becomes Binary, their views read in place (Column::views) once each is checked; a
// dictionary of Utf8View (or BinaryView) values gives Utf8 (Binary) over the gathered views. When
// the bytes of one gathered string column do not fit int32 offsets it becomes LargeUtf8 (or
// LargeBinary) instead. Only the affected columns are rebuilt; the others are shared and keep their
// fields. When nothing needs it the list is left as it is (same schemas).
// On failure the list is left unchanged and the error carries the complete message:
// "Failed to normalize column '{}' ({} -> {}): {}" or
// "Failed to rebuild batch after column normalization: {}".
Result<void> normalize_batches(BatchList& batches);

// A batch of no rows with the schema's columns, their types already normalised: what a table with
// columns and no rows is written from.
RecordBatch empty_batch(const Schema& schema);

}  // namespace vemra::arrow
