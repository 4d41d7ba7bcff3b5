#include "workbook/deliver.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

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

// Writes to fd and closes it, whatever happens. `trim`: fd is a regular file written over from its
// start, cut to the data's size after it.
Result<void> write_and_close(int fd, const ByteBuffer& data, bool trim = false) {
  bool short_write = false;
  int code = write_all(fd, data, short_write);
  if (code == 0 && !short_write && trim && ::ftruncate(fd, static_cast<off_t>(data.size())) != 0) code = errno;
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

namespace {

// The name a write to `path` goes to: `path` itself, or, when it is a symbolic link, the name the
// chain of links ends in (followed as open() follows them), so that writing through a link
// replaces the file it points to and leaves the link in place. A dangling link gives the name the
// file will be created as.
constexpr int MAX_LINKS_FOLLOWED = 40;

Result<std::string> follow_links(std::string path) {
  for (int followed = 0;; ++followed) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    if (followed == MAX_LINKS_FOLLOWED) return os_error(ELOOP);
    std::string target(static_cast<size_t>(std::max<off_t>(st.st_size, 64)), '\0');
    for (;;) {
      const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
      if (n < 0) return os_error(errno);
      if (static_cast<size_t>(n) < target.size()) {
        target.resize(static_cast<size_t>(n));
        break;
      }
      target.resize(target.size() * 2);
    }
    if (target.empty() || target[0] != '/') {
      const size_t slash = path.rfind('/');
      target.insert(0, slash == std::string::npos ? std::string() : path.substr(0, slash + 1));
    }
    path = std::move(target);
  }
}

// The file the archive goes to: a new temporary file beside the target, open for reading too (a
// member's data may have to move), or the target itself when it exists and is not a regular file or
// a directory (a device, a FIFO, a socket): replacing such a target by a rename would remove the
// device node. The target's name is the file system's: the directory must exist. A temporary file
// that will replace a file gets that file's permissions (and its owner and group where the process
// may give them): it is never readable by more users than the old file was. When the directory
// does not let the process create a file but the existing target lets it write, the target itself
// is written over (without the temporary file's guarantee that a failed write leaves it whole).
struct OpenedTarget {
  int fd = -1;
  std::string temp;       // empty when the target itself is open
  std::string path;       // the name the temporary file is renamed to, symbolic links followed
  bool replaces = false;  // the temporary file will be renamed over an existing file
  bool trim = false;      // the target is a regular file written over in place: cut to its new size
};

void take_owner_of(int fd, const struct stat& old) {
  // Failures leave the process's own user and group, as for a new file.
  if (old.st_uid != ::geteuid() && ::fchown(fd, old.st_uid, old.st_gid) == 0) return;
  if (old.st_gid != ::getegid()) (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
}

Result<OpenedTarget> open_target(const std::string& path) {
  if (path.find('\0') != std::string::npos) {
    return WriterError::io("file name contained an unexpected NUL byte");
  }
  struct stat st;
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    const int fd = open_retrying(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return os_error(errno);
    return OpenedTarget{fd, {}, path, false};
  }
  auto followed = follow_links(path);
  if (!followed) return std::move(followed).error();
  OpenedTarget t;
  t.path = std::move(*followed);
  t.replaces = exists && S_ISREG(st.st_mode);
  // Created no more open than the old file (the umask may take more away), given its exact
  // permissions once open.
  const mode_t mode = t.replaces ? (st.st_mode & 0777) : 0666;
  for (int attempt = 0; attempt < 100 && t.fd < 0; ++attempt) {
    t.temp = temporary_name(t.path);
    t.fd = open_retrying(t.temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (t.fd < 0 && errno != EEXIST) break;
  }
  if (t.fd < 0) {
    const int code = errno;
    if (t.replaces && (code == EACCES || code == EPERM)) {
      const int fd = open_retrying(t.path.c_str(), O_WRONLY | O_CLOEXEC, 0);
      if (fd >= 0) return OpenedTarget{fd, {}, t.path, false, true};
    }
    return os_error(code);
  }
  if (t.replaces) {
    take_owner_of(t.fd, st);
    (void)::fchmod(t.fd, st.st_mode & 0777);
  }
  return t;
}

// Freeing a large file takes the file system tens of milliseconds (its cached pages and its blocks),
// and a rename that removes the last name of the file it replaces does that before it returns. The
// file being replaced is therefore held open across the rename, when it is large and has no other
// name, so that the rename only unlinks it; the held descriptor is closed afterwards by a thread of
// its own, which is where the file is freed.
constexpr off_t HOLD_REPLACED_BYTES = off_t{8} << 20;

// Descriptors waiting for their closing thread. A process forked meanwhile closes its copies at once
// (pthread_atfork), so that a long-lived child does not keep a removed file's space allocated.
constexpr int LATE_CLOSE_SLOTS = 4;
std::atomic<int> late_close[LATE_CLOSE_SLOTS] = {-1, -1, -1, -1};

void close_late_in_child() {
  for (auto& slot : late_close) {
    const int fd = slot.exchange(-1);
    if (fd >= 0) ::close(fd);
  }
}

// The file `path` names, open for reading, when freeing it is worth taking out of the rename; -1
// otherwise (a symbolic link: the rename replaces the link, not the file).
int hold_replaced_file(const std::string& path) {
  const int fd = open_retrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
      static_cast<off_t>(st.st_blocks) * 512 < HOLD_REPLACED_BYTES) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void close_later(int fd) {
  static std::once_flag registered;
  std::call_once(registered, [] { ::pthread_atfork(nullptr, nullptr, close_late_in_child); });
  for (auto& slot : late_close) {
    int empty = -1;
    if (!slot.compare_exchange_strong(empty, fd)) continue;
    try {
      std::thread([&slot] {
        const int held = slot.exchange(-1);
        if (held >= 0) ::close(held);
      }).detach();
    } catch (const std::system_error&) {
      const int held = slot.exchange(-1);
      if (held >= 0) ::close(held);
    }
    return;
  }
  ::close(fd);  // every slot taken: freed here after all
}

// Moves the temporary file over the target, or removes it when that fails. `replaces`: the target
// exists and is a regular file.
Result<void> rename_into_place(const std::string& temp, const std::string& path, bool replaces) {
  const int held = replaces ? hold_replaced_file(path) : -1;
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int code = errno;
    ::unlink(temp.c_str());
    if (held >= 0) ::close(held);
    return os_error(code);
  }
  if (held >= 0) close_later(held);
  return {};
}

}  // namespace

Result<void> write_file(std::string_view path, const ByteBuffer& data) {
  std::string cpath(path);
  auto target = open_target(cpath);
  if (!target) return std::move(target).error();
  if (auto written = write_and_close(target->fd, data, target->trim); !written) {
    if (!target->temp.empty()) ::unlink(target->temp.c_str());
    return written;
  }
  if (target->temp.empty()) return {};
  return rename_into_place(target->temp, target->path, target->replaces);
}

FileArchiveOutput::~FileArchiveOutput() { discard(); }

void FileArchiveOutput::discard() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    temp_.clear();
  }
}

Result<void> FileArchiveOutput::open() {
  opened_ = true;
  auto target = open_target(path_);
  if (!target) return std::move(target).error();
  fd_ = target->fd;
  temp_ = std::move(target->temp);
  target_ = std::move(target->path);
  in_place_ = temp_.empty();
  trim_ = target->trim;
  replaces_ = target->replaces;
  start_writeback_ = target->replaces;
  return {};
}

// A rename over an existing file makes some file systems (ext4) write out the whole new file
// before the rename returns, so that a crash cannot leave an empty file in place of the old one.
// Starting the write-out of each block of the archive as soon as it is written spreads that work
// over the writing, beside the compression, instead of leaving it all for the end of the call.
void FileArchiveOutput::start_writeback() {
#if defined(__linux__)
  // (A member's data moved down may leave the end below what was written back.)
  if (!start_writeback_ || size_ < written_back_ + WRITEBACK_STEP) return;
  if (::sync_file_range(fd_, static_cast<off_t>(written_back_), static_cast<off_t>(size_ - written_back_),
                        SYNC_FILE_RANGE_WRITE) != 0) {
    start_writeback_ = false;  // only a head start: the rename still does what is left
    return;
  }
  written_back_ = size_;
#endif
}

Result<void> FileArchiveOutput::write_at(uint64_t offset, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd_, data, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (n == 0) return WriterError::io("failed to write whole buffer");
    data += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return {};
}

Result<void> FileArchiveOutput::append(ByteBuffer bytes) {
  if (!opened_) {
    if (auto ok = open(); !ok) return ok;
  }
  if (fd_ < 0) return WriterError::io("the file is not open");
  if (in_place_) return held_.append(std::move(bytes));
  if (auto ok = write_at(size_, bytes.data(), bytes.size()); !ok) return ok;
  size_ += bytes.size();
  start_writeback();
  return {};
}

// Moves the bytes from `from` to the end so that they start at `to`.
Result<void> FileArchiveOutput::move_tail(uint64_t from, uint64_t to) {
  const uint64_t length = size_ - from;
  constexpr size_t BLOCK = size_t{8} << 20;
  ByteBuffer block(static_cast<size_t>(std::min<uint64_t>(length, BLOCK)));
  // Back to front when the bytes move up, front to back when they move down.
  for (uint64_t done = 0; done < length;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(length - done, BLOCK));
    const uint64_t at = to > from ? length - done - n : done;
    ssize_t got;
    do {
      got = ::pread(fd_, block.data(), n, static_cast<off_t>(from + at));
    } while (got < 0 && errno == EINTR);
    if (got < 0) return os_error(errno);
    if (static_cast<size_t>(got) != n) return WriterError::io("failed to read back the archive");
    if (auto ok = write_at(to + at, block.data(), n); !ok) return ok;
    done += n;
  }
  if (to < from && ::ftruncate(fd_, static_cast<off_t>(to + length)) != 0) return os_error(errno);
  size_ = to + length;
  return {};
}

Result<void> FileArchiveOutput::replace(uint64_t offset, size_t old_size, ByteBuffer bytes) {
  if (fd_ < 0) return WriterError::io("the file is not open");
  if (in_place_) return held_.replace(offset, old_size, std::move(bytes));
  if (bytes.size() != old_size) {
    if (auto ok = move_tail(offset + old_size, offset + bytes.size()); !ok) return ok;
  }
  return write_at(offset, bytes.data(), bytes.size());
}

Result<void> FileArchiveOutput::commit() {
  if (!opened_) {
    if (auto ok = open(); !ok) return ok;
  }
  if (fd_ < 0) return WriterError::io("the file is not open");
  if (in_place_) {
    ByteBuffer data = held_.take();
    const int fd = std::exchange(fd_, -1);
    return write_and_close(fd, data, trim_);
  }
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0 && errno != EINTR) {
    const int code = errno;
    discard();
    return os_error(code);
  }
  const std::string temp = std::exchange(temp_, std::string());
  return rename_into_place(temp, target_, replaces_);
}

}  // namespace vemra
