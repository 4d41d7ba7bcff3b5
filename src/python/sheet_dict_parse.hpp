// One sheet of a multi-sheet call, given as a dict with the keys data, name and the option keys.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string>

#include "model/sheet_options.hpp"
#include "python/arrow_import.hpp"
#include "python/parse_warnings.hpp"

namespace vemra::py {

struct ParsedSheet {
  std::string name;
  arrow::BatchList* batches = nullptr;  // owned by the call's BatchHolder
  SheetOptions options;
};

// The two functions convert some keys differently: the file variant requires a name and ignores
// scalar options that do not convert; the in-memory variant names unnamed sheets "Sheet{n}" and
// fails on them.
enum class SheetDictForm { File, Memory };

// Imports the sheet's data into `holder` (reserve room for every sheet first: the holder's lists
// must not move) and converts the options; what is left out (unknown keys, values of the wrong
// kind, entries that do not convert) goes to `warnings`. False with a Python exception set on failure.
bool parse_sheet_dict(const char* fn, PyObject* dict, size_t position, SheetDictForm form, BatchHolder& holder,
                      ParsedSheet& out, ParseWarnings& warnings);

}  // namespace vemra::py
