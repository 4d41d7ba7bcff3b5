#include "workbook/deliver.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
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

int open_retrying(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Writes all of data to fd; 0 or the error code.
int write_all(int fd, const ByteBuffer& data, bool& short_write) {
  const char* p = data.data();
  size_t left = data.size();
  short_write = false;
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) {
      short_write = true;
      return 0;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return 0;
}

// Writes to fd and closes it, whatever happens.
Result<void> write_and_close(int fd, const ByteBuffer& data) {
  bool short_write = false;
  const int code = write_all(fd, data, short_write);
  if (code != 0) {
    ::close(fd);
    return os_error(code);
  }
  if (short_write) {
    ::close(fd);
    return WriterError::io("failed to write whole buffer");
  }
  if (::close(fd) != 0 && errno != EINTR) return os_error(errno);
  return {};
}

// A name in the target's directory that no other file has yet, short so that it fits wherever
// the target's name fits: ".vemra-{pid}-{counter}-{clock}.tmp".
std::string temporary_name(const std::string& path) {
  static std::atomic<uint64_t> counter{0};
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const uint64_t tick = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  return dir + ".vemra-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + "-" +
         std::to_string(tick % 1000000007) + ".tmp";
}

}  // namespace

Result<void> write_file(std::string_view path, const ByteBuffer& data) {
  if (path.find('\0') != std::string_view::npos) {
    return WriterError::io("file name contained an unexpected NUL byte");
  }
  std::string cpath(path);

  // A target that exists and is not a regular file or a directory (a device, a FIFO, a socket) is
  // written in place: replacing it by a rename would remove the device node.
  struct stat st;
  if (::stat(cpath.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    const int fd = open_retrying(cpath.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return os_error(errno);
    return write_and_close(fd, data);
  }

  // Otherwise the archive goes to a new file beside the target, which is renamed over it only
  // once complete: a failure (a full disk) leaves the old file as it was and no partial file.
  // The target's name is the file system's: the directory must exist and be writable, as before.
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = temporary_name(cpath);
    fd = open_retrying(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return os_error(errno);
  if (auto written = write_and_close(fd, data); !written) {
    ::unlink(temp.c_str());
    return written;
  }
  if (::rename(temp.c_str(), cpath.c_str()) != 0) {
    const int code = errno;
    ::unlink(temp.c_str());
    return os_error(code);
  }
  return {};
}

}  // namespace vemra
