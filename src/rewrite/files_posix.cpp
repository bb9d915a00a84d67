// Whole-file reading and replacing on POSIX: open/fstat/read, and a temporary file renamed
// over the target; the temporaries being written, listed where a signal handler can reach
// them.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <optional>
#include <system_error>
#include <utility>

#include "rewrite/files.h"
#include "rewrite/temporaries.h"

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

namespace temps = temporaries;
using TrackedTemporary = temps::Tracked;

// Creates a fresh temporary in `folder`, listed as long as `tracked` lives; its descriptor, or
// -1 with `error` set.
int create_temporary(const fs::path& folder, fs::path& temporary, std::optional<TrackedTemporary>& tracked,
                     std::string& error) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    const temps::Creation creation;  // until the file is listed and the ending checked again
    temporary = temps::temporary_name(folder, static_cast<unsigned long long>(::getpid()));
    tracked.emplace(temporary);  // listed before it exists: an interrupt from now on removes it
    if (temps::ending.load()) {
      error = "the program is ending";
      return -1;
    }
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd >= 0) {
      if (temps::ending.load()) {  // the interrupt's sweep may have passed before the file was there
        ::close(fd);
        ::unlink(temporary.c_str());
        error = "the program is ending";
        return -1;
      }
      return fd;
    }
    tracked.reset();
    if (errno != EEXIST) {
      error = errno_text(errno);
      return -1;
    }
  }
  error = "no free temporary name";
  return -1;
}

extern "C" void remove_temporaries_and_end(int signal_number) {
  remove_temporaries_for_exit();
  // The handler was installed with SA_RESETHAND: raised again, the signal ends the process as
  // it would have, once this handler returns.
  (void)::raise(signal_number);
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
  std::optional<TrackedTemporary> tracked;
  std::string why;
  FileDescriptor file(create_temporary(folder, temporary, tracked, why));
  if (!file.valid()) return failed(std::move(why));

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

std::size_t remove_orphaned_temporaries(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator entries(folder, ec);
  if (ec) return 0;
  std::size_t removed = 0;
  for (; entries != fs::directory_iterator(); entries.increment(ec)) {
    if (ec) break;
    const unsigned long long id = temps::temporary_owner(entries->path().filename().native());
    if (id == 0 || id > static_cast<unsigned long long>(INT_MAX)) continue;
    const auto owner = static_cast<pid_t>(id);
    if (owner == ::getpid()) continue;
    // ESRCH: no such process. A live one (EPERM: another user's) keeps its files.
    if (::kill(owner, 0) == 0 || errno != ESRCH) continue;
    std::error_code type_error;
    if (!entries->is_regular_file(type_error)) continue;
    if (::unlink(entries->path().c_str()) == 0) ++removed;
  }
  return removed;
}

void remove_temporaries_for_exit() noexcept {
  temps::remove_all([](const char* path) { (void)::unlink(path); },
                    [] {
                      const timespec millisecond{0, 1'000'000};
                      (void)::nanosleep(&millisecond, nullptr);
                    });
}

void remove_temporaries_on_interrupt() {
  for (const int signal_number : {SIGINT, SIGTERM}) {
    struct sigaction old {};
    if (::sigaction(signal_number, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = remove_temporaries_and_end;
    action.sa_flags = SA_RESETHAND;
    ::sigemptyset(&action.sa_mask);
    (void)::sigaction(signal_number, &action, nullptr);
  }
}

FileOutcome check_writable(const fs::path& folder) {
  if (folder.empty()) return failed("no output folder");
  fs::path temporary;
  std::optional<TrackedTemporary> tracked;
  std::string why;
  FileDescriptor file(create_temporary(folder, temporary, tracked, why));
  if (!file.valid()) return failed(std::move(why));
  (void)file.close();
  ::unlink(temporary.c_str());
  return {};
}

}  // namespace kestrin::files
