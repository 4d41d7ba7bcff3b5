// Conversion of the entry dicts of the tables option. An entry that does not convert is dropped
// and the reason noted: the parser returns nothing and leaves no Python exception set.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <optional>

#include "base/memory.hpp"
#include "model/table_spec.hpp"
#include "python/parse_warnings.hpp"

namespace vemra::py {

// name, start_row and start_col are required; end_row and end_col default to 0 (completed later by
// the pipeline), and so does any value that is not a non-negative int.
std::optional<TableSpec> parse_table_spec(PyObject* dict, EntryNotes& notes);
std::optional<TableSpec> parse_table_spec(PyObject* dict);  // the notes dropped

// The converted entries of a sequence, in order; the others are skipped and noted.
bool parse_table_specs(PyObject* seq, MiVector<TableSpec>& out, ParseWarnings& warnings);

}  // namespace vemra::py
