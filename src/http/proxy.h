// The proxy an exchange goes through: the user's choice (the system's proxy, none, or an
// address of their own), the address check that names what is wrong with an address, the
// system's proxy as each platform keeps it, and the route a choice gives each scheme.
//
// Nothing here reads the environment by itself: each main reads the system's proxy once
// (read_system_proxy, with its lookup) and keeps it in its configuration.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "http/http_request.h"
#include "text/types.h"

namespace kestrin {

enum class ProxyMode {
  system,  // the system's proxy (the environment on Linux, the user's settings on Windows)
  none,    // always direct, whatever the environment says
  manual,  // the address of the choice, with its no-proxy list
};

// What the user chose. `address` and `no_proxy` count only for manual.
struct ProxyChoice {
  ProxyMode mode = ProxyMode::system;
  std::string address;   // "scheme://[user:password@]host:port"
  std::string no_proxy;  // hosts reached directly, comma-separated as curl spells them; "*": all
};

// What is wrong with a proxy address or with the system's proxy, in the window's Chinese and
// in the CLI's English; both empty when nothing is.
struct ProxyProblem {
  std::string chinese;
  std::string english;
  [[nodiscard]] bool empty() const { return chinese.empty() && english.empty(); }
};

// A proxy address taken apart.
struct ProxyAddress {
  std::string scheme;  // "http", "https", "socks5" or "socks5h"
  std::string user;    // empty with no credentials
  std::string password;
  std::string host;    // a host name, an IPv4 address, or an IPv6 address in brackets
  int port = 0;
};

struct ProxyAddressCheck {
  ProxyAddress address;
  ProxyProblem problem;  // empty when the address is good
  [[nodiscard]] bool ok() const { return problem.empty(); }
};

// Checks "scheme://[user[:password]@]host:port" (surrounding blanks trimmed): the scheme one
// of http, https, socks5, socks5h (any case; none is refused rather than guessed), a host,
// a port of 1 to 65535, nothing after the port but an optional "/". The problem names the
// first fault found.
[[nodiscard]] ProxyAddressCheck parse_proxy_address(std::string_view text);

// Whether a no-proxy list is well formed: host names, addresses, ".domain" or "*",
// separated by commas and blanks. The problem names the first entry that is not.
[[nodiscard]] ProxyProblem no_proxy_problem(std::string_view list);

// The system's proxy: the proxy of each scheme (empty: direct) and the hosts reached
// directly. `problem` is set when the system's setting cannot be followed (an automatic
// configuration script on Windows, a malformed environment value); the exchange then goes
// direct.
struct SystemProxy {
  std::string http;
  std::string https;
  std::string no_proxy;
  ProxyProblem problem;
};

// Looks up an environment variable: its value, or nullopt when it is not set.
using ProxyEnvironment = std::function<std::optional<std::string>(const char* name)>;

// The environment's proxy as curl reads it: http_proxy (lower case only) for http,
// https_proxy or HTTPS_PROXY for https, all_proxy or ALL_PROXY for either when its own is
// unset or empty, no_proxy or NO_PROXY for the hosts reached directly. A value without a
// scheme is an http proxy, as curl takes it. A malformed value leaves that scheme direct and
// sets the problem.
[[nodiscard]] SystemProxy system_proxy_from_environment(const ProxyEnvironment& lookup);

// The Windows user's proxy settings as WinHTTP reports them: `proxy` is "host:port" for
// every scheme or "http=host:port;https=host:port" (blanks also separate entries), `bypass`
// the bypass list ("<local>", "*.example.com", separated by ';' or blanks). An automatic
// configuration script (`script` not empty) is not followed: direct, with the problem
// "不支持自动配置脚本，请手动填写代理". Automatic detection alone counts as no proxy.
[[nodiscard]] SystemProxy system_proxy_from_windows_settings(std::string_view proxy, std::string_view bypass,
                                                             std::string_view script);

// The system's proxy of this platform: on Windows the user's settings (the lookup is not
// used), elsewhere system_proxy_from_environment(lookup). Each main calls it once.
[[nodiscard]] SystemProxy read_system_proxy(const ProxyEnvironment& lookup);

// The route a choice gives: the system's proxy for system, direct for none, the address of
// the choice for both schemes (with its no-proxy list) for manual. A manual address that
// does not pass parse_proxy_address gives a direct route; check it where it is entered.
[[nodiscard]] ProxyRoute proxy_route(const ProxyChoice& choice, const SystemProxy& system);

// What reaching a URL through a route gave, for the window's 测试 button.
struct ProxyProbe {
  HttpError error = HttpError::failed;
  long status = 0;      // the reply's status code; 0 when none came
  std::string message;  // why it failed, one English line; empty on success
  [[nodiscard]] bool reached() const { return error == HttpError::none; }
};

// One GET of `url` through `route` under `limits` (redirects not followed: any complete
// reply counts as reached). Throws nothing.
[[nodiscard]] ProxyProbe probe_through_proxy(const Text& url, const ProxyRoute& route, const HttpLimits& limits);

}  // namespace kestrin
