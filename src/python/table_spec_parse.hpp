// Conversion of the entry dicts of the tables option. An entry that does not convert is dropped
// without a message: the parser returns nothing and leaves no Python exception set.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <optional>

#include "model/table_spec.hpp"
#include "base/memory.hpp"

namespace vemra::py {

// name, start_row and start_col are required; end_row and end_col default to 0 (completed later by
// the pipeline), and so does any value that is not a non-negative int.
std::optional<TableSpec> parse_table_spec(PyObject* dict);

}  // namespace vemra::py
