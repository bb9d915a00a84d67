// Whole-file reads and writes for tests and benchmarks, byte for byte, and paths to and from
// UTF-8 text. A path made from a plain string reads it in the ANSI code page on Windows (and
// loses every character the code page lacks); tests build their paths from UTF-8 instead.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrin::test_support {

// The whole content of `path`; nullopt when it cannot be opened (missing, no right, a folder
// reads as empty on some systems).
[[nodiscard]] std::optional<std::string> read_bytes(const std::filesystem::path& path);

// Replaces the content of `path` with `bytes`, creating the file; false when that failed.
bool write_bytes(const std::filesystem::path& path, std::string_view bytes);

// The path that UTF-8 `text` names (wide on Windows). Bytes that are not UTF-8 are kept as
// they are on POSIX; on Windows they do not name a file.
[[nodiscard]] std::filesystem::path utf8_path(std::string_view text);

// The path as UTF-8 text, for names and messages.
[[nodiscard]] std::string utf8_text(const std::filesystem::path& path);

// The id of the running process, to name scratch folders that no other test process uses.
[[nodiscard]] long long process_id();

}  // namespace kestrin::test_support
