// The stand-in fixture on Windows: kestrin-stand-in runs on the host's own side, started and
// stopped for this object by kestrin-stand-in-launcher (KESTRIN_STAND_IN_LAUNCHER names its
// 127.0.0.1:PORT), and the GBK helpers convert through code page 936 of the Windows API.
#include <windows.h>

#include <cstdlib>
#include <string>

#include "support/socket.h"
#include "support/stand_in/stand_in.h"

namespace kestrin::test_support {
namespace {

constexpr int kLauncherTimeoutMs = 30'000;
constexpr UINT kGbk = 936;

// "HTTP/1.1 200 ..." with its body, from one exchange with the launcher; nullopt otherwise.
std::optional<std::string> launcher_call(int port, std::string_view target, std::string_view body) {
  const std::string request = "POST " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                              "Connection: close\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\n\r\n" + std::string(body);
  const auto reply = testing::net::exchange_once(port, request, kLauncherTimeoutMs);
  if (!reply) return std::nullopt;
  const auto head_end = reply->find("\r\n\r\n");
  if (!reply->starts_with("HTTP/1.1 200 ") || head_end == std::string::npos) return std::nullopt;
  return reply->substr(head_end + 4);
}

std::wstring widen(std::string_view bytes, UINT code_page) {
  if (bytes.empty()) return {};
  const int size = static_cast<int>(bytes.size());
  const int n = ::MultiByteToWideChar(code_page, 0, bytes.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(code_page, 0, bytes.data(), size, wide.data(), n);
  return wide;
}

// Without WC_NO_BEST_FIT_CHARS Windows would swap characters GBK lacks for look-alikes.
std::string narrow(const std::wstring& wide, UINT code_page) {
  if (wide.empty()) return {};
  const DWORD flags = code_page == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
  const char* fallback = code_page == CP_UTF8 ? nullptr : "?";
  const int size = static_cast<int>(wide.size());
  const int n = ::WideCharToMultiByte(code_page, flags, wide.data(), size, nullptr, 0, fallback, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(code_page, flags, wide.data(), size, out.data(), n, fallback, nullptr);
  return out;
}

// GBK has no character beyond U+FFFF: each one (two UTF-16 units) becomes one U+FFFD, which
// GBK lacks as well, so that it gives one "?" as on POSIX rather than one per unit.
std::wstring one_unit_per_character(const std::wstring& wide) {
  std::wstring out;
  out.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    const bool pair = wide[i] >= 0xD800 && wide[i] <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
                      wide[i + 1] <= 0xDFFF;
    out += pair ? L'\xFFFD' : wide[i];
    if (pair) ++i;
  }
  return out;
}

}  // namespace

// Invalid UTF-8 arrives as U+FFFD, which GBK lacks: "?" either way.
std::string gbk(std::string_view utf8_text) {
  return narrow(one_unit_per_character(widen(utf8_text, CP_UTF8)), kGbk);
}
// Windows itself puts "?" for what is no GBK character.
std::string utf8(std::string_view gbk_bytes) { return narrow(widen(gbk_bytes, kGbk), CP_UTF8); }

StandIn::StandIn() {
  const char* launcher = std::getenv("KESTRIN_STAND_IN_LAUNCHER");
  const std::string address = launcher != nullptr ? launcher : "";
  const auto colon = address.rfind(':');
  launcher_port_ = colon == std::string::npos ? 0 : std::atoi(address.c_str() + colon + 1);
  if (!address.starts_with("127.0.0.1:") || launcher_port_ <= 0) {
    error_ = "KESTRIN_STAND_IN_LAUNCHER must name the 127.0.0.1:PORT of kestrin-stand-in-launcher (got \"" +
             address + "\")";
    launcher_port_ = 0;
    return;
  }
  // The launcher answers "PORT PID" for the stand-in it started.
  const auto started = launcher_call(launcher_port_, "/_start", "");
  if (!started) {
    error_ = "the stand-in launcher at " + address + " did not start a stand-in";
    return;
  }
  const auto blank = started->find(' ');
  const int port = std::atoi(started->c_str());
  const long long pid = blank == std::string::npos ? 0 : std::atoll(started->c_str() + blank + 1);
  if (port <= 0 || pid <= 0) {
    error_ = "the stand-in launcher answered \"" + *started + "\"";
    return;
  }
  port_ = port;
  process_ = pid;
}

void StandIn::stop() {
  if (process_ <= 0) return;
  process_ = -1;
  (void)launcher_call(launcher_port_, "/_stop", std::to_string(port_));
}

}  // namespace kestrin::test_support
