#include "workbook/deliver.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace vemra {
namespace {

// The operating system's text for an error code, as "Description (os error N)".
WriterError os_error(int code) {
  char buf[256];
  const char* text = strerror_r(code, buf, sizeof buf);
  return WriterError::io(std::string(text) + " (os error " + std::to_string(code) + ")");
}

}  // namespace

Result<void> write_file(std::string_view path, const ByteBuffer& data) {
  if (path.find('\0') != std::string_view::npos) {
    return WriterError::io("file name contained an unexpected NUL byte");
  }
  std::string cpath(path);
  int fd;
  do {
    fd = ::open(cpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return os_error(errno);

  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      int code = errno;
      ::close(fd);
      return os_error(code);
    }
    if (n == 0) {
      ::close(fd);
      return WriterError::io("failed to write whole buffer");
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::close(fd) != 0 && errno != EINTR) return os_error(errno);
  return {};
}

}  // namespace vemra
