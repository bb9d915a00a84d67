// The remembered choices on Windows: string values under HKCU\Software\KestrinSEO.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "session/settings_store.h"

namespace kestrin::win {

inline constexpr const wchar_t* kSettingsKey = L"Software\\KestrinSEO";

class RegistrySettings final : public session::SettingsStore {
 public:
  // The store under HKEY_CURRENT_USER\`key`, made when it is missing. A key that cannot be
  // opened leaves a store that reads nothing and keeps nothing; nothing fails.
  explicit RegistrySettings(const wchar_t* key = kSettingsKey);
  ~RegistrySettings() override;
  RegistrySettings(const RegistrySettings&) = delete;
  RegistrySettings& operator=(const RegistrySettings&) = delete;

  // A REG_SZ value of up to 32,767 characters; a value of another type, or longer, reads as
  // missing (the next write replaces it).
  [[nodiscard]] std::optional<std::string> read(std::string_view key) const override;
  bool write(std::string_view key, std::string_view value) override;

 private:
  HKEY key_ = nullptr;
};

}  // namespace kestrin::win
