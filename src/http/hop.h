// The hops of one exchange: each request sent, and the redirect rule that leads to the next.
//
// - The request line carries the caller's path byte for byte through CURLOPT_REQUEST_TARGET,
//   and a request target would stick to every followed request, so redirects are followed
//   here, hop by hop, each hop with its options set afresh, by the rule of redirect.h. More
//   than 20 redirects end the exchange.
// - The header text goes out one header per non-empty line, in its order. A line whose value
//   is blank is sent as "Name:" (libcurl would otherwise read it as "drop this header"); a
//   line without a name and a colon is no header and is left out. Accept, Expect
//   (100-continue), Content-Type and Proxy-Connection are suppressed unless the header text
//   has them, so the client adds only Host, User-Agent and Content-Length of its own. Cookie,
//   Authorization and Host lines are not carried to another scheme, host or port than the
//   first URL's.
// - The process's cookie store (cookie_jar.h) serves only the calls on it: each hop sends
//   the store's cookies for its URL and stores the cookies its reply sets, redirects
//   included. A Cookie line of their header text is merged after the store's cookies into
//   one Cookie line (CURLOPT_COOKIE), so a request never carries two. libcurl's own cookie
//   engine stays off: its store has no bound, and its cost per exchange grows with it.
// - A HEAD with an empty body is libcurl's own HEAD, without a Content-Length line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "http/redirect.h"
#include "http/transfer.h"
#include "text/types.h"

namespace kestrin::curl {

enum class Verb { get, post, head };

// One request of the exchange.
struct Hop {
  std::string curl_url;
  std::string target;  // empty: the path of curl_url
  Origin origin;
  Verb verb = Verb::get;
  bool with_body = false;
};

// Everything one call needs for each of its hops.
struct Call {
  const std::vector<std::string>* header_lines = nullptr;  // never null during a call
  const std::string* agent = nullptr;  // empty: the header text carries its own User-Agent line
  std::string_view body;
  bool use_cookie_store = false;
  bool https_url = false;
  std::string proxy;   // the caller's own proxy (HttpOptions::proxy_address); wins over route
  ProxyRoute route;    // the configured proxy of each scheme
  Origin first_origin;
  HttpLimits limits{};
  bool keep_post = false;  // a 301, 302 or 303 answering a POST is refused
};

// The header text's non-empty lines, in order: CR LF, a bare CR and a bare LF each end a line
// (so none reaches the wire inside a header).
[[nodiscard]] std::vector<std::string> header_lines_of(const Text& header_text);

// Whether one of the lines is a header named `name` (in any case).
[[nodiscard]] bool has_header(const std::vector<std::string>& lines, std::string_view name);

// The proxy a hop to `origin` goes through, empty for a direct hop. The caller's own proxy
// serves plain http only for an http URL, and both schemes for an https URL; otherwise the
// route's proxy of the origin's scheme, unless its no-proxy list names the host.
[[nodiscard]] std::string proxy_for(const Call& call, const Origin& origin);

// Whether a request to `origin` through `proxy` names its target in absolute form
// ("http://host:port/path"): a plain http request through an http or https proxy does.
[[nodiscard]] bool absolute_target(const std::string& proxy, const Origin& origin);

// Whether `host` matches the no-proxy list: "*" matches every host; an entry matches the
// same name and its subdomains (a leading '.' ignored), in any case; an IPv4 CIDR entry
// ("10.0.0.0/8") matches the IPv4 addresses inside it.
[[nodiscard]] bool bypasses_proxy(std::string_view no_proxy, std::string_view host);

// The end of an exchange: how it ended and, when it did not fail, its final reply.
struct Exchange {
  Ending ending;
  long status = 0;  // the last status code of a whole header block
  std::string body;
  std::string block;
  bool block_too_long = false;  // the block did not end, or passed kHeaderBufferSize
};

// Sends `first` and the hops its redirects lead to (none with `no_redirect`), each on a
// handle of its own, until a final reply, a failure or a refused redirect.
// The watch's deadline moves on by the time a hop's reply is held by the admission hook.
[[nodiscard]] Exchange exchange(const Call& call, Hop first, bool no_redirect, Watch& watch);

}  // namespace kestrin::curl
