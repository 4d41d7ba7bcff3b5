// Conversion of the entry dicts of the images option, reading the picture file when the entry names
// one. An entry that does not convert, or whose file cannot be read, is dropped without a message:
// the parser returns nothing and leaves no Python exception set.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <optional>
#include <string_view>

#include "model/image_spec.hpp"
#include "base/memory.hpp"

namespace vemra::py {

// The four anchor keys are required; then either path (the file's bytes, the extension from its name)
// or data with extension. Runs with the interpreter lock held, file read included.
std::optional<ImageSpec> parse_image_spec(PyObject* dict);

// The media extension of a picture path: the text after the last dot of its file name, lower-cased;
// "png" when the name has none (no file name, "..", no dot, or only a leading dot).
MiString image_extension_from_path(std::string_view path);

}  // namespace vemra::py
