// The redirect rule, and origins read through libcurl's URL parser.
#include "http/redirect.h"

#include <curl/curl.h>

#include <cctype>
#include <cstdlib>
#include <memory>

namespace kestrin {
namespace {

// These deleters free libcurl's URL handles and strings with libcurl's own functions on every
// return path.
struct UrlDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
struct CurlStringDeleter {
  void operator()(char* text) const { curl_free(text); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;
using CurlString = std::unique_ptr<char, CurlStringDeleter>;

void lower_in_place(std::string& text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

std::string origin_text(const Origin& origin) {
  return origin.scheme + "://" + origin.host + ":" + std::to_string(origin.port);
}

}  // namespace

Origin origin_of(const std::string& url) {
  Origin origin;
  // If the handle cannot be made or the URL is rejected, the default Origin with an empty scheme
  // is returned, and redirect_verdict refuses it.
  const UrlHandle handle(curl_url());
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return origin;
  char* part = nullptr;
  // The temporary CurlString frees libcurl's copy right after the std::string has taken its text.
  if (curl_url_get(handle.get(), CURLUPART_SCHEME, &part, 0) == CURLUE_OK) origin.scheme = CurlString(part).get();
  part = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_HOST, &part, 0) == CURLUE_OK) origin.host = CurlString(part).get();
  part = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_PORT, &part, CURLU_DEFAULT_PORT) == CURLUE_OK) {
    origin.port = std::strtol(CurlString(part).get(), nullptr, 10);
  }
  // Lower-casing makes the origin comparisons and the scheme tests below case-insensitive.
  lower_in_place(origin.scheme);
  lower_in_place(origin.host);
  return origin;
}

RedirectVerdict redirect_verdict(const Origin& from, const Origin& to, long status) {
  // Only these five codes are redirects; 300, 304 and the rest end the exchange as final replies.
  const bool moves = status == 301 || status == 302 || status == 303;
  const bool repeats = status == 307 || status == 308;
  if (!moves && !repeats) return {};
  const std::string code = std::to_string(status);
  if (to.scheme != "http" && to.scheme != "https") {
    return {RedirectStep::refuse, "a " + code + " redirect to a location that is not an http or https URL"};
  }
  if (from.scheme == "https" && to.scheme == "http") {
    return {RedirectStep::refuse, "a " + code + " redirect from https to plain http: " + origin_text(to)};
  }
  if (repeats && !(from == to)) {
    return {RedirectStep::refuse, "a " + code + " redirect to another origin: " + origin_text(to)};
  }
  return {repeats ? RedirectStep::follow_as_sent : RedirectStep::follow_without_body, {}};
}

}  // namespace kestrin
