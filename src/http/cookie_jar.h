// The process's cookie store: what replies set, sent back on later requests to their host.
//
// The store is bounded as browsers bound theirs: at most 50 cookies per domain and 3,000 in
// all, each at most 4 KiB of name and value; a new cookie past a bound drops the oldest
// (of its domain, then of the store). A cookie that replaces one of the same name, domain
// and path keeps its place in that order. Storing and looking up cost the same however many
// cookies the store holds: a request looks only at its host and the domains above it.
//
// The rules are those browsers apply: a Domain attribute must cover the host that set it
// (and hold a dot, unless it is that host); a cookie without one goes back to that host
// only; Path defaults to the directory of the request path; Expires and Max-Age end a
// cookie, a past one at once; a Secure cookie is taken only from https and sent only there.
// Ports are not told apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "http/redirect.h"

namespace kestrin::curl {

struct CookieBounds {
  std::size_t per_domain = 50;
  std::size_t total = 3000;
  std::size_t max_bytes = 4096;  // name and value together
};

class CookieJar {
 public:
  explicit CookieJar(CookieBounds bounds = {}) : bounds_(bounds) {}

  // Takes the value of one Set-Cookie line of a reply from `from` to a request for `path`
  // (the URL's path, without its query). A line that breaks a rule is left out.
  void store(std::string_view set_cookie, const Origin& from, std::string_view path, std::time_t now);

  // The cookies a request to `to` for `path` sends, as "name=value; name=value": longer
  // paths first, then older cookies first; empty when none applies.
  [[nodiscard]] std::string cookie_line(const Origin& to, std::string_view path, std::time_t now);

  // How many cookies the store holds (expired ones not yet looked at included).
  [[nodiscard]] std::size_t size() const;

 private:
  struct Cookie {
    std::string name;
    std::string value;
    std::string path;
    bool host_only = true;
    bool secure = false;
    std::time_t expires = 0;  // 0: ends with the process
    std::uint64_t order = 0;  // the place in the store's order, oldest first
  };

  void drop_oldest();

  const CookieBounds bounds_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::vector<Cookie>> by_domain_;  // each oldest first
  std::map<std::uint64_t, std::string> order_;                      // order -> domain
  std::uint64_t next_order_ = 0;
};

// The process's one store, never destroyed (batch jobs may still be inside a call while the
// process exits).
[[nodiscard]] CookieJar& cookie_jar();

// The path part of an absolute URL, without query or fragment; "/" when it has none.
[[nodiscard]] std::string_view url_path_of(std::string_view url);

}  // namespace kestrin::curl
