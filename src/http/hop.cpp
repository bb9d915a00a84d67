// One hop: its header lines, its handle's options and its transfer; and the redirect loop.
#include "http/hop.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "http/cookie_jar.h"
#include "http/handle_cache.h"
#include "text/text_ops.h"

namespace kestrin::curl {
namespace {

constexpr int kMaxRedirects = 20;

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string ascii_lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool is_blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t'; });
}

// The name of a header line: the text before its first ':' (empty when there is none).
std::string_view header_name(std::string_view line) {
  const std::size_t colon = line.find(':');
  return colon == std::string_view::npos ? std::string_view() : line.substr(0, colon);
}

// The header lines of one hop, as libcurl takes them.
HeaderList hop_headers(const Call& call, bool same_origin, std::string& merged_cookie) {
  HeaderList list;
  auto add = [&](const std::string& line) {
    // The list keeps its head; a failed append leaves it as it was.
    if (curl_slist* grown = curl_slist_append(list.get(), line.c_str())) {
      (void)list.release();
      list.reset(grown);
    }
  };
  for (const std::string& line : *call.header_lines) {
    const std::string_view name = header_name(line);
    if (name.empty()) continue;
    // Credentials and a Host line of the caller's belong to the first origin only.
    const bool first_origin_only = iequals(name, "Cookie") || iequals(name, "Authorization") || iequals(name, "Host");
    if (first_origin_only && !same_origin) continue;
    if (call.use_cookie_store && iequals(name, "Cookie")) {
      const std::string value(trim_blanks(Text(std::string_view(line).substr(name.size() + 1))).view());
      if (!value.empty()) merged_cookie += (merged_cookie.empty() ? "" : "; ") + value;
      continue;
    }
    if (is_blank(std::string_view(line).substr(name.size() + 1))) {
      add(std::string(name) + ";");  // libcurl sends "Name;" as the empty header "Name:"
    } else {
      add(line);
    }
  }
  for (const char* suppressed : {"Accept", "Expect", "Content-Type", "Proxy-Connection"}) {
    if (!has_header(*call.header_lines, suppressed)) add(std::string(suppressed) + ":");
  }
  return list;
}

// ---- the steps of a hop ---------------------------------------------------------------------

// The URL, the request target, the protocol and its checks, and the limits libcurl runs.
void set_request(CURL* e, const Call& call, const Hop& hop) {
  const auto connect_ms = std::clamp<std::int64_t>(call.limits.connect_timeout.count(), 1, INT32_MAX);
  curl_easy_setopt(e, CURLOPT_URL, hop.curl_url.c_str());
  if (!hop.target.empty()) curl_easy_setopt(e, CURLOPT_REQUEST_TARGET, hop.target.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_ms));
  curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(call.limits.max_body_bytes));
}

// The call's proxy for a hop that uses it; a direct connection otherwise.
// The no-proxy list is applied by proxy_for, so that the request target and the connection
// agree; libcurl's own list stays empty.
void set_proxy(CURL* e, const Call& call, const Hop& hop) {
  const std::string proxy = proxy_for(call, hop.origin);
  if (!proxy.empty()) {
    curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(e, CURLOPT_NOPROXY, "");  // no host bypasses the given proxy
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  } else {
    curl_easy_setopt(e, CURLOPT_PROXY, "");  // direct, whatever the environment says
  }
}

// The agent, the header lines and, for calls on the cookie store, the one Cookie line.
void set_headers(CURL* e, const Call& call, const HeaderList& headers, const std::string& cookie_line) {
  if (!call.agent->empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, call.agent->c_str());
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  if (call.use_cookie_store && !cookie_line.empty()) curl_easy_setopt(e, CURLOPT_COOKIE, cookie_line.c_str());
}

// The verb and the body it carries.
void set_verb(CURL* e, const Call& call, const Hop& hop, Reply& reply) {
  const curl_off_t body_size = hop.with_body ? static_cast<curl_off_t>(call.body.size()) : 0;
  const char* body_data = call.body.empty() ? "" : call.body.data();
  switch (hop.verb) {
    case Verb::get:
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
      break;
    case Verb::post:
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, body_size);
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, body_data);
      break;
    case Verb::head:
      // No reply body is read. libcurl sends no body with its own HEAD, so a HEAD with a body
      // goes out as a POST under the verb HEAD, and the transfer ends with the reply's headers.
      if (body_size > 0) {
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, body_size);
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, body_data);
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, "HEAD");
        reply.stop_after_headers = true;
      } else {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
      }
      break;
  }
}

struct HopOutcome {
  HopResult result;
  Reply reply;
};

HopOutcome perform_hop(const Call& call, const Hop& hop, Watch& watch) {
  HopOutcome outcome;
  Reply& reply = outcome.reply;
  reply.watch = &watch;
  reply.max_body = call.limits.max_body_bytes;

  std::string merged_cookie;
  const HeaderList headers = hop_headers(call, hop.origin == call.first_origin, merged_cookie);
  const std::string_view path = url_path_of(hop.curl_url);
  std::string cookie_line;
  if (call.use_cookie_store) {
    // The store's cookies first, then the caller's.
    cookie_line = cookie_jar().cookie_line(hop.origin, path, std::time(nullptr));
    if (!merged_cookie.empty()) cookie_line += (cookie_line.empty() ? "" : "; ") + merged_cookie;
    reply.keep_cookies = true;
  }
  LentEasy easy(call.use_cookie_store);
  CURL* e = easy.get();
  if (e == nullptr) {
    outcome.result.ended = HttpError::failed;
    outcome.result.message = "the HTTP client could not be set up";
    return outcome;
  }
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, reply.error_text.data());
  set_request(e, call, hop);
  set_proxy(e, call, hop);
  set_headers(e, call, headers, cookie_line);
  set_verb(e, call, hop, reply);
  attach_reply(e, reply);

  reply.last_activity = Clock::now();
  outcome.result = run_transfer(e, reply, watch);
  if (call.use_cookie_store) {
    const std::time_t now = std::time(nullptr);
    for (const std::string& line : reply.set_cookies) cookie_jar().store(line, hop.origin, path, now);
  }
  if (outcome.result.code == CURLE_OK && !outcome.result.ended && !reply.held) easy.ended_cleanly();
  if (reply.stopped_after_headers && outcome.result.code == CURLE_WRITE_ERROR) outcome.result.code = CURLE_OK;
  return outcome;
}

// The hop a followed redirect leads to: the same verb and body when it is followed as sent,
// else a GET without the body (a HEAD stays a HEAD).
Hop next_hop(const Hop& hop, RedirectStep step, Origin to, std::string url) {
  Hop next;
  next.origin = std::move(to);
  next.curl_url = std::move(url);
  if (step == RedirectStep::follow_as_sent) {
    next.verb = hop.verb;
    next.with_body = hop.with_body;
  } else {
    next.verb = hop.verb == Verb::head ? Verb::head : Verb::get;
    next.with_body = false;
  }
  return next;
}

}  // namespace

std::vector<std::string> header_lines_of(const Text& header_text) {
  std::vector<std::string> lines;
  std::string_view rest = header_text.view();
  while (!rest.empty()) {
    const std::size_t end = rest.find_first_of("\r\n");
    const std::string_view line = rest.substr(0, end);
    if (!line.empty()) lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return lines;
}

bool has_header(const std::vector<std::string>& lines, std::string_view name) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return iequals(header_name(line), name); });
}

std::string proxy_for(const Call& call, const Origin& origin) {
  if (!call.proxy.empty()) return call.https_url || origin.scheme == "http" ? call.proxy : std::string();
  const std::string& proxy = origin.scheme == "https" ? call.route.https : call.route.http;
  if (proxy.empty() || bypasses_proxy(call.route.no_proxy, origin.host)) return {};
  return proxy;
}

bool absolute_target(const std::string& proxy, const Origin& origin) {
  if (proxy.empty() || origin.scheme != "http") return false;
  const std::size_t colon = proxy.find("://");
  if (colon == std::string::npos) return true;  // a bare host:port is an http proxy
  const std::string scheme = ascii_lower(proxy.substr(0, colon));
  return scheme == "http" || scheme == "https";
}

namespace {

// An IPv4 address as a number; nullopt when `text` is not four decimal parts of 0 to 255.
std::optional<std::uint32_t> ipv4_of(std::string_view text) {
  std::uint32_t value = 0;
  int parts = 0;
  while (parts < 4) {
    std::size_t digits = 0;
    unsigned part = 0;
    while (digits < text.size() && digits < 4 && text[digits] >= '0' && text[digits] <= '9') {
      part = part * 10 + static_cast<unsigned>(text[digits] - '0');
      ++digits;
    }
    if (digits == 0 || digits > 3 || part > 255) return std::nullopt;
    value = (value << 8) | part;
    text.remove_prefix(digits);
    ++parts;
    if (parts < 4) {
      if (text.empty() || text.front() != '.') return std::nullopt;
      text.remove_prefix(1);
    }
  }
  if (!text.empty()) return std::nullopt;
  return value;
}

bool entry_matches(std::string_view entry, std::string_view host) {
  if (entry == "*") return true;
  const std::size_t slash = entry.find('/');
  if (slash != std::string_view::npos) {
    const auto net = ipv4_of(entry.substr(0, slash));
    const auto address = ipv4_of(host);
    const std::string_view bits_text = entry.substr(slash + 1);
    if (!net || !address || bits_text.empty() || bits_text.size() > 2) return false;
    int bits = 0;
    for (const char c : bits_text) {
      if (c < '0' || c > '9') return false;
      bits = bits * 10 + (c - '0');
    }
    if (bits > 32) return false;
    const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
    return (*net & mask) == (*address & mask);
  }
  if (!entry.empty() && entry.front() == '.') entry.remove_prefix(1);
  if (entry.size() > 1 && entry.front() == '[' && entry.back() == ']') entry = entry.substr(1, entry.size() - 2);
  if (entry.empty()) return false;
  if (iequals(entry, host)) return true;
  return host.size() > entry.size() && host[host.size() - entry.size() - 1] == '.' &&
         iequals(host.substr(host.size() - entry.size()), entry);
}

}  // namespace

bool bypasses_proxy(std::string_view no_proxy, std::string_view host) {
  if (host.size() > 1 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  while (!no_proxy.empty()) {
    const std::size_t end = no_proxy.find_first_of(", \t");
    const std::string_view entry = no_proxy.substr(0, end);
    if (!entry.empty() && entry_matches(entry, host)) return true;
    if (end == std::string_view::npos) break;
    no_proxy.remove_prefix(end + 1);
  }
  return false;
}

Exchange exchange(const Call& call, Hop hop, bool no_redirect, Watch& watch) {
  Exchange done;
  for (int redirects = 0;; ++redirects) {
    HopOutcome outcome = perform_hop(call, hop, watch);
    const HopResult& result = outcome.result;
    Reply& reply = outcome.reply;
    if (result.status != 0 && reply.headers_done()) done.status = result.status;  // a whole header block came
    done.ending = ending_of(result, reply, watch);
    if (done.ending.error != HttpError::none) return done;

    if (!no_redirect && !result.redirect_url.empty()) {
      Origin to = origin_of(result.redirect_url);
      RedirectVerdict verdict = redirect_verdict(hop.origin, to, result.status);
      if (verdict.step == RedirectStep::follow_without_body && call.keep_post && hop.verb == Verb::post) {
        // The GET would go without the upload, and its answer would pass for the upload's.
        verdict = {RedirectStep::refuse, "a " + std::to_string(result.status) +
                                             " redirect would send the POST again as a GET without its body"};
      }
      if (verdict.step == RedirectStep::refuse) {
        done.ending = {HttpError::redirect_refused, std::move(verdict.reason)};
        return done;
      }
      if (verdict.step != RedirectStep::not_a_redirect) {
        if (redirects == kMaxRedirects) {
          done.ending = {HttpError::redirect_refused, "more than " + std::to_string(kMaxRedirects) + " redirects"};
          return done;
        }
        hop = next_hop(hop, verdict.step, std::move(to), result.redirect_url);
        continue;
      }
    }

    done.body = std::move(reply.body);
    done.block = std::move(reply.block);
    done.block_too_long = !reply.headers_done() || reply.block_length >= kHeaderBufferSize;
    return done;
  }
}

}  // namespace kestrin::curl
