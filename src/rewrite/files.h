// Whole-file reading and replacing for the batch jobs, one implementation per platform
// (files_posix.cpp, files_windows.cpp). Paths stay std::filesystem::path all the way: wide on
// Windows, so Chinese file names reach the file system whatever the ANSI code page is.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "text/types.h"

namespace kestrin::files {

// How a file operation ended: ok, or why not (the platform's own error text).
struct FileOutcome {
  bool ok = true;
  bool too_large = false;  // only from read_whole_file: the file exceeds max_bytes
  std::string detail;
};

// The whole content of the regular file at `path` when it has at most `max_bytes`, read into
// a buffer with `headroom` bytes to spare. A pipe, a device or a folder is unreadable ("not a
// regular file"); a larger file is refused (too_large) before a byte of it is read, and so is
// one that grows past the limit while being read. `content` is set only on success.
[[nodiscard]] FileOutcome read_whole_file(const std::filesystem::path& path, std::size_t max_bytes,
                                          std::size_t headroom, Bytes& content);

// The size of the regular file at `path` when read_whole_file would read it; 0 when it would
// be refused (missing, not a regular file, larger than max_bytes).
[[nodiscard]] std::size_t readable_size(const std::filesystem::path& path, std::size_t max_bytes);

// Writes `bytes` to folder / name through a temporary file in `folder` that then replaces the
// target in one step (an existing target is flushed to disk first: the folder may be the input
// folder). On failure the temporary is removed, the target is untouched and detail says why.
// An empty folder, or a name that is empty, "." or "..", fails without touching anything.
[[nodiscard]] FileOutcome replace_file(const std::filesystem::path& folder,
                                       const std::filesystem::path& name, std::string_view bytes);

}  // namespace kestrin::files
