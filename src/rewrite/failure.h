// Why a pass of a single-article run or a batch job did not give a usable answer. One list
// for both, so that every front-end words each reason once.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "http/http_request.h"

namespace kestrin {

enum class Failure {
  none,
  // The exchange itself (one for each HttpError but none).
  bad_url,
  refused,
  name_not_resolved,
  connect_timed_out,
  closed_without_reply,
  not_http_reply,
  stalled,
  deadline_passed,
  reply_too_large,
  reply_cut_off,
  redirect_refused,
  tls,
  stopped,
  exchange_failed,
  // The reply arrived whole but holds no usable answer.
  reply_not_utf8,  // the reply is not valid UTF-8
  reply_not_json,  // not one JSON text, or JSON null
  reply_too_complex,  // more values, members of one object or nesting than the caps allow
  no_str,          // no `str` member, or a null one
  empty_str,       // `str` is the empty string
  str_has_nul,     // `str` holds U+0000, which would cut the text short
  str_not_text,    // `str` is an object or an array
  // The batch job's files.
  input_unreadable,  // missing, no right to read, not a regular file
  input_too_large,   // over the input size limit; not uploaded
  write_failed,      // the output could not be written; the folder is as it was
  // Either.
  keyword_lost,      // a protected keyword did not come back as often as it went (the detail names it)
};

// The failure for an exchange that ended with `error` (none for HttpError::none).
[[nodiscard]] Failure failure_from_http(HttpError error);

// The short English name of a failure, as the CLI prints it: "connect timed out",
// "reply cut off", "empty str", ...; "none" for Failure::none.
[[nodiscard]] std::string_view failure_name(Failure failure);

// At most this many characters of what a service said are kept (`Outcome::service_words`).
inline constexpr std::size_t kMaxServiceWords = 200;

// A failure and its detail (the client's message, an errno text, a size); none means success.
struct Outcome {
  Outcome() = default;
  Outcome(Failure why, std::string what = {}, std::string said = {})
      : failure(why), detail(std::move(what)), service_words(std::move(said)) {}

  Failure failure = Failure::none;
  std::string detail;
  // What the service said when its reply held no usable answer: its first string member among
  // msg, message, error, info and tip, or the start of a reply that is not JSON. UTF-8, at
  // most kMaxServiceWords characters, control characters escaped; empty when it said nothing.
  std::string service_words;
  [[nodiscard]] bool ok() const noexcept { return failure == Failure::none; }
  // failure_name, then ": " and the service's words, then the detail (": " before it, or in
  // brackets after the words): "no str: 余额不足", "no str: 余额不足 (status 500)".
  [[nodiscard]] std::string describe() const;
};

}  // namespace kestrin
