// The system's proxy on Windows: the user's settings as WinHTTP reports them
// (WinHttpGetIEProxyConfigForCurrentUser; wine reads them from the DefaultConnectionSettings
// value).
#include <windows.h>
#include <winhttp.h>

#include <string>

#include "http/proxy.h"

namespace kestrin {
namespace {

// Owns the strings WinHTTP hands over, freed with GlobalFree on every path.
class IeProxyConfig {
 public:
  IeProxyConfig() = default;
  ~IeProxyConfig() {
    for (LPWSTR text : {config_.lpszAutoConfigUrl, config_.lpszProxy, config_.lpszProxyBypass}) {
      if (text != nullptr) GlobalFree(text);
    }
  }
  IeProxyConfig(const IeProxyConfig&) = delete;
  IeProxyConfig& operator=(const IeProxyConfig&) = delete;
  [[nodiscard]] bool read() { return WinHttpGetIEProxyConfigForCurrentUser(&config_) != FALSE; }
  [[nodiscard]] const WINHTTP_CURRENT_USER_IE_PROXY_CONFIG& get() const { return config_; }

 private:
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config_{};
};

std::string utf8_of(LPCWSTR wide) {
  if (wide == nullptr || *wide == L'\0') return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), size, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(size - 1));
  return out;
}

}  // namespace

SystemProxy read_system_proxy(const ProxyEnvironment& /*lookup*/) {
  IeProxyConfig config;
  if (!config.read()) return {};  // no settings: direct
  const auto& c = config.get();
  return system_proxy_from_windows_settings(utf8_of(c.lpszProxy), utf8_of(c.lpszProxyBypass),
                                            utf8_of(c.lpszAutoConfigUrl));
}

}  // namespace kestrin
