// Conversion of the entry dicts of the charts option. An entry that does not convert is dropped and
// the reason noted: the parsers return nothing and leave no Python exception set.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <optional>

#include "base/memory.hpp"
#include "model/chart_spec.hpp"
#include "python/parse_warnings.hpp"

namespace vemra::py {

std::optional<ChartSpec> parse_chart_spec(PyObject* dict, EntryNotes& notes);
std::optional<ChartSpec> parse_chart_spec(PyObject* dict);  // the notes dropped

// The converted entries of a sequence, in order; elements that are not dicts or do not convert
// are skipped and noted. False (with a Python exception set) only when the sequence itself cannot be read.
bool parse_chart_specs(PyObject* seq, MiVector<ChartSpec>& out, ParseWarnings& warnings);

}  // namespace vemra::py
