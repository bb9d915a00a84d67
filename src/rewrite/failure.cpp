// Failure kinds and their names.
#include "rewrite/failure.h"

namespace kestrin {

// Each HttpError but `failed` maps to the Failure of the same name, and `failed` becomes
// Failure::exchange_failed.
Failure failure_from_http(HttpError error) {
  switch (error) {
    case HttpError::none: return Failure::none;
    case HttpError::bad_url: return Failure::bad_url;
    case HttpError::refused: return Failure::refused;
    case HttpError::name_not_resolved: return Failure::name_not_resolved;
    case HttpError::connect_timed_out: return Failure::connect_timed_out;
    case HttpError::closed_without_reply: return Failure::closed_without_reply;
    case HttpError::not_http_reply: return Failure::not_http_reply;
    case HttpError::stalled: return Failure::stalled;
    case HttpError::deadline_passed: return Failure::deadline_passed;
    case HttpError::reply_too_large: return Failure::reply_too_large;
    case HttpError::reply_cut_off: return Failure::reply_cut_off;
    case HttpError::redirect_refused: return Failure::redirect_refused;
    case HttpError::tls: return Failure::tls;
    case HttpError::stopped: return Failure::stopped;
    case HttpError::failed: return Failure::exchange_failed;
  }
  // Reached only when `error` holds a value that no enumerator names, such as a cast integer. That
  // value is then reported as a failed exchange, never as success.
  return Failure::exchange_failed;
}

// Every Failure enumerator has a case. The fallback "unknown" is only for values outside the enum.
std::string_view failure_name(Failure failure) {
  switch (failure) {
    case Failure::none: return "none";
    case Failure::bad_url: return "bad URL";
    case Failure::refused: return "connection refused";
    case Failure::name_not_resolved: return "host name not resolved";
    case Failure::connect_timed_out: return "connect timed out";
    case Failure::closed_without_reply: return "connection closed without a reply";
    case Failure::not_http_reply: return "not an HTTP reply";
    case Failure::stalled: return "stalled";
    case Failure::deadline_passed: return "deadline passed";
    case Failure::reply_too_large: return "reply too large";
    case Failure::reply_cut_off: return "reply cut off";
    case Failure::redirect_refused: return "redirect refused";
    case Failure::tls: return "TLS failed";
    case Failure::stopped: return "stopped";
    case Failure::exchange_failed: return "exchange failed";
    case Failure::reply_not_utf8: return "reply not UTF-8";
    case Failure::reply_not_json: return "reply not JSON";
    case Failure::reply_too_complex: return "reply too complex";
    case Failure::no_str: return "no str";
    case Failure::empty_str: return "empty str";
    case Failure::str_has_nul: return "str holds U+0000";
    case Failure::str_not_text: return "str not text";
    case Failure::input_unreadable: return "input unreadable";
    case Failure::input_too_large: return "input too large";
    case Failure::write_failed: return "write failed";
    case Failure::keyword_lost: return "keyword lost";
  }
  return "unknown";
}

// For example, no_str with service_words "quota used up" and detail "status 500" gives "no str:
// quota used up (status 500)". Without the words it gives "no str: status 500", and with neither
// it gives "no str". Success gives "none".
std::string Outcome::describe() const {
  std::string text(failure_name(failure));
  if (!service_words.empty()) {
    text += ": " + service_words;
    if (!detail.empty()) text += " (" + detail + ")";
  } else if (!detail.empty()) {
    text += ": " + detail;
  }
  return text;
}

}  // namespace kestrin
