// One complete HTTP exchange on libcurl.
//
// Every request the tool sends goes through http_request. The request line, header lines
// and body are exact: the client adds only Host, User-Agent and the body length of its own.
// Failures are values: http_exchange says how an exchange ended, and http_request gives the
// body of a complete exchange or empty Bytes.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "text/types.h"

namespace kestrin {

// 0 GET, 1 POST, 2 HEAD; anything else is sent as GET.
using HttpMethod = int;
inline constexpr HttpMethod kHttpGet = 0;
inline constexpr HttpMethod kHttpPost = 1;
inline constexpr HttpMethod kHttpHead = 2;

// The arguments after the URL, in their order; designated initializers name the ones given.
// Every member has an explicit initializer, so leaving members out draws no warning.
struct HttpOptions {
  HttpMethod method = kHttpGet;
  Text text_body{};                 // sent as its GBK bytes when byte_body is empty
  std::optional<Text> cookies{};    // given (even empty): stored cookies neither sent nor kept
  Text* cookies_out = nullptr;      // "name=value; name=value" of the reply's Set-Cookie lines
  Text header_text{};               // extra header lines separated by CR LF
  Text* headers_out = nullptr;      // the final reply's status and header lines, each ending in
                                    // CR LF, then CR LF; 5000 spaces on failure or past 4999 bytes
  bool no_redirect = false;         // true: a redirect reply is returned, not followed
  Bytes byte_body{};                // sent instead of text_body when not empty
  Text proxy_address{};             // host:port of an HTTP proxy; empty means direct
};

// Limits that keep a dead, slow or hostile server from holding the caller or exhausting
// memory. Every program builds one value (inside its configuration) and passes it down.
struct HttpLimits {
  std::chrono::milliseconds connect_timeout;  // to establish the connection
  std::chrono::milliseconds stall_timeout;    // with nothing sent or received, the exchange fails
  std::chrono::milliseconds deadline;         // the whole exchange, redirects included
  std::size_t max_body_bytes;                 // a larger reply body fails the exchange
};
inline constexpr HttpLimits kDefaultHttpLimits{std::chrono::seconds(30), std::chrono::seconds(120),
                                               std::chrono::minutes(5), std::size_t{32} << 20};

// How an exchange ended.
enum class HttpError {
  none,                  // a complete reply arrived (whatever its status code)
  bad_url,               // the URL cannot be sent: a line break, not a plain host, a bad port
  refused,               // the server refused the connection
  name_not_resolved,     // the host name could not be resolved
  connect_timed_out,     // no connection within the connect time-out
  closed_without_reply,  // the connection closed (or reset) before a complete reply header
  not_http_reply,        // the server answered with something that has no HTTP status line
  stalled,               // nothing sent or received for the stall time-out
  deadline_passed,       // the exchange took longer than its deadline
  reply_too_large,       // the reply body grew past the size limit
  reply_cut_off,         // the body ended before its Content-Length or its last chunk
  redirect_refused,      // a redirect that must not be followed (see http_exchange)
  tls,                   // the TLS handshake or the certificate check failed
  stopped,               // the caller's stop token was set
  failed,                // anything else (out of memory, an internal error of the client)
};

// The short English name of a kind: "connect timed out", "reply cut off", ...
[[nodiscard]] std::string_view http_error_name(HttpError error);

// The outcome of one exchange, in the manner of cpr's Response.
struct HttpResponse {
  HttpError error = HttpError::failed;
  std::string message;  // one short line on the failure (empty when error is none)
  long status = 0;      // the final reply's status code; 0 when none arrived
  Bytes body;           // the final reply's body; empty unless error is none
  Text headers;         // the final reply's header block as headers_out gives it
  [[nodiscard]] bool ok() const noexcept { return error == HttpError::none; }
};

// Asked as reply body bytes arrive, with the body's size once the new bytes are kept; false
// holds the transfer (nothing more is read, and neither the stall time-out nor the deadline
// runs: the wait is the caller's, not the server's) and the question is asked again a moment
// later, until it says true or a stop ends the exchange. Called on the exchange's own thread.
using BodyAdmission = std::function<bool(std::size_t body_bytes)>;

// The proxy each scheme of one exchange goes through, and the hosts that go direct.
// Empty proxies: direct, whatever the environment says. A host that matches the no-proxy
// list ("*" for all; a name matches itself and its subdomains; an IPv4 address or a
// CIDR range) goes direct. Made from the user's choice by proxy_route (http/proxy.h).
struct ProxyRoute {
  std::string http;
  std::string https;
  std::string no_proxy;
  [[nodiscard]] bool direct() const { return http.empty() && https.empty(); }
  bool operator==(const ProxyRoute&) const = default;
};

// What governs one exchange besides its arguments.
struct ExchangeControl {
  HttpLimits limits = kDefaultHttpLimits;
  std::stop_token stop{};       // once stop is requested the exchange ends within a second
  BodyAdmission admit_body{};   // empty: every byte is admitted
  // true: a 301, 302 or 303 answering a POST ends the exchange as redirect_refused instead of
  // sending a GET without the body (for uploads, whose answer must answer the upload)
  bool keep_post = false;
  ProxyRoute proxy{};  // the configured proxy; HttpOptions::proxy_address, when given, wins
};

// One exchange with `url` (absolute or scheme-less), with the arguments of http_request.
// Redirects: 301, 302 and 303 are followed as a GET without the body (refused for a POST
// under control.keep_post); 307 and 308 are
// followed, with the body, only to the same scheme, host and port, and end the exchange as
// redirect_refused otherwise; a hop from https to http is refused; more than 20 fail. A reply
// cut off in its body is a failure (reply_cut_off), never a short body. Throws nothing.
[[nodiscard]] HttpResponse http_exchange(const Text& url, const HttpOptions& options = {},
                                         const ExchangeControl& control = {});

// Closes the idle connections this thread keeps between exchanges. A thread that made
// exchanges calls it before it ends; the next exchange on the thread connects afresh.
void http_release_thread_connections() noexcept;

// The reply body of one exchange with `url` under kDefaultHttpLimits: the body when the
// exchange ends with HttpError::none, empty otherwise. The status code is not examined: an
// error page's body is returned like any other.
[[nodiscard]] Bytes http_request(const Text& url, const HttpOptions& options = {});

}  // namespace kestrin
