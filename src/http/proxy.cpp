// The proxy choice, the address check, the system's proxy from its parts, and the probe.
#include "http/proxy.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <optional>
#include <cctype>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrin {
namespace {

// Returns a view into the caller's text, so the result must not outlive it. Each char goes through
// unsigned char before std::isspace, because a negative char value (a high byte such as those of
// UTF-8) is not valid input to it.
std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Every problem carries both languages: the Chinese text for the window and the English text for
// the CLI.
ProxyProblem problem(std::string chinese, std::string english) { return {std::move(chinese), std::move(english)}; }

// Proxy hosts allow letters, digits, '-', '.' and '_'. no_proxy_problem widens this set with ':',
// '[', ']', '/' and '*'.
bool is_host_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
}

constexpr std::array<std::string_view, 4> kSchemes{"http", "https", "socks5", "socks5h"};

// The check, with the port optional when `port_optional` (curl's default port then applies).
ProxyAddressCheck check_address(std::string_view text, bool port_optional) {
  // The address fields are filled in as they are parsed, so a failed check can still carry a
  // scheme or host. Only ok() tells whether the address is good.
  ProxyAddressCheck check;
  text = trim(text);
  if (text.empty()) {
    check.problem = problem("代理地址为空", "the proxy address is empty");
    return check;
  }
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) {
      check.problem = problem("代理地址中有空格或控制字符", "the proxy address holds a blank or a control character");
      return check;
    }
  }
  const std::size_t separator = text.find("://");
  if (separator == std::string_view::npos) {
    check.problem = problem("代理地址缺少协议，应以 http://、https://、socks5:// 或 socks5h:// 开头",
                            "the proxy address has no scheme: it must start with http://, https://, socks5:// or "
                            "socks5h://");
    return check;
  }
  // The scheme is stored in lower case, but the error message quotes it as it was typed.
  const std::string scheme = lower(text.substr(0, separator));
  if (std::find(kSchemes.begin(), kSchemes.end(), scheme) == kSchemes.end()) {
    check.problem = problem("不支持的代理协议“" + std::string(text.substr(0, separator)) +
                                "”，应为 http、https、socks5 或 socks5h",
                            "unsupported proxy scheme \"" + std::string(text.substr(0, separator)) +
                                "\" (http, https, socks5 or socks5h)");
    return check;
  }
  check.address.scheme = scheme;
  std::string_view rest = text.substr(separator + 3);
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  if (rest.find_first_of("/?#") != std::string_view::npos) {
    check.problem = problem("代理地址在端口之后还有内容", "the proxy address has a path after the port");
    return check;
  }
  // The last '@' ends the credentials and the first ':' inside them splits user from password. So
  // "u:p@ss@h:1" gives user "u" and password "p@ss".
  const std::size_t at = rest.rfind('@');
  if (at != std::string_view::npos) {
    const std::string_view credentials = rest.substr(0, at);
    const std::size_t colon = credentials.find(':');
    check.address.user = std::string(credentials.substr(0, colon));
    if (colon != std::string_view::npos) check.address.password = std::string(credentials.substr(colon + 1));
    // A user name is required once an '@' is present. The password may be absent ("u@h:1") or
    // empty ("u:@h:1").
    if (check.address.user.empty()) {
      check.problem = problem("代理地址的用户名为空", "the proxy address has an empty user name");
      return check;
    }
    rest.remove_prefix(at + 1);
  }
  std::string_view host;
  std::string_view port_text;
  bool has_port = false;
  if (!rest.empty() && rest.front() == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos) {
      check.problem = problem("代理地址的 IPv6 地址缺少“]”", "the proxy address's IPv6 address lacks its \"]\"");
      return check;
    }
    // The host keeps its brackets, as ProxyAddress::host describes it. Only the inner text is
    // checked, for hex digits, ':' and '.'.
    host = rest.substr(0, close + 1);
    const std::string_view inner = host.substr(1, host.size() - 2);
    const bool good = !inner.empty() && std::all_of(inner.begin(), inner.end(), [](char c) {
      return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
    });
    if (!good) {
      check.problem = problem("代理地址的主机名无效", "the proxy address's host is not a host name or an address");
      return check;
    }
    rest.remove_prefix(close + 1);
    if (!rest.empty() && rest.front() != ':') {
      check.problem = problem("代理地址的主机名无效", "the proxy address's host is not a host name or an address");
      return check;
    }
    // "[::1]" has no port. "[::1]:" has a port with empty text, which the port check below
    // refuses.
    has_port = !rest.empty();
    if (has_port) port_text = rest.substr(1);
  } else {
    // The first ':' splits host from port. "h:1:2" leaves "1:2" as the port text, which fails the
    // digit test.
    const std::size_t colon = rest.find(':');
    host = rest.substr(0, colon);
    has_port = colon != std::string_view::npos;
    if (has_port) port_text = rest.substr(colon + 1);
    if (host.empty()) {
      check.problem = problem("代理地址缺少主机名", "the proxy address has no host");
      return check;
    }
    if (!std::all_of(host.begin(), host.end(), is_host_char)) {
      check.problem = problem("代理地址的主机名“" + std::string(host) + "”无效",
                              "the proxy address's host \"" + std::string(host) + "\" is not a host name");
      return check;
    }
  }
  check.address.host = std::string(host);
  // With no port, a manual address is refused. An environment address passes with port left at 0,
  // and curl's default port for the scheme applies.
  if (!has_port) {
    if (!port_optional) check.problem = problem("代理地址缺少端口", "the proxy address has no port");
    return check;
  }
  int port = 0;
  // Five digits at most keep the sum within int before the range test. "99999" gives 99999 and is
  // refused, "0" is refused, and "8080" is accepted.
  const bool digits = !port_text.empty() && port_text.size() <= 5 &&
                      std::all_of(port_text.begin(), port_text.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (digits) {
    for (const char c : port_text) port = port * 10 + (c - '0');
  }
  if (!digits || port < 1 || port > 65535) {
    check.problem = problem("代理端口“" + std::string(port_text) + "”无效，应为 1 到 65535",
                            "the proxy port \"" + std::string(port_text) + "\" is not a number from 1 to 65535");
    return check;
  }
  check.address.port = port;
  return check;
}

// An environment value: without a scheme it is an http proxy, as curl takes it.
std::string environment_address(std::string_view value, const char* name, ProxyProblem& problem_out) {
  value = trim(value);
  std::string address(value);
  if (address.find("://") == std::string::npos) address = "http://" + address;
  const ProxyAddressCheck check = check_address(address, true);
  if (check.ok()) return address;
  if (problem_out.empty()) {
    problem_out = problem("环境变量 " + std::string(name) + " 的代理地址无效：" + check.problem.chinese,
                          std::string(name) + ": " + check.problem.english);
  }
  return {};
}

// The first of the variables that is set and not empty.
std::optional<std::pair<std::string, const char*>> first_set(const ProxyEnvironment& lookup,
                                                            std::initializer_list<const char*> names) {
  // Names are tried in the order given. A value of only blanks counts as unset. The returned value
  // is untrimmed, and the name is the string literal passed in.
  for (const char* name : names) {
    const std::optional<std::string> value = lookup(name);
    if (value && !trim(*value).empty()) return std::make_pair(*value, name);
  }
  return std::nullopt;
}

// A Windows proxy entry: "host:port" or "scheme://host:port".
std::string windows_address(std::string_view entry, std::string_view scheme) {
  entry = trim(entry);
  if (entry.empty()) return {};
  if (entry.find("://") != std::string_view::npos) return std::string(entry);
  return std::string(scheme) + "://" + std::string(entry);
}

// A bypass entry of the Windows settings as curl's no-proxy list takes it.
std::vector<std::string> bypass_entries(std::string_view entry) {
  // "<local>" expands to three loopback names, "*" stays "*", and "*.corp" becomes ".corp". An
  // empty entry, from adjacent separators, adds nothing.
  if (entry.empty()) return {};
  if (entry == "<local>") return {"localhost", "127.0.0.1", "::1"};
  if (entry == "*") return {"*"};
  if (entry.size() > 2 && entry.substr(0, 2) == "*.") return {std::string(entry.substr(1))};
  // "10.*" or "192.168.1.*": the fixed leading parts of an IPv4 address, as a CIDR range
  if (entry.size() > 2 && entry.substr(entry.size() - 2) == ".*") {
    std::string_view fixed = entry;
    while (fixed.size() > 2 && fixed.substr(fixed.size() - 2) == ".*") fixed.remove_suffix(2);
    const auto parts = static_cast<int>(std::count(fixed.begin(), fixed.end(), '.')) + 1;
    const bool numeric = std::all_of(fixed.begin(), fixed.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
    if (numeric && parts >= 1 && parts <= 3) {
      std::string cidr(fixed);
      for (int i = parts; i < 4; ++i) cidr += ".0";
      return {cidr + "/" + std::to_string(parts * 8)};
    }
    return {};
  }
  if (entry.find('*') != std::string_view::npos) return {};  // a wildcard curl cannot follow
  return {std::string(entry)};
}

}  // namespace

ProxyAddressCheck parse_proxy_address(std::string_view text) { return check_address(text, false); }

ProxyProblem no_proxy_problem(std::string_view list) {
  // Entries are split on ',', space or tab. Adjacent separators give an empty entry, which passes
  // because all_of is true for it.
  std::string_view rest = list;
  while (!rest.empty()) {
    const std::size_t end = rest.find_first_of(", \t");
    const std::string_view entry = rest.substr(0, end);
    const bool good = std::all_of(entry.begin(), entry.end(), [](char c) {
      return is_host_char(c) || c == ':' || c == '[' || c == ']' || c == '/' || c == '*';
    });
    // '*' is accepted only as the whole entry. "*.corp" is refused while ".corp" passes.
    if (!good || (entry.find('*') != std::string_view::npos && entry != "*")) {
      return problem("不使用代理的主机“" + std::string(entry) + "”无效",
                     "the no-proxy entry \"" + std::string(entry) + "\" is not a host, an address or \"*\"");
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return {};
}

SystemProxy system_proxy_from_environment(const ProxyEnvironment& lookup) {
  SystemProxy system;
  const auto all = first_set(lookup, {"all_proxy", "ALL_PROXY"});
  auto http = first_set(lookup, {"http_proxy"});
  auto https = first_set(lookup, {"https_proxy", "HTTPS_PROXY"});
  if (!http) http = all;
  if (!https) https = all;
  if (http) system.http = environment_address(http->first, http->second, system.problem);
  if (https) system.https = environment_address(https->first, https->second, system.problem);
  // The no-proxy list is trimmed but not checked here.
  if (const auto no_proxy = first_set(lookup, {"no_proxy", "NO_PROXY"})) system.no_proxy = std::string(trim(no_proxy->first));
  return system;
}

SystemProxy system_proxy_from_windows_settings(std::string_view proxy, std::string_view bypass,
                                               std::string_view script) {
  SystemProxy system;
  // A script makes the whole result direct, even when a proxy string is also given.
  if (!trim(script).empty()) {
    system.problem = problem("不支持自动配置脚本，请手动填写代理",
                             "an automatic proxy configuration script is not supported; give the proxy by hand");
    return system;
  }
  std::string socks;
  std::string_view rest = trim(proxy);
  while (!rest.empty()) {
    const std::size_t end = rest.find_first_of("; \t");
    const std::string_view entry = trim(rest.substr(0, end));
    const std::size_t equals = entry.find('=');
    if (equals == std::string_view::npos) {
      // An entry without '=' sets both schemes. A later keyed entry overwrites just its own
      // scheme, so the order of entries matters.
      if (!entry.empty()) system.http = system.https = windows_address(entry, "http");
    } else {
      const std::string key = lower(trim(entry.substr(0, equals)));
      const std::string_view value = entry.substr(equals + 1);
      if (key == "http") system.http = windows_address(value, "http");
      if (key == "https") system.https = windows_address(value, "http");
      if (key == "socks") socks = windows_address(value, "socks4");
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  // The socks entry fills only a scheme that no http, https or plain entry has set.
  if (system.http.empty()) system.http = socks;
  if (system.https.empty()) system.https = socks;

  std::string list;
  rest = trim(bypass);
  while (!rest.empty()) {
    const std::size_t end = rest.find_first_of("; \t");
    for (const std::string& entry : bypass_entries(trim(rest.substr(0, end)))) {
      list += (list.empty() ? "" : ",") + entry;
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  system.no_proxy = std::move(list);
  return system;
}

ProxyRoute proxy_route(const ProxyChoice& choice, const SystemProxy& system) {
  // For system mode, the problem in SystemProxy does not reach the route; a scheme it left empty
  // simply goes direct.
  switch (choice.mode) {
    case ProxyMode::system:
      return {system.http, system.https, system.no_proxy};
    case ProxyMode::none:
      return {};
    case ProxyMode::manual: {
      if (!parse_proxy_address(choice.address).ok()) return {};
      // The trimmed address is used, the same text parse_proxy_address accepted, and both schemes
      // share it.
      const std::string address(trim(choice.address));
      return {address, address, std::string(trim(choice.no_proxy))};
    }
  }
  // Reached only for a mode value outside the enumerators, which then goes direct.
  return {};
}

ProxyProbe probe_through_proxy(const Text& url, const ProxyRoute& route, const HttpLimits& limits) {
  ProxyProbe probe;
  try {
    // no_redirect makes a 3xx reply count as reached. The default stop token is never requested,
    // so only the limits end the probe.
    const HttpResponse response =
        http_exchange(url, {.no_redirect = true}, {.limits = limits, .stop = {}, .admit_body = {}, .keep_post = false, .proxy = route});
    probe.error = response.error;
    probe.status = response.status;
    probe.message = response.message;
  } catch (...) {
    probe.error = HttpError::failed;
    probe.message = "out of memory";
  }
  return probe;
}

}  // namespace kestrin
