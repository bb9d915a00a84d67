// The bounded cookie store.
#include "http/cookie_jar.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>

namespace kestrin::curl {
namespace {

// Strips only spaces and tabs from both ends; other whitespace such as a carriage return stays
// part of the text.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Each byte is cast to unsigned char before std::tolower, because passing a negative char (a byte
// above 127) to it is undefined.
std::string lowered(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

bool is_ip_address(std::string_view host) {
  if (host.find(':') != std::string_view::npos) return true;  // IPv6
  return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c)) || c == '.';
  });
}

// Whether `host` is `domain` or a name under it.
bool domain_covers(std::string_view domain, std::string_view host) {
  if (host == domain) return true;
  return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.' &&
         !is_ip_address(host);
}

// The directory of a request path: up to its last '/', or "/".
std::string default_path(std::string_view path) {
  const std::size_t last = path.rfind('/');
  // "/a/b/c" gives "/a/b"; "/a" has its last slash at 0 and gives "/", as do an empty path and one
  // not starting with '/'.
  if (path.empty() || path.front() != '/' || last == 0 || last == std::string_view::npos) return "/";
  return std::string(path.substr(0, last));
}

bool path_covers(std::string_view cookie_path, std::string_view path) {
  if (path == cookie_path) return true;
  // Reaching the index is in range because the path starts with cookie_path and differs from it,
  // so it is longer: "/docs" covers "/docs/x" but not "/docsx", while "/docs/" covers both
  // "/docs/x" and "/docs/".
  return path.starts_with(cookie_path) && (cookie_path.ends_with('/') || path[cookie_path.size()] == '/');
}

}  // namespace

std::string_view url_path_of(std::string_view url) {
  const std::size_t scheme = url.find("://");
  std::size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  start = url.find_first_of("/?#", start);
  if (start == std::string_view::npos || url[start] != '/') return "/";
  const std::size_t end = url.find_first_of("?#", start);
  return url.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

void CookieJar::store(std::string_view set_cookie, const Origin& from, std::string_view path, std::time_t now) {
  std::string_view rest = set_cookie;
  const std::size_t first_end = rest.find(';');
  const std::string_view pair = rest.substr(0, first_end);
  rest = first_end == std::string_view::npos ? std::string_view() : rest.substr(first_end + 1);
  const std::size_t equals = pair.find('=');
  // Only the part before the first ';' is the name and value; without '=' the whole line is
  // dropped.
  if (equals == std::string_view::npos) return;
  Cookie cookie;
  cookie.name = std::string(trimmed(pair.substr(0, equals)));
  cookie.value = std::string(trimmed(pair.substr(equals + 1)));
  if (cookie.name.empty() || cookie.name.size() + cookie.value.size() > bounds_.max_bytes) return;

  // Without a Domain attribute the cookie is filed under the replying host and stays host_only.
  std::string domain = from.host;
  bool remove = false;
  bool max_age = false;
  while (!rest.empty()) {
    const std::size_t end = rest.find(';');
    const std::string_view attribute = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const std::size_t eq = attribute.find('=');
    const std::string key = lowered(trimmed(attribute.substr(0, eq)));
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : trimmed(attribute.substr(eq + 1));
    if (key == "domain" && !value.empty()) {
      std::string named = lowered(value.front() == '.' ? value.substr(1) : value);
      // A domain above the host, never a bare top-level name or another host.
      if (!domain_covers(named, from.host)) return;
      // Refuses a dotless parent such as "com" for host "a.com", yet a dotless host such as
      // "localhost" may name itself.
      if (named != from.host && named.find('.') == std::string::npos) return;
      domain = std::move(named);
      cookie.host_only = domain == from.host;
    } else if (key == "path" && value.starts_with('/')) {
      cookie.path = std::string(value);
    } else if (key == "secure") {
      cookie.secure = true;
    } else if (key == "max-age" && !value.empty()) {
      long long seconds = 0;
      const auto [end_of, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
      // An overflowing number is clamped: a negative one becomes -1 and so removes the cookie, a
      // positive one becomes INT_MAX seconds; an unparsable value or one with trailing bytes skips
      // the attribute.
      if (error == std::errc::result_out_of_range) seconds = value.front() == '-' ? -1 : std::numeric_limits<int>::max();
      else if (error != std::errc() || end_of != value.data() + value.size()) continue;
      // Clearing expires first means a removal leaves 0 and an earlier Expires value is
      // overwritten.
      cookie.expires = 0;
      remove = seconds <= 0;
      if (!remove) {
        // Caps the sum so now + seconds cannot overflow time_t; the floor of 1 keeps a lasting
        // cookie from reading as 0, which means it ends with the process.
        const long long limit = std::numeric_limits<std::time_t>::max() - now;
        cookie.expires = now + static_cast<std::time_t>(std::min(seconds, limit));
        cookie.expires = std::max<std::time_t>(cookie.expires, 1);
      }
      max_age = true;  // Max-Age wins over Expires, whichever comes first
    } else if (key == "expires" && !value.empty() && !max_age) {
      // curl_getdate needs a NUL-terminated string, so the view is copied; -1 means the date did
      // not parse and it is ignored.
      const std::string date(value);
      const std::time_t at = curl_getdate(date.c_str(), nullptr);
      if (at == -1) continue;
      remove = at <= now;
      cookie.expires = remove ? 0 : at;
    }
  }
  // Checked after parsing, so a Secure line from plain http is dropped whole.
  if (cookie.secure && from.scheme != "https") return;
  if (cookie.path.empty()) cookie.path = default_path(path);

  std::lock_guard lock(mutex_);
  // operator[] makes an empty list for a new domain; the erase at the end removes it again when
  // nothing was stored, as when removing a cookie the jar never held.
  std::vector<Cookie>& cookies = by_domain_[domain];
  const auto same = std::find_if(cookies.begin(), cookies.end(), [&](const Cookie& kept) {
    return kept.name == cookie.name && kept.path == cookie.path && kept.host_only == cookie.host_only;
  });
  if (same != cookies.end()) {
    if (remove) {
      order_.erase(same->order);
      cookies.erase(same);
    } else {
      cookie.order = same->order;  // a new value keeps the old one's place
      *same = std::move(cookie);
    }
  } else if (!remove) {
    // At the per-domain bound the front, the domain's oldest, is dropped from both the list and
    // order_ before the new cookie is appended.
    if (cookies.size() >= bounds_.per_domain) {
      order_.erase(cookies.front().order);
      cookies.erase(cookies.begin());
    }
    // The counter only grows, so order_.begin() is always the oldest cookie in the whole jar.
    cookie.order = next_order_++;
    order_.emplace(cookie.order, domain);
    cookies.push_back(std::move(cookie));
    while (order_.size() > bounds_.total) drop_oldest();
  }
  if (cookies.empty()) by_domain_.erase(domain);
}

void CookieJar::drop_oldest() {
  // Called only while order_ holds more than the total bound, so begin() is valid.
  const auto oldest = order_.begin();
  const auto domain = by_domain_.find(oldest->second);
  if (domain != by_domain_.end()) {
    std::erase_if(domain->second, [&](const Cookie& kept) { return kept.order == oldest->first; });
    if (domain->second.empty()) by_domain_.erase(domain);
  }
  order_.erase(oldest);
}

std::string CookieJar::cookie_line(const Origin& to, std::string_view path, std::time_t now) {
  struct Found {
    std::size_t path_length;
    std::uint64_t order;
    std::string pair;
  };
  std::vector<Found> found;
  const std::string& host = to.host;
  std::lock_guard lock(mutex_);
  // The host itself, then each domain above it (never above an IP address).
  for (std::size_t at = 0; at != std::string::npos;) {
    const std::string domain = host.substr(at);
    if (const auto kept = by_domain_.find(domain); kept != by_domain_.end()) {
      std::vector<Cookie>& cookies = kept->second;
      for (auto cookie = cookies.begin(); cookie != cookies.end();) {
        // Expired cookies are dropped only here, when a request looks at their domain, which is
        // why size() may count them.
        if (cookie->expires != 0 && cookie->expires <= now) {
          order_.erase(cookie->order);
          cookie = cookies.erase(cookie);
          continue;
        }
        // A host_only cookie matches only in the first pass, where the domain is the host itself.
        if ((!cookie->host_only || at == 0) && (!cookie->secure || to.scheme == "https") &&
            path_covers(cookie->path, path)) {
          found.push_back({cookie->path.size(), cookie->order, cookie->name + "=" + cookie->value});
        }
        ++cookie;
      }
      if (cookies.empty()) by_domain_.erase(kept);
    }
    if (is_ip_address(host)) break;
    at = host.find('.', at);
    if (at != std::string::npos) ++at;
  }
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    // Longer paths come first; at equal length the smaller order, the older cookie, comes first.
    return a.path_length != b.path_length ? a.path_length > b.path_length : a.order < b.order;
  });
  std::string line;
  for (const Found& cookie : found) line += (line.empty() ? "" : "; ") + cookie.pair;
  return line;
}

std::size_t CookieJar::size() const {
  std::lock_guard lock(mutex_);
  // Every stored cookie has exactly one entry in order_, so its size is the jar's count.
  return order_.size();
}

CookieJar& cookie_jar() {
  // A function-local static is initialised once even when threads race on the first call.
  static CookieJar* const jar = new CookieJar();
  return *jar;
}

}  // namespace kestrin::curl
