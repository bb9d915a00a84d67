#include "win/browser_emulation.h"

namespace kestrin::win {
namespace {

// An open registry key, closed when it goes.
class RegistryKey {
 public:
  RegistryKey() = default;
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  ~RegistryKey() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  [[nodiscard]] HKEY get() const noexcept { return key_; }
  [[nodiscard]] HKEY* out() noexcept { return &key_; }

 private:
  HKEY key_ = nullptr;
};

}  // namespace

EmulationChoice select_browser_emulation(const std::wstring& program_name) {
  if (program_name.empty()) return EmulationChoice::failed;
  RegistryKey key;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kBrowserEmulationKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, key.out(), nullptr) != ERROR_SUCCESS) {
    return EmulationChoice::failed;
  }
  // Any value of any type under the program's name is the user's choice (or ours from an
  // earlier start): left alone.
  if (RegQueryValueExW(key.get(), program_name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS) {
    return EmulationChoice::kept;
  }
  const DWORD mode = kBrowserEmulationMode;
  if (RegSetValueExW(key.get(), program_name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&mode),
                     sizeof mode) != ERROR_SUCCESS) {
    return EmulationChoice::failed;
  }
  return EmulationChoice::written;
}

std::wstring program_file_name() {
  std::wstring path(MAX_PATH, L'\0');
  while (true) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    if (path.size() >= 32768) return {};
    path.resize(path.size() * 2);
  }
  const std::size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

}  // namespace kestrin::win
