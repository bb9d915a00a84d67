// Whole-file reading and replacing on POSIX: open/fstat/read, and a temporary file renamed
// over the target.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>
#include <system_error>
#include <utility>

#include "rewrite/files.h"

namespace kestrin::files {
namespace fs = std::filesystem;
namespace {

// Owns one file descriptor and closes it on every path.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }
  // Closes now; false when the close reported an error (a write that did not reach the file).
  [[nodiscard]] bool close() {
    const int fd = std::exchange(fd_, -1);
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_;
};

FileOutcome failed(std::string detail, bool too_large = false) {
  return FileOutcome{false, too_large, std::move(detail)};
}

std::string errno_text(int error) { return std::generic_category().message(error); }

std::string too_large_text(std::uintmax_t size, std::size_t limit) {
  return std::to_string(size) + " bytes, the limit is " + std::to_string(limit);
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

// A temporary name in the output folder that no other job of any process uses at this moment.
fs::path temporary_name(const fs::path& folder) {
  static std::atomic<unsigned long long> counter{0};
  return folder / (".kestrin-batch-" + std::to_string(::getpid()) + "-" +
                   std::to_string(counter.fetch_add(1, std::memory_order_relaxed)));
}

}  // namespace

FileOutcome read_whole_file(const fs::path& path, std::size_t max_bytes, std::size_t headroom,
                            Bytes& content) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!file.valid()) return failed(errno_text(errno));
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return failed(errno_text(errno));
  if (!S_ISREG(info.st_mode)) return failed("not a regular file");
  const auto size = static_cast<std::uintmax_t>(info.st_size);
  if (size > max_bytes) return failed(too_large_text(size, max_bytes), true);

  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(size) + headroom);
  char chunk[1 << 16];
  for (;;) {
    const ssize_t got = ::read(file.get(), chunk, sizeof chunk);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return failed(errno_text(errno));
    }
    if (bytes.size() + static_cast<std::size_t>(got) > max_bytes) {  // it grew while being read
      return failed(too_large_text(bytes.size() + static_cast<std::size_t>(got), max_bytes), true);
    }
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
  content = Bytes(std::move(bytes));
  return {};
}

std::size_t readable_size(const fs::path& path, std::size_t max_bytes) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  const auto size = static_cast<std::uintmax_t>(info.st_size);
  return size > max_bytes ? 0 : static_cast<std::size_t>(size);
}

FileOutcome replace_file(const fs::path& folder, const fs::path& name, std::string_view bytes) {
  if (folder.empty()) return failed("no output folder");
  if (name.empty() || name == "." || name == "..") return failed("no file name");
  const fs::path target = folder / name;

  fs::path temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temporary = temporary_name(folder);
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0 && errno != EEXIST) return failed(errno_text(errno));
  }
  FileDescriptor file(fd);
  if (!file.valid()) return failed("no free temporary name");

  // A replaced file keeps its permissions, as it would when written in place. Its content
  // may be the only copy of something (the output folder can be the input folder), so the
  // new content is on the disk before the old goes; a new file risks nothing and skips that.
  struct stat old {};
  const bool replacing = ::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  if (replacing) (void)::fchmod(file.get(), old.st_mode & 0777);

  int error = 0;
  if (!write_all(file.get(), bytes) || (replacing && ::fsync(file.get()) != 0)) error = errno;
  if (!file.close() && error == 0) error = errno;
  if (error == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    return failed(errno_text(error));
  }
  return {};
}

}  // namespace kestrin::files
