// Whole-file reading and replacing for the batch jobs, one implementation per platform
// (files_posix.cpp, files_windows.cpp). Paths stay std::filesystem::path all the way: wide on
// Windows, so Chinese file names reach the file system whatever the ANSI code page is.
//
// Temporaries. replace_file writes through a temporary named ".kestrin-batch-PID-N" in the
// output folder (PID the writing process, N a number of its own). None outlives its batch:
// replace_file removes its own on every path; an interrupt (remove_temporaries_on_interrupt)
// or a process ending at once (remove_temporaries_for_exit) removes those being written; and
// those of a process that died anyway (SIGKILL, a power cut) are removed by the next batch
// that writes into that folder (remove_orphaned_temporaries), the PID telling whose they are.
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

// The start of every temporary's name.
inline constexpr std::string_view kTemporaryPrefix = ".kestrin-batch-";

// Removes from `folder` the temporaries (regular files named kTemporaryPrefix, a process id,
// "-" and digits) whose process has ended. Those of a running process, this one's included,
// stay, and so does every other file. Returns how many were removed; an unreadable folder
// gives 0.
std::size_t remove_orphaned_temporaries(const std::filesystem::path& folder);

// For the process's last moments: removes every temporary that replace_file is writing, and
// makes every later replace_file fail ("the program is ending") without creating one. Any
// thread may call it, and on POSIX a signal handler too (it only reads atomics and unlinks).
void remove_temporaries_for_exit() noexcept;

// Makes the interrupts that end the process (SIGINT and SIGTERM; on Windows Ctrl+C,
// Ctrl+Break and the console's closing) remove the temporaries being written first, then end
// it as the interrupt would have. A signal the process was started with ignored stays
// ignored. Call it once, early, from the program's entry.
void remove_temporaries_on_interrupt();

// Whether replace_file can write into `folder`: creates an empty temporary there and removes
// it. ok, or the system's reason in detail.
[[nodiscard]] FileOutcome check_writable(const std::filesystem::path& folder);

}  // namespace kestrin::files
