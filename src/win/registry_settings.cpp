/*
 * Keeps settings as string values under a key of HKEY_CURRENT_USER, which the constructor opens or
 * creates with query and set rights and the destructor closes. When the key could not be opened,
 * every read gives nullopt and every write false. Names and values arrive as UTF-8 and are stored
 * as wide REG_SZ strings.
 */
#include "win/registry_settings.h"

#include "win/wide_text.h"

namespace kestrin::win {
namespace {

// Longest value read, in UTF-16 units; a larger value reads as absent.
constexpr DWORD kLongestValueUnits = 32'767;

}  // namespace

RegistrySettings::RegistrySettings(const wchar_t* key) {
  if (RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key_, nullptr) !=
      ERROR_SUCCESS) {
    key_ = nullptr;
  }
}

RegistrySettings::~RegistrySettings() {
  if (key_ != nullptr) RegCloseKey(key_);
}

std::optional<std::string> RegistrySettings::read(std::string_view key) const {
  if (key_ == nullptr) return std::nullopt;
  const std::wstring name = wide_from_utf8(key);
  DWORD type = 0;
  DWORD bytes = 0;
  // This first query asks only for the type and the size in bytes.
  if (RegQueryValueExW(key_, name.c_str(), nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS || type != REG_SZ ||
      bytes > (kLongestValueUnits + 1) * sizeof(wchar_t)) {
    return std::nullopt;
  }
  // One unit beyond the stored size, so a value stored without its terminator still fits.
  std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
  DWORD read = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  if (RegQueryValueExW(key_, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &read) !=
          ERROR_SUCCESS ||
      type != REG_SZ) {
    return std::nullopt;
  }
  value.resize(read / sizeof(wchar_t));
  // Cut at the first null, dropping the terminator and anything after an embedded null.
  value.resize(value.find(L'\0') == std::wstring::npos ? value.size() : value.find(L'\0'));  // unterminated or not
  return utf8_from_wide(value);
}

bool RegistrySettings::write(std::string_view key, std::string_view value) {
  if (key_ == nullptr) return false;
  const std::wstring name = wide_from_utf8(key);
  const std::wstring text = wide_from_utf8(value);
  // The size counts the terminating null.
  return RegSetValueExW(key_, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

}  // namespace kestrin::win
