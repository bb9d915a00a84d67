// Which redirects an exchange follows, decided hop by hop.
//
// Each hop is judged against the hop that received the redirect, never against the first
// URL: a chain http -> https -> http is refused at its second hop.
#pragma once

#include <string>

namespace kestrin {

// The scheme, host and port of one hop; scheme and host in lower case.
struct Origin {
  std::string scheme;
  std::string host;
  long port = 0;
  friend bool operator==(const Origin&, const Origin&) = default;
};

// The origin of an absolute URL as libcurl reads it, the port defaulted by its scheme; an
// empty scheme when the URL cannot be read.
[[nodiscard]] Origin origin_of(const std::string& url);

enum class RedirectStep {
  not_a_redirect,       // the reply is the final one
  follow_without_body,  // 301, 302, 303: the next request is a GET (a HEAD stays a HEAD)
  follow_as_sent,       // 307, 308 to the same origin: the same verb with the same body
  refuse,               // the exchange ends as redirect_refused
};

struct RedirectVerdict {
  RedirectStep step = RedirectStep::not_a_redirect;
  std::string reason;  // one short line when the step is refuse
};

// What a reply of `status` sent by `from` with a Location that resolves to `to` leads to.
// Refused: a hop from https to plain http, a scheme other than http and https (or an
// unreadable Location), and a 307 or 308 to another scheme, host or port.
[[nodiscard]] RedirectVerdict redirect_verdict(const Origin& from, const Origin& to, long status);

}  // namespace kestrin
