// Conversion of the entry dicts of the images option, reading the picture file when the entry names
// one. An entry that does not convert, or whose file cannot be read, is dropped and the reason
// noted: the parser returns nothing and leaves no Python exception set. An entry whose extension
// names no picture format, whose bytes are no picture, or whose path is not a regular file is
// refused: the parser returns nothing with a ValueError set.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <optional>
#include <string_view>

#include "base/memory.hpp"
#include "model/image_spec.hpp"
#include "python/parse_warnings.hpp"

namespace vemra::py {

// from_col and from_row are required; to_col and to_row are both given (the picture is stretched
// over the cells) or both left out (the picture keeps its own size, read from its PNG, JPEG, GIF or
// BMP header, times the optional scale). Then either path (the file's bytes, the extension from its
// name) or data with extension. Runs with the interpreter lock held, file read included.
std::optional<ImageSpec> parse_image_spec(PyObject* dict, EntryNotes& notes);
std::optional<ImageSpec> parse_image_spec(PyObject* dict);  // the notes dropped

// The converted entries of a sequence, in order; the others are skipped and noted.
bool parse_image_specs(PyObject* seq, MiVector<ImageSpec>& out, ParseWarnings& warnings);

// The media extension of a picture path: the text after the last dot of its file name, lower-cased;
// "png" when the name has none (no file name, "..", no dot, or only a leading dot).
MiString image_extension_from_path(std::string_view path);

}  // namespace vemra::py
