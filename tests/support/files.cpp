/*
 * Reads and writes whole files in binary mode, converts between paths and UTF-8 text through
 * std::u8string, and gets the process id through _getpid on Windows or getpid elsewhere.
 */
#include "support/files.h"

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include <fstream>
#include <iterator>

namespace kestrin::test_support {

std::optional<std::string> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // The iterator pair reads to end of file, so an empty file gives an empty string, not nullopt.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool write_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return out.good();
}

std::filesystem::path utf8_path(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string utf8_text(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

long long process_id() {
#ifdef _WIN32
  return _getpid();
#else
  return ::getpid();
#endif
}

}  // namespace kestrin::test_support
