// The configuration of one program run: where the services are, and the limits every
// exchange and every batch job keeps to. Each program's main builds one value, from its
// environment and its options, and passes it down; nothing below main reads the environment.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/http_request.h"
#include "http/proxy.h"
#include "text/types.h"

namespace kestrin {

// The hosts of the two rewriting services and of the product web site, each a host name or
// "host:port".
struct Endpoints {
  Text primary_host = "api.kestrinseo.com";
  Text batch_host = "batch.kestrinseo.com";
  Text site_host = "www.kestrinseo.com";
};

// The largest batch input that is uploaded; a larger file is refused without an exchange.
inline constexpr std::size_t kDefaultMaxInputBytes = std::size_t{16} << 20;
// Input and reply bytes that the batch jobs in flight may hold together; a job waits to start,
// and a reply waits to grow, while the jobs in flight hold more.
inline constexpr std::size_t kDefaultBatchMemoryBudget = std::size_t{512} << 20;

// The shape a reply may have, beside its size cap (limits.max_body_bytes): a reply beyond any
// of them is refused before it is read ("reply too complex"), so that reading one reply costs
// bounded memory and time.
inline constexpr std::size_t kDefaultMaxReplyValues = 100'000;  // values in all
inline constexpr std::size_t kDefaultMaxReplyMembers = 10'000;  // members of one object
inline constexpr std::size_t kDefaultMaxReplyDepth = 512;       // objects and arrays nested

struct Config {
  Endpoints endpoints{};
  HttpLimits limits = kDefaultHttpLimits;
  std::size_t max_input_bytes = kDefaultMaxInputBytes;
  std::size_t batch_memory_budget = kDefaultBatchMemoryBudget;
  std::size_t max_reply_values = kDefaultMaxReplyValues;
  std::size_t max_reply_members = kDefaultMaxReplyMembers;
  std::size_t max_reply_depth = kDefaultMaxReplyDepth;
  // The user's proxy choice (KESTRIN_PROXY, the CLI's --proxy, the window's 设置 page) and the
  // system's proxy as main read it; every exchange goes by proxy_route(proxy, system_proxy).
  ProxyChoice proxy{};
  SystemProxy system_proxy{};
  // Protected keywords (UTF-8): a single run hands each to the service as a placeholder and
  // puts it back after each pass; a batch file's reply must hold each as often as the file.
  // The CLI's --keep and --keep-file, the window's 设置 page; empty: none.
  std::vector<Utf8Text> keywords{};
};

// The route of every exchange the configuration governs.
[[nodiscard]] ProxyRoute proxy_route_of(const Config& config);

// Why `host` cannot name a service: empty when it is a host name (letters, digits, '-', '.',
// '_') with an optional ":port" of 1 to 65535; otherwise a short English reason.
[[nodiscard]] std::string host_problem(std::string_view host);

// A configuration, or the reason the environment does not give one.
struct ConfigResult {
  Config config{};
  std::string error;  // empty on success; otherwise names the variable and the problem
};

// Looks up an environment variable: its value, or nullopt when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// The defaults, with KESTRIN_PRIMARY_HOST, KESTRIN_BATCH_HOST and KESTRIN_SITE_HOST taken
// from `lookup` when they are set and not empty (surrounding blanks trimmed). A value that is
// not a host or host:port gives an error naming the variable. The system's proxy is read
// through `lookup` (read_system_proxy); KESTRIN_PROXY, when set and not empty, is a manual
// proxy choice ("none": no proxy), and a malformed one gives an error naming it.
[[nodiscard]] ConfigResult config_from_environment(const EnvironmentLookup& lookup);

// "http://" + the primary (batch) host + "/api.php".
[[nodiscard]] Text primary_service_url(const Endpoints& endpoints);
[[nodiscard]] Text batch_service_url(const Endpoints& endpoints);

}  // namespace kestrin
