// The store's file on Linux: the folder 0700, the file 0600 (SQLite gives its -wal and -shm
// files the database file's mode).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "history/store_file.h"

namespace kestrin::history {
namespace {

StoreFailure system_failure(const std::string& what) {
  return {Fault::cannot_open, what + ": " + std::strerror(errno)};
}

// Makes each missing folder of `folder`, 0700.
bool make_folders(const std::string& folder) {
  if (folder.empty()) return true;
  struct stat info {};
  if (::stat(folder.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
  const std::size_t slash = folder.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !make_folders(folder.substr(0, slash))) return false;
  return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

}  // namespace

StoreFailure prepare_store_file(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !make_folders(path.substr(0, slash))) {
    return system_failure("cannot make the folder " + path.substr(0, slash));
  }
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return system_failure("cannot open " + path);
  const bool narrowed = ::fchmod(fd, 0600) == 0;
  ::close(fd);
  if (!narrowed) return system_failure("cannot make " + path + " private");
  return {};
}

std::string default_history_path(const Location& where) { return linux_history_path(where); }

}  // namespace kestrin::history
