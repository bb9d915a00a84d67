// Opening an input file by its path, wide on Windows so that any file name opens whatever the
// ANSI code page; the platform's half is input_file_posix.cpp or input_file_windows.cpp.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>

namespace kestrin::cli {

struct FileCloser {
  void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using InputFile = std::unique_ptr<std::FILE, FileCloser>;

// `path` opened for binary reading; empty when it cannot be opened (errno says why).
[[nodiscard]] InputFile open_for_reading(const std::filesystem::path& path);

}  // namespace kestrin::cli
