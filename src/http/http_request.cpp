// http_exchange and http_request on libcurl: the call's URL and header text, its one
// exchange (hop.h, transfer.h) and what the caller gets back.
//
// - A URL holding CR or LF, a host that is not a plain host name (letters, digits, '-', '.',
//   '_') or a port outside 1 to 65535 fails the call (bad_url) before anything is sent.
// - The request line carries the path from url_path byte for byte through
//   CURLOPT_REQUEST_TARGET; libcurl would otherwise reject a space, drop a "#fragment" and
//   fold "/../" segments. The URL given to libcurl (for the connection and for matching
//   cookie paths) carries the same path with spaces, control bytes, '#' and bytes of 0x80
//   and above percent-encoded. Through an http or https proxy a plain-http request's target
//   is the absolute "http://host[:port]" + path, as a proxy expects it.
// - A User-Agent line in the header text takes the place of the client's own.
// - The cookie engine runs only for calls that leave `cookies` out, on one process-wide
//   store (handle_cache.h).
// - A body shorter than its Content-Length, or a chunked body without its last chunk, is
//   reply_cut_off: no body is given. A close or reset before a complete header block is
//   closed_without_reply.
// - On any failure the body is empty and headers_out is 5000 spaces.
// - headers_out is the final reply's status line and header lines, each ending in CR LF,
//   and the empty line that ends the block: "HTTP/1.1 200 OK\r\n...\r\n\r\n".
#include "http/http_request.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/handle_cache.h"
#include "http/hop.h"
#include "http/transfer.h"
#include "http/url.h"
#include "text/text_ops.h"
#include "text/thread_kept.h"

namespace kestrin {
namespace {

using curl::Call;
using curl::Clock;
using curl::Exchange;
using curl::Hop;
using curl::kHeaderBufferSize;
using curl::Verb;
using curl::Watch;
using std::chrono::milliseconds;

constexpr const char* kDefaultAgent = "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";
constexpr std::size_t kLongestMessage = 300;

// A host libcurl will take as a plain host name: letters, digits, '-', '.', '_'.
bool is_plain_host(std::string_view host) {
  return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
  });
}

// The path as libcurl's URL parser accepts it; the request line still gets the original.
std::string url_safe_path(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string safe;
  safe.reserve(path.size());
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F || c == '#') {
      safe += '%';
      safe += kHex[byte >> 4];
      safe += kHex[byte & 0x0F];
    } else {
      safe += c;
    }
  }
  return safe;
}

// A message as one short line: control bytes become blanks, and it is cut at a sane length.
std::string one_line(std::string_view text) {
  std::string line;
  line.reserve(std::min(text.size(), kLongestMessage));
  for (const char c : text) {
    if (line.size() == kLongestMessage) break;
    line += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? ' ' : c;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

// The agent string: the default one, or the value of the header text's User-Agent line.
Text agent_string(const Text& header_text) {
  if (find_first(header_text, "User-Agent:", 1, true) == -1) return kDefaultAgent;
  const Text agent = trim_blanks(text_between(header_text + "\r\n", "User-Agent:", "\r\n"));
  return agent.empty() ? header_value(header_text) : agent;
}

// The header text sent with the request: the caller's lines, then Accept, Referer,
// Accept-Language and Content-Type unless present (case exact), then the given cookies.
Text assembled_header_text(const Text& url, const HttpOptions& options) {
  Text h = options.header_text;
  if (h.empty()) {
    h = "Accept: */*";
  } else if (find_first(h, "Accept:") == -1) {
    h += "\r\nAccept: */*";
  }
  if (find_first(h, "Referer:") == -1) h += "\r\nReferer: " + url;
  if (find_first(h, "Accept-Language:") == -1) h += "\r\nAccept-Language: zh-cn";
  if (find_first(h, "Content-Type:") == -1) h += "\r\nContent-Type: application/x-www-form-urlencoded";
  if (options.cookies && !options.cookies->empty()) {
    h += find_first(*options.cookies, "Cookie:") != -1 ? "\r\n" + *options.cookies : "\r\nCookie: " + *options.cookies;
  }
  return h;
}

// Name and value of each Set-Cookie line of the reply headers, joined with "; "; the
// attributes after the first ';' are dropped.
Text cookies_of(const Text& headers) {
  Text cookies;
  for (const Text& line : split_on(headers, "\r\n")) {
    if (find_first(line, "Set-Cookie") == -1) continue;
    const Text value = find_first(line, ";") != -1 ? text_between(line, "Set-Cookie:", ";")
                                                   : replace_all(line, "Set-Cookie:", "", true);
    cookies += trim_blanks(value) + "; ";
  }
  return left_of(cookies, static_cast<int>(cookies.size()) - 2);
}

// Why a URL cannot be sent; empty when it can.
std::string url_problem(const Text& url, const Text& host, int port) {
  // A line break in the URL would split the request line or the Referer line.
  if (url.view().find_first_of("\r\n") != std::string_view::npos) return "the URL holds a line break";
  if (!is_plain_host(host.view())) return "the URL's host is not a plain host name: " + host.str();
  if (port < 1 || port > 65535) return "the URL's port is outside 1 to 65535";
  return {};
}

// What a call makes of its URL and header text: scheme, host, port and path, why the URL
// cannot be sent, and the header lines with the agent.
struct CallShape {
  bool https_url = false;
  UrlParts parts;
  std::string problem;
  std::vector<std::string> header_lines;
  std::string agent;  // empty: the header text carries its own User-Agent line
};

CallShape shape_of(const Text& url, const HttpOptions& options) {
  CallShape shape;
  shape.https_url = left_of(lower_ascii(url), 8) == "https://";
  shape.parts = url_parts(url);
  shape.problem = url_problem(url, shape.parts.host, shape.parts.port);
  shape.header_lines = curl::header_lines_of(assembled_header_text(url, options));
  if (!curl::has_header(shape.header_lines, "User-Agent")) {
    const std::string agent = agent_string(options.header_text).str();
    shape.agent = agent.substr(0, agent.find_first_of("\r\n"));  // a line break would end the header
  }
  return shape;
}

// The shape of this thread's last call without a cookies argument, kept for the next one: a
// service is called with the same URL and header text pass after pass, job after job.
// A call made from inside another call's callback on the same thread works on a shape of its
// own, so that the outer call's shape stays as it was; so does every call where threads keep
// no objects (text/thread_kept.h).
struct KeptShape {
  bool valid = false;
  bool lent = false;
  std::string url;
  std::string header_text;
  CallShape shape;
};

class ShapeOfCall {
 public:
  ShapeOfCall(const Text& url, const HttpOptions& options) {
    KeptShape* kept = thread_kept<KeptShape>();
    // The cookies argument goes into the header lines: such a call is shaped afresh.
    if (kept == nullptr || options.cookies.has_value() || kept->lent) {
      own_ = shape_of(url, options);
      return;
    }
    if (!kept->valid || kept->url != url.view() || kept->header_text != options.header_text.view()) {
      kept->valid = false;
      kept->shape = shape_of(url, options);
      kept->url = url.str();
      kept->header_text = options.header_text.str();
      kept->valid = true;
    }
    kept->lent = true;
    kept_ = kept;
  }
  ShapeOfCall(const ShapeOfCall&) = delete;
  ShapeOfCall& operator=(const ShapeOfCall&) = delete;
  ~ShapeOfCall() {
    if (kept_ != nullptr) kept_->lent = false;
  }
  [[nodiscard]] const CallShape& get() const { return kept_ != nullptr ? kept_->shape : own_; }

 private:
  KeptShape* kept_ = nullptr;
  CallShape own_;
};


// ---- the steps of an exchange ---------------------------------------------------------------

Verb verb_of(HttpMethod method) {
  if (method == kHttpPost) return Verb::post;
  if (method == kHttpHead) return Verb::head;
  return Verb::get;  // a method outside 0 to 2 is a GET
}

// What each hop of the call needs: the header lines and agent of its shape, the body (the
// text's own bytes go out as they are; options outlive the call), cookies, proxy and limits.
Call call_of(const CallShape& shape, const HttpOptions& options, const ExchangeControl& control, Verb verb) {
  Call call;
  call.https_url = shape.https_url;
  call.header_lines = &shape.header_lines;
  call.agent = &shape.agent;
  if (verb != Verb::get) call.body = !options.byte_body.empty() ? options.byte_body.view() : options.text_body.view();
  call.use_cookie_store = !options.cookies.has_value();
  call.proxy = options.proxy_address.str();
  call.route = control.proxy;
  call.limits = control.limits;
  call.keep_post = control.keep_post;
  return call;
}

// One deadline for every hop; a deadline too far off to count stands for "very late".
Watch watch_of(const ExchangeControl& control) {
  const auto deadline = std::clamp(control.limits.deadline, milliseconds(0), milliseconds(std::chrono::hours(24 * 365)));
  Watch watch;
  watch.deadline = control.limits.deadline;
  watch.deadline_at = Clock::now() + deadline;
  watch.stall_timeout = control.limits.stall_timeout;
  watch.stop = control.stop;
  watch.admit = &control.admit_body;
  return watch;
}

// The first hop goes to the host and port the URL names, with the path unchanged.
Hop first_hop(const Call& call, const UrlParts& parts, Verb verb) {
  const std::string host = parts.host.str();
  const int port = parts.port;
  const Text& path = parts.path;
  Hop first;
  first.origin = {call.https_url ? "https" : "http", host, port};
  first.curl_url = first.origin.scheme + "://" + host + ":" + std::to_string(port) + url_safe_path(path.view());
  first.target = path.str();
  if (curl::absolute_target(curl::proxy_for(call, first.origin), first.origin)) {
    first.target = "http://" + host + (port == 80 ? "" : ":" + std::to_string(port)) + path.str();
  }
  first.verb = verb;
  first.with_body = verb != Verb::get;
  return first;
}

// The caller's result, with the outputs of `options` written: the reply headers and cookies
// from the block when it fits the 5000-byte buffer, else from 5000 spaces.
HttpResponse response_of(Exchange done, const HttpOptions& options) {
  HttpResponse response;
  response.error = done.ending.error;
  response.status = done.status;
  const bool ok = done.ending.error == HttpError::none;
  if (!ok) response.message = one_line(done.ending.message.empty() ? http_error_name(response.error) : done.ending.message);

  Text headers = ok && !done.block_too_long ? Text(std::move(done.block)) : Text(std::string(kHeaderBufferSize, ' '));
  headers = replace_all(headers, "Set-Cookie", "Set-Cookie", true);
  if (options.cookies_out) *options.cookies_out = cookies_of(headers);
  if (options.headers_out) *options.headers_out = headers;
  response.headers = std::move(headers);
  if (ok) response.body = Bytes(std::move(done.body));
  return response;
}

// The exchange, with the outputs of `options` written. May throw std::bad_alloc.
HttpResponse run_exchange(const Text& url, const HttpOptions& options, const ExchangeControl& control) {
  curl::ensure_curl_ready();
  const Verb verb = verb_of(options.method);
  const ShapeOfCall shape_of_call(url, options);
  const CallShape& shape = shape_of_call.get();
  Call call = call_of(shape, options, control, verb);
  Watch watch = watch_of(control);

  Exchange done;
  if (!shape.problem.empty()) {
    done.ending = {HttpError::bad_url, shape.problem};
  } else if (control.stop.stop_requested()) {
    done.ending = {HttpError::stopped, "stopped before the exchange began"};
  } else {
    Hop first = first_hop(call, shape.parts, verb);
    call.first_origin = first.origin;
    // A stop request wakes this thread's transfer loop out of its wait at once.
    CURLM* multi = curl::thread_connections();
    const std::stop_callback wake(control.stop, [multi] {
      if (multi) curl_multi_wakeup(multi);
    });
    done = curl::exchange(call, std::move(first), options.no_redirect, watch);
  }
  return response_of(std::move(done), options);
}

}  // namespace

std::string_view http_error_name(HttpError error) {
  switch (error) {
    case HttpError::none: return "none";
    case HttpError::bad_url: return "bad URL";
    case HttpError::refused: return "connection refused";
    case HttpError::name_not_resolved: return "host name not resolved";
    case HttpError::connect_timed_out: return "connect timed out";
    case HttpError::closed_without_reply: return "connection closed without a reply";
    case HttpError::not_http_reply: return "not an HTTP reply";
    case HttpError::stalled: return "stalled";
    case HttpError::deadline_passed: return "deadline passed";
    case HttpError::reply_too_large: return "reply too large";
    case HttpError::reply_cut_off: return "reply cut off";
    case HttpError::redirect_refused: return "redirect refused";
    case HttpError::tls: return "TLS failed";
    case HttpError::stopped: return "stopped";
    case HttpError::failed: return "exchange failed";
  }
  return "exchange failed";
}

HttpResponse http_exchange(const Text& url, const HttpOptions& options, const ExchangeControl& control) {
  try {
    return run_exchange(url, options, control);
  } catch (...) {
    // Out of memory on the way: the exchange failed, and the outputs say so as far as they can.
    HttpResponse response;
    response.error = HttpError::failed;
    try {
      response.message = "out of memory";
      if (options.headers_out) *options.headers_out = Text(std::string(kHeaderBufferSize, ' '));
      if (options.cookies_out) *options.cookies_out = Text();
    } catch (...) {
    }
    return response;
  }
}

Bytes http_request(const Text& url, const HttpOptions& options) {
  HttpResponse response = http_exchange(url, options, {});
  return response.ok() ? std::move(response.body) : Bytes();
}

void http_release_thread_connections() noexcept { curl::release_thread_connections(); }

}  // namespace kestrin
