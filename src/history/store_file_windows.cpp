// The store's file on Windows: its folder made (the user's profile keeps it private).
#include <filesystem>
#include <string>
#include <system_error>

#include "history/store_file.h"

namespace kestrin::history {

StoreFailure prepare_store_file(const std::string& path) {
  const std::u8string bytes(path.begin(), path.end());
  const std::filesystem::path folder = std::filesystem::path(bytes).parent_path();
  std::error_code error;
  if (!folder.empty()) std::filesystem::create_directories(folder, error);
  if (error) return {Fault::cannot_open, "cannot make the folder: " + error.message()};
  return {};
}

std::string default_history_path(const Location& where) { return windows_history_path(where); }

}  // namespace kestrin::history
