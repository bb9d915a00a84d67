// The cookie store's rules and bounds, on stores of the test's own.
#include "http/cookie_jar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrin::curl {
namespace {

// Four origins of one parent domain, namely the same host over http and https, a sibling host and
// the parent name itself, plus a loopback IP with a port.
const Origin kPlain{"http", "www.example.com", 80};
const Origin kSecure{"https", "www.example.com", 443};
const Origin kSibling{"http", "api.example.com", 80};
const Origin kParent{"http", "example.com", 80};
const Origin kLoopback{"http", "127.0.0.1", 8080};
// Every store and lookup takes the time as an argument, so expiry is checked against this fixed
// second, not the clock.
constexpr std::time_t kNow = 1'700'000'000;

TEST(CookieJarTest, WhichRequestsACookieGoesBackTo) {
  struct Look {
    Origin to;
    std::string path;
    std::string line;
  };
  struct Case {
    const char* name;
    std::string set_cookie;
    Origin from = kPlain;
    std::string from_path = "/dir/page";
    std::vector<Look> looks;
  };
  // Paths match at a separator: a cookie for "/dir" goes to "/dir" and "/dir/sub/y" but not to
  // "/directory" or "/". A Domain is matched without its leading dot and in any case, and must
  // cover the sending host without being a bare top-level name or a name below the host.
  const std::vector<Case> cases = {
      {"host only by default", "a=1", kPlain, "/dir/page",
       {{kPlain, "/dir/x", "a=1"}, {kSibling, "/dir/x", ""}, {kParent, "/dir/x", ""}}},
      {"default path is the directory", "a=1", kPlain, "/dir/page",
       {{kPlain, "/dir", "a=1"}, {kPlain, "/dir/sub/y", "a=1"}, {kPlain, "/", ""}, {kPlain, "/directory", ""}}},
      {"Domain covers the names under it", "a=1; Domain=.Example.com; Path=/", kPlain, "/",
       {{kSibling, "/", "a=1"}, {kParent, "/", "a=1"}, {{"http", "notexample.com", 80}, "/", ""}}},
      {"Domain of another host is refused", "a=1; Domain=other.com; Path=/", kPlain, "/",
       {{kPlain, "/", ""}, {{"http", "other.com", 80}, "/", ""}}},
      {"Domain of a bare top-level name is refused", "a=1; Domain=com; Path=/", kPlain, "/", {{kPlain, "/", ""}}},
      {"Domain below the host is refused", "a=1; Domain=x.www.example.com", kPlain, "/",
       {{{"http", "x.www.example.com", 80}, "/", ""}}},
      {"an IP address is its own domain", "a=1; Path=/", kLoopback, "/",
       {{kLoopback, "/", "a=1"}, {{"http", "0.0.1", 80}, "/", ""}, {{"http", "127.0.0.1", 9}, "/", "a=1"}}},
      {"Secure only from https, only to https", "a=1; Secure; Path=/", kSecure, "/",
       {{kSecure, "/", "a=1"}, {kPlain, "/", ""}}},
      {"Secure from plain http is refused", "a=1; Secure; Path=/", kPlain, "/", {{kSecure, "/", ""}}},
      {"attributes in any case, blanks trimmed", " a = 1 ;path=/p; DOMAIN=example.com", kPlain, "/",
       {{kSibling, "/p/q", "a=1"}, {kSibling, "/", ""}}},
      {"no name, no '='", "=1", kPlain, "/", {{kPlain, "/", ""}}},
      {"no '=' at all", "flag", kPlain, "/", {{kPlain, "/", ""}}},
      {"empty value kept", "a=; Path=/", kPlain, "/", {{kPlain, "/", "a="}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh jar for each case, so no cookie of one case answers a lookup in the next.
    CookieJar jar;
    jar.store(c.set_cookie, c.from, c.from_path, kNow);
    for (const Look& look : c.looks) {
      SCOPED_TRACE(look.to.scheme + "://" + look.to.host + look.path);
      // An empty line means the cookie is not sent to that origin and path.
      EXPECT_EQ(jar.cookie_line(look.to, look.path, kNow), look.line);
    }
  }
}

TEST(CookieJarTest, OrderReplacementAndExpiry) {
  CookieJar jar;
  jar.store("a=1; Path=/", kPlain, "/", kNow);
  jar.store("deep=1; Path=/x/y", kPlain, "/", kNow);
  jar.store("b=1; Path=/", kPlain, "/", kNow);
  jar.store("dom=1; Domain=example.com; Path=/", kPlain, "/", kNow);
  // Longer paths first, then older first; a new value keeps the old one's place.
  jar.store("a=2; Path=/", kPlain, "/", kNow);
  // Worked order for "/x/y/z": deep has the longest path, /x/y, and goes first; a, b and dom share
  // "/" and keep their storing order, with a=2 in a=1's place ahead of b.
  EXPECT_EQ(jar.cookie_line(kPlain, "/x/y/z", kNow), "deep=1; a=2; b=1; dom=1");
  // The same name under another path is another cookie.
  jar.store("a=3; Path=/x", kPlain, "/", kNow);
  // a=3 has path /x, longer than the others', so it comes first, and a=2 stays beside it as a
  // separate cookie.
  EXPECT_EQ(jar.cookie_line(kPlain, "/x", kNow), "a=3; a=2; b=1; dom=1");

  struct Case {
    const char* name;
    std::string set_cookie;
    std::time_t looked_at;
    std::string line;
  };
  // Max-Age counts from the store time: stored at kNow with Max-Age=10, the cookie is sent at
  // kNow+9 and gone at exactly kNow+10. A Max-Age past any time_t is kept rather than wrapped into
  // the past.
  const Case cases[] = {
      {"Max-Age runs from now", "e=1; Max-Age=10", kNow + 9, "e=1"},
      {"Max-Age ended", "e=1; Max-Age=10", kNow + 10, ""},
      {"Max-Age=0 removes at once", "e=1; Max-Age=0", kNow, ""},
      {"Expires in the past removes", "e=1; Expires=Wed, 21 Oct 2015 07:28:00 GMT", kNow, ""},
      {"Expires ahead", "e=1; Expires=Fri, 01 Jan 2100 00:00:00 GMT", kNow + 1'000'000, "e=1"},
      {"Max-Age wins over Expires", "e=1; Max-Age=5; Expires=Fri, 01 Jan 2100 00:00:00 GMT", kNow + 6, ""},
      {"an unreadable date is left out", "e=1; Expires=soon", kNow + 1'000'000, "e=1"},
      {"a huge Max-Age does not wrap", "e=1; Max-Age=99999999999999999999", kNow + 1'000'000, "e=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CookieJar fresh;
    fresh.store(c.set_cookie, kParent, "/", kNow);
    EXPECT_EQ(fresh.cookie_line(kParent, "/", c.looked_at), c.line);
  }
  // A removal by Max-Age=0 takes a stored cookie out.
  jar.store("b=gone; Max-Age=0; Path=/", kPlain, "/", kNow);
  // b is gone, and deep and a=3 do not match "/", leaving a=2 and dom.
  EXPECT_EQ(jar.cookie_line(kPlain, "/", kNow), "a=2; dom=1");
}

TEST(CookieJarTest, BoundsDropTheOldestFirst) {
  // The browsers' bounds: 50 a domain, each at most 4 KiB of name and value.
  CookieJar jar;
  // Sixty cookies on one host against a bound of 50: c0 to c9, the oldest ten, are dropped.
  for (int i = 0; i < 60; ++i) jar.store("c" + std::to_string(i) + "=v; Path=/", kPlain, "/", kNow);
  std::string expected;
  for (int i = 10; i < 60; ++i) expected += (expected.empty() ? "" : "; ") + ("c" + std::to_string(i) + "=v");
  EXPECT_EQ(jar.cookie_line(kPlain, "/", kNow), expected);
  EXPECT_EQ(jar.size(), 50u);
  // The 4 KiB bound counts name and value: "big" is 3 + 4093 = 4096 bytes and is kept, "bigger" is
  // 6 + 4091 = 4097 bytes and is refused.
  jar.store("big=" + std::string(4093, 'x') + "; Path=/", kSibling, "/", kNow);  // 4096 bytes
  jar.store("bigger=" + std::string(4091, 'x') + "; Path=/", kSibling, "/", kNow);  // 4097 bytes
  EXPECT_EQ(jar.cookie_line(kSibling, "/", kNow), "big=" + std::string(4093, 'x'));

  // Across domains the oldest of the whole store goes first; a replaced value keeps its age.
  CookieJar small({.per_domain = 3, .total = 4, .max_bytes = 4096});
  const Origin hosts[] = {{"http", "a.test", 80}, {"http", "b.test", 80}, {"http", "c.test", 80}};
  small.store("old=1", hosts[0], "/", kNow);
  small.store("x=1", hosts[1], "/", kNow);
  small.store("y=1", hosts[1], "/", kNow);
  small.store("old=2", hosts[0], "/", kNow);  // still the oldest
  small.store("z=1", hosts[2], "/", kNow);
  EXPECT_EQ(small.cookie_line(hosts[0], "/", kNow), "old=2");
  // The fifth cookie overflows the total of 4, so the oldest in the whole store, old on a.test,
  // goes although b.test is not yet over its own bound.
  small.store("w=1", hosts[1], "/", kNow);  // one past the total: the store's oldest goes
  EXPECT_EQ(small.cookie_line(hosts[0], "/", kNow), "");
  EXPECT_EQ(small.cookie_line(hosts[1], "/", kNow), "x=1; y=1; w=1");
  // b.test already holds x, y and w, its per-domain 3, so its own oldest, x, goes; the total stays
  // 4 with z on c.test.
  small.store("v=1", hosts[1], "/", kNow);  // b.test is full: its own oldest goes
  EXPECT_EQ(small.cookie_line(hosts[1], "/", kNow), "y=1; w=1; v=1");
  EXPECT_EQ(small.cookie_line(hosts[2], "/", kNow), "z=1");
  EXPECT_EQ(small.size(), 4u);
}

TEST(CookieJarTest, PathOfAUrl) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://h:80/a/b?q=/c#f", "/a/b"}, {"http://h:80", "/"}, {"http://h:80?q", "/"}, {"http://h/x#y", "/x"},
  };
  for (const auto& [url, path] : cases) EXPECT_EQ(url_path_of(url), path) << url;
}

}  // namespace
}  // namespace kestrin::curl
