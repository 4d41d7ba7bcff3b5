// Conversion of the entry dicts of the charts option. An entry that does not convert is dropped
// without a message: the parsers return nothing and leave no Python exception set.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <optional>

#include "model/chart_spec.hpp"
#include "base/memory.hpp"

namespace vemra::py {

std::optional<ChartSpec> parse_chart_spec(PyObject* dict);

// The converted entries of a sequence, in order; elements that are not dicts or do not convert
// are skipped. False (with a Python exception set) only when the sequence itself cannot be read.
bool parse_chart_specs(PyObject* seq, MiVector<ChartSpec>& out);

}  // namespace vemra::py
