// The remembered choices and the store in memory.
#include "session/settings_store.h"

#include <algorithm>

namespace kestrin::session {
namespace {

// 1 to kMaxRememberedPassesDigits ASCII digits, not all zeros.
bool is_pass_count(std::string_view text) {
  // "0012" passes: it is all digits, not all zeros, and its 4 digits are within 6. "000" fails
  // because find_first_not_of('0') gives npos. "1234567" fails on its length, and "+5" fails the
  // digit test.
  return !text.empty() && text.size() <= kMaxRememberedPassesDigits &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
         text.find_first_not_of('0') != std::string_view::npos;
}

}  // namespace

std::optional<std::string> MemorySettings::read(std::string_view key) const {
  // The std::less<> comparator lets find take the string_view as it is, without building a
  // std::string.
  const auto found = values_.find(key);
  if (found == values_.end()) return std::nullopt;
  return found->second;
}

bool MemorySettings::write(std::string_view key, std::string_view value) {
  // A key kept already has its value replaced. This store never refuses a write, so it always
  // gives true.
  values_.insert_or_assign(std::string(key), std::string(value));
  return true;
}

std::string folder_value(const std::filesystem::path& folder) {
  // The u8string's char8_t units are copied byte for byte into a std::string, since the two
  // character types do not convert implicitly.
  const std::u8string text = folder.u8string();
  return std::string(text.begin(), text.end());
}

std::filesystem::path folder_from_value(std::string_view value) {
  // An empty value, or one with an embedded NUL, reads as missing. A relative path such as "docs"
  // reads as missing too, through the is_absolute check below.
  if (value.empty() || value.find('\0') != std::string_view::npos) return {};
  std::filesystem::path folder(std::u8string(value.begin(), value.end()));
  return folder.is_absolute() ? folder : std::filesystem::path();
}

RememberedChoices read_choices(const SettingsStore& store) {
  RememberedChoices choices;
  // A kept count that fails is_pass_count leaves passes empty, just as if no value were kept.
  if (auto passes = store.read(kPassesKey); passes && is_pass_count(*passes)) choices.passes = std::move(*passes);
  if (auto folder = store.read(kImportFolderKey)) choices.import_folder = folder_from_value(*folder);
  if (auto folder = store.read(kSaveFolderKey)) choices.save_folder = folder_from_value(*folder);
  return choices;
}

}  // namespace kestrin::session
