// Zero-copy import of record batches from the Arrow C data interface and C stream interface.
#pragma once

#include "arrow/batch.hpp"
#include "arrow/c_abi.hpp"
#include "base/error.hpp"

namespace vemra::arrow {

// Imports one record batch from a struct array and its schema. Takes ownership of both: their
// contents are moved out (the caller's structures are left released) and each release callback
// runs exactly once, the schema's before returning, the array's when the last column using it
// goes away. Error messages are complete: "Failed to read Arrow data: {}".
Result<RecordBatch> import_record_batch(ArrowSchema* schema, ArrowArray* array);

// Reads a whole stream: its schema, then every batch until the end. Takes ownership of the
// stream and releases it before returning. Error messages are complete: "Cannot get schema
// from input stream. Error code: {}" or "Failed to read Arrow data: {}".
Result<BatchList> import_stream(ArrowArrayStream* stream);

}  // namespace vemra::arrow
