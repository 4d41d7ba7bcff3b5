#include "python/image_spec_parse.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "python/binding.hpp"
#include "python/py_ref.hpp"
#include "base/buffer.hpp"
#include "base/unicode.hpp"

namespace vemra::py {
namespace {

using namespace std::string_view_literals;

// A strong reference to the value under key, or none when the key is absent. Strong because
// converting one value may run Python code (__index__) that changes the dict.
PyRef entry_value(PyObject* dict, const char* key) { return PyRef::borrow(PyDict_GetItemString(dict, key)); }

std::optional<uint64_t> read_anchor(PyObject* dict, const char* key) {
  PyRef v = entry_value(dict, key);
  if (!v) return std::nullopt;
  return read_uint(v.get(), UINT64_MAX);
}

std::shared_ptr<const ByteBuffer> share(ByteBuffer&& bytes) {
  return std::allocate_shared<ByteBuffer>(mi_stl_allocator<ByteBuffer>{}, std::move(bytes));
}

// The whole file, or nothing when it cannot be opened or read (a directory included).
std::optional<ByteBuffer> read_file(const std::string& path) {
  if (path.find('\0') != std::string::npos) return std::nullopt;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  ByteBuffer out;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  // Read until end of file rather than trusting the size: the file may change, or not be regular.
  for (;;) {
    constexpr size_t CHUNK = 64 * 1024;
    char* dst = out.ensure(CHUNK);
    const ssize_t n = ::read(fd, dst, CHUNK);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.commit(static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

// bytes and bytearray are copied as they are; any other sequence (never a str) must hold ints
// from 0 to 255.
std::optional<ByteBuffer> read_data(PyObject* o) {
  if (PyBytes_Check(o)) {
    return ByteBuffer::from({PyBytes_AS_STRING(o), static_cast<size_t>(PyBytes_GET_SIZE(o))});
  }
  if (PyByteArray_Check(o)) {
    return ByteBuffer::from({PyByteArray_AS_STRING(o), static_cast<size_t>(PyByteArray_GET_SIZE(o))});
  }
  if (PyUnicode_Check(o) || !PySequence_Check(o)) return std::nullopt;
  PyRef items(PySequence_Tuple(o));
  if (!items) {
    PyErr_Clear();
    return std::nullopt;
  }
  const Py_ssize_t n = PyTuple_GET_SIZE(items.get());
  ByteBuffer out(static_cast<size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    auto byte = read_uint(PyTuple_GET_ITEM(items.get(), i), 255);
    if (!byte) return std::nullopt;
    out.push_back(static_cast<char>(*byte));
  }
  return out;
}

bool read_from_path(PyObject* path_obj, ImageSpec& spec) {
  auto text = read_str(path_obj);
  if (!text) return false;
  std::string path;
  if (!convert_path({"images", "path"}, path_obj, path)) {
    PyErr_Clear();
    return false;
  }
  auto bytes = read_file(path);
  if (!bytes) return false;
  spec.data = share(std::move(*bytes));
  spec.extension = image_extension_from_path(*text);
  return true;
}

bool read_from_data(PyObject* dict, PyObject* data_obj, ImageSpec& spec) {
  auto bytes = read_data(data_obj);
  if (!bytes) return false;
  PyRef ext = entry_value(dict, "extension");
  if (!ext) return false;
  auto ext_text = read_str(ext.get());
  if (!ext_text) return false;
  spec.data = share(std::move(*bytes));
  spec.extension = to_mi_string(*ext_text);
  return true;
}

}  // namespace

MiString image_extension_from_path(std::string_view path) {
  // The last component, ignoring empty and "." components (so "dir/" names dir).
  std::string_view name;
  size_t at = 0;
  while (at <= path.size()) {
    size_t slash = path.find('/', at);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(at, slash - at);
    if (!part.empty() && part != "."sv) name = part;
    at = slash + 1;
  }
  std::string_view ext = "png"sv;
  if (!name.empty() && name != ".."sv) {
    const size_t dot = name.rfind('.');
    if (dot != std::string_view::npos && dot != 0) ext = name.substr(dot + 1);
  }
  return unicode::to_lower(ext);
}

std::optional<ImageSpec> parse_image_spec(PyObject* dict) {
  if (dict == nullptr || !PyDict_Check(dict)) return std::nullopt;
  ImageSpec spec;
  auto from_col = read_anchor(dict, "from_col");
  if (!from_col) return std::nullopt;
  auto from_row = read_anchor(dict, "from_row");
  if (!from_row) return std::nullopt;
  auto to_col = read_anchor(dict, "to_col");
  if (!to_col) return std::nullopt;
  auto to_row = read_anchor(dict, "to_row");
  if (!to_row) return std::nullopt;
  spec.from_col = *from_col;
  spec.from_row = *from_row;
  spec.to_col = *to_col;
  spec.to_row = *to_row;

  // path wins over data; data is not even looked at then.
  if (PyRef path = entry_value(dict, "path")) {
    if (!read_from_path(path.get(), spec)) return std::nullopt;
  } else if (PyRef data = entry_value(dict, "data")) {
    if (!read_from_data(dict, data.get(), spec)) return std::nullopt;
  } else {
    return std::nullopt;
  }
  return spec;
}

}  // namespace vemra::py
