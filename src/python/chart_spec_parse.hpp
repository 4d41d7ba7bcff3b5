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

}  // namespace vemra::py
