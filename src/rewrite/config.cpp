// The configuration value and its reading from the environment.
#include "rewrite/config.h"

#include <algorithm>
#include <cctype>

#include "text/text_ops.h"

namespace kestrin {
namespace {

// The cast to unsigned char keeps bytes above 0x7F, which are negative in a plain char, within the
// values std::isalnum accepts.
bool is_host_character(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.' || c == '_';
}

// A value with its surrounding blanks (spaces, tabs) removed.
std::string_view trimmed(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  return value;
}

Text service_url(const Text& host) { return join_texts({"http://", host, "/api.php"}); }

}  // namespace

// Only the first colon splits name from port, so "a:1:2" has port "1:2" and fails the digit check.
// "a:" fails as an empty port, and "a:0" passes the digit check but fails the range check.
std::string host_problem(std::string_view host) {
  if (host.empty()) return "it is empty";
  const std::size_t colon = host.find(':');
  const std::string_view name = host.substr(0, colon);
  if (name.empty()) return "it names no host";
  if (!std::all_of(name.begin(), name.end(), is_host_character)) {
    return "a host name holds only letters, digits, '-', '.' and '_'";
  }
  if (colon == std::string_view::npos) return {};
  const std::string_view port = host.substr(colon + 1);
  if (port.empty() || port.size() > 5 ||
      !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return "the port must be a number from 1 to 65535";
  }
  // At most five digits have passed the check above, so std::stol cannot overflow or throw here.
  const long number = std::stol(std::string(port));
  if (number < 1 || number > 65535) return "the port must be a number from 1 to 65535";
  return {};
}

// The first bad host returns at once with the error set, leaving the hosts read before it changed
// and the later ones at their defaults.
ConfigResult config_from_environment(const EnvironmentLookup& lookup) {
  ConfigResult result;
  struct Setting {
    const char* variable;
    Text* host;
  };
  Endpoints& endpoints = result.config.endpoints;
  const Setting settings[] = {{"KESTRIN_PRIMARY_HOST", &endpoints.primary_host},
                              {"KESTRIN_BATCH_HOST", &endpoints.batch_host},
                              {"KESTRIN_SITE_HOST", &endpoints.site_host}};
  for (const Setting& setting : settings) {
    const std::optional<std::string> value = lookup ? lookup(setting.variable) : std::nullopt;
    if (!value) continue;
    const std::string_view host = trimmed(*value);
    if (host.empty()) continue;  // an empty value counts as unset
    if (const std::string problem = host_problem(host); !problem.empty()) {
      // The message quotes the value as set, blanks included, not the trimmed host.
      result.error = std::string(setting.variable) + "='" + *value + "' is not a host or host:port: " + problem;
      return result;
    }
    *setting.host = Text(std::string(host));
  }
  // A null lookup is replaced by one that finds nothing, so read_system_proxy always gets a
  // callable.
  result.config.system_proxy = read_system_proxy(lookup ? ProxyEnvironment(lookup) : ProxyEnvironment([](const char*) {
    return std::optional<std::string>();
  }));
  const std::optional<std::string> proxy = lookup ? lookup("KESTRIN_PROXY") : std::nullopt;
  const std::string_view address = proxy ? trimmed(*proxy) : std::string_view();
  // "none" must match exactly after trimming; any other case or spelling is parsed as an address.
  if (address == "none") {
    result.config.proxy.mode = ProxyMode::none;
  } else if (!address.empty()) {
    const ProxyAddressCheck check = parse_proxy_address(address);
    if (!check.ok()) {
      result.error = "KESTRIN_PROXY='" + *proxy + "' is not a proxy address: " + check.problem.english;
      return result;
    }
    // The trimmed address is stored, not the raw value.
    result.config.proxy = {ProxyMode::manual, std::string(address), {}};
  }
  return result;
}

ProxyRoute proxy_route_of(const Config& config) { return proxy_route(config.proxy, config.system_proxy); }

Text primary_service_url(const Endpoints& endpoints) { return service_url(endpoints.primary_host); }

Text batch_service_url(const Endpoints& endpoints) { return service_url(endpoints.batch_host); }

}  // namespace kestrin
