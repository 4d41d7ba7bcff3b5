// Conversion of the entry dicts of cell_styles, data_validations and conditional_formats.
// An entry that does not convert is dropped and the reason noted: every parser returns nothing and
// leaves no Python exception set.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <optional>

#include "base/memory.hpp"
#include "model/option_specs.hpp"
#include "python/parse_warnings.hpp"

namespace vemra::py {

// The style keys of a dict (font, fill, border, alignment, number_format); other keys are noted.
std::optional<CellStyle> parse_cell_style(PyObject* dict, EntryNotes& notes);
std::optional<CellStyle> parse_cell_style(PyObject* dict);  // the notes dropped

// row, col and the style keys of the same dict.
std::optional<CellStyleSpec> parse_cell_style_spec(PyObject* entry);

std::optional<ValidationSpec> parse_validation_spec(PyObject* entry, EntryNotes& notes);
std::optional<ValidationSpec> parse_validation_spec(PyObject* entry);

std::optional<ConditionalFormatSpec> parse_conditional_format_spec(PyObject* entry, EntryNotes& notes);
std::optional<ConditionalFormatSpec> parse_conditional_format_spec(PyObject* entry);

// The converted entries of a sequence, in order; elements that are not dicts or do not convert
// are skipped and noted. False (with a Python exception set) only when the sequence itself cannot be read.
bool parse_cell_style_specs(PyObject* seq, MiVector<CellStyleSpec>& out, ParseWarnings& warnings);
bool parse_validation_specs(PyObject* seq, MiVector<ValidationSpec>& out, ParseWarnings& warnings);
bool parse_conditional_format_specs(PyObject* seq, MiVector<ConditionalFormatSpec>& out, ParseWarnings& warnings);

}  // namespace vemra::py
