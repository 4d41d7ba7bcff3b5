// Writing a finished archive to its file, and what the caller is told about it.
#pragma once

#include <string>
#include <string_view>

#include "base/buffer.hpp"
#include "base/error.hpp"
#include "zip/zip.hpp"

namespace vemra {

// Writes all of `data` to `path` (a new file gets mode 0666 before the umask, a replaced file's
// permissions are kept): into a temporary file in the same directory that is renamed over `path`
// once complete, so that on any failure the old file is untouched and no temporary file is left.
// A symbolic link is followed: the file it points to is replaced, the link stays. An existing
// target that is not a regular file (a device, a FIFO) is written in place. The path is the file-system encoding of the
// caller's file name.
Result<void> write_file(std::string_view path, const ByteBuffer& data);

// An archive written to its file while it is produced, with the same guarantees as write_file: the
// bytes go to a temporary file beside the target, created at the first byte, and only commit()
// renames it over the target; destroyed without a commit, it removes the temporary file. A target
// that is not a regular file, or a regular file in a directory where the process may not create
// one, is written in place, in one go, by commit().
class FileArchiveOutput final : public zip::ArchiveOutput {
 public:
  explicit FileArchiveOutput(std::string_view path) : path_(path) {}
  FileArchiveOutput(const FileArchiveOutput&) = delete;
  FileArchiveOutput& operator=(const FileArchiveOutput&) = delete;
  ~FileArchiveOutput() override;

  Result<void> append(ByteBuffer bytes) override;
  Result<void> replace(uint64_t offset, size_t old_size, ByteBuffer bytes) override;
  Result<void> commit();

 private:
  Result<void> open();
  Result<void> write_at(uint64_t offset, const char* data, size_t size);
  Result<void> move_tail(uint64_t from, uint64_t to);
  void discard();
  void start_writeback();

  std::string path_;
  std::string target_;  // path_ with its symbolic links followed: the name the archive goes to
  std::string temp_;
  int fd_ = -1;
  bool opened_ = false;
  bool in_place_ = false;
  bool trim_ = false;              // written in place over a regular file: cut to the archive's size
  bool replaces_ = false;          // the temporary file goes over an existing regular file
  zip::MemoryArchiveOutput held_;  // the archive for a target written in place
  uint64_t size_ = 0;
  // Write-out of the written bytes is started every WRITEBACK_STEP bytes when the file replaces one.
  static constexpr uint64_t WRITEBACK_STEP = uint64_t{8} << 20;
  bool start_writeback_ = false;
  uint64_t written_back_ = 0;
};

}  // namespace vemra
