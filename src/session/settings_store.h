// The choices the window keeps between starts (the pass count, the last import folder, the
// last save folder), behind one small interface that each platform implements over its own
// store: QSettings on Linux, HKCU\Software\KestrinSEO on Windows; tests use MemorySettings.
// Keys and values are UTF-8. A store that cannot be read gives the defaults; a value that
// does not read as its kind is taken as missing, and the next write replaces it.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kestrin::session {

class SettingsStore {
 public:
  virtual ~SettingsStore() = default;
  // The value kept under `key`; nullopt when there is none, or when it cannot be read.
  [[nodiscard]] virtual std::optional<std::string> read(std::string_view key) const = 0;
  // Keeps `value` under `key`. False when the store refused it; the choice is then simply
  // not remembered.
  virtual bool write(std::string_view key, std::string_view value) = 0;
};

// A store in memory: what tests and a program without a store of its own use.
class MemorySettings final : public SettingsStore {
 public:
  [[nodiscard]] std::optional<std::string> read(std::string_view key) const override;
  bool write(std::string_view key, std::string_view value) override;
  // Everything kept, by key.
  [[nodiscard]] const std::map<std::string, std::string, std::less<>>& values() const noexcept { return values_; }

 private:
  std::map<std::string, std::string, std::less<>> values_;
};

// The keys of the remembered choices.
inline constexpr std::string_view kPassesKey = "passes";
inline constexpr std::string_view kImportFolderKey = "import_folder";
inline constexpr std::string_view kSaveFolderKey = "save_folder";

// The longest pass count remembered: more digits than any run would ask for.
inline constexpr std::size_t kMaxRememberedPassesDigits = 6;

// The remembered choices as read: a pass count of 1 to 6 ASCII digits that is not 0, and
// absolute folders; anything else (missing, damaged, of another form) is empty.
struct RememberedChoices {
  std::string passes;
  std::filesystem::path import_folder;
  std::filesystem::path save_folder;
};

[[nodiscard]] RememberedChoices read_choices(const SettingsStore& store);

// A folder as a store keeps it (UTF-8), and back; an empty path for a value that is not an
// absolute path.
[[nodiscard]] std::string folder_value(const std::filesystem::path& folder);
[[nodiscard]] std::filesystem::path folder_from_value(std::string_view value);

}  // namespace kestrin::session
