// _vemra_testing: reaches core routines that the public functions only use indirectly.
#include "python/testing_hooks.hpp"

namespace {

// Entries that take keywords are stored in the PyCFunction slot through a cast to void(*)();
// METH_KEYWORDS makes CPython call them with the kwargs dict as a third argument. Each docstring
// starts with "name(args)\n--\n\n", the form CPython reads as the function's text signature for
// inspect and help, with the text after the blank line kept as the docstring. The all-null entry
// at the end is the sentinel that marks the end of the table.
PyMethodDef testing_methods[] = {
    {"zip_archive", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(vemra::testing::zip_archive)),
     METH_VARARGS | METH_KEYWORDS,
     "zip_archive(members, path=None, precompress=False, streamed=None)\n--\n\nBuild a ZIP archive from (name, data, level) members."},
    {"describe_arrow", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(vemra::testing::describe_arrow)),
     METH_VARARGS | METH_KEYWORDS,
     "describe_arrow(data)\n--\n\nImport and normalise Arrow data; describe the batches."},
    {"arrow_buffer_addresses", vemra::testing::arrow_buffer_addresses, METH_VARARGS,
     "arrow_buffer_addresses(data)\n--\n\nImport Arrow data; the (values, data) buffer addresses of every column."},
    {"thread_pool_count", vemra::testing::thread_pool_count, METH_NOARGS,
     "thread_pool_count()\n--\n\nNumber of sized worker pools created so far."},
    {"table_part", vemra::testing::table_part, METH_VARARGS,
     "table_part(entry, number, column_names)\n--\n\nParse a tables entry and write its table part; None when "
     "dropped."},
    {"image_spec", vemra::testing::image_spec, METH_VARARGS,
     "image_spec(entry)\n--\n\nParse an images entry: (extension, data, anchor) or None when dropped."},
    {"drawing_part", vemra::testing::drawing_part, METH_VARARGS,
     "drawing_part(chart_anchors, images)\n--\n\nWrite a drawing part for chart anchors and images entries."},
    {"drawing_rels", vemra::testing::drawing_rels, METH_VARARGS,
     "drawing_rels(chart_count, images, first_chart, first_image)\n--\n\nWrite a drawing relationships part."},
    {"chart_part", vemra::testing::chart_part, METH_VARARGS,
     "chart_part(entry, sheet_name, header_row=1, column_names=())\n--\n\n"
     "Parse a charts entry and write its chart part; None when dropped."},
    {"package_part", vemra::testing::package_part, METH_VARARGS,
     "package_part(name, sheets, shared_strings=False)\n--\n\nWrite one fixed package part for sheet descriptions."},
    {"sheet_rels", vemra::testing::sheet_rels, METH_VARARGS,
     "sheet_rels(urls, table_numbers, drawing_number)\n--\n\nWrite a worksheet relationships part."},
    {nullptr, nullptr, 0, nullptr}};

// The -1 size means the module asks for no per-module state block. The four null slots leave out
// slots, traverse, clear and free, which a module without state has no use for.
PyModuleDef testing_module = {PyModuleDef_HEAD_INIT,
                              "_vemra_testing",
                              "Internal hooks for vemra's tests.",
                              -1,
                              testing_methods,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr};

}  // namespace

// The name after PyInit_ has to be the module name "_vemra_testing", which is where the double
// underscore comes from. Importing the extension calls this function, and it returns the new
// module, or null with an exception set.
PyMODINIT_FUNC PyInit__vemra_testing() { return PyModule_Create(&testing_module); }
