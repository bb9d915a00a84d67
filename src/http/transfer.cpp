// The transfer loop and the callbacks that gather a reply under its limits.
#include "http/transfer.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string_view>
#include <utility>

#include "http/handle_cache.h"

namespace kestrin::curl {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kAdmissionPoll(10);  // how often a held transfer asks again
constexpr milliseconds kLongestWait(1000);  // the loop looks at the clock at least this often

std::string ms_text(milliseconds duration) { return std::to_string(duration.count()) + " ms"; }

enum class Answer { yes, no, broken };

std::string lowered_prefix(std::string_view text, std::size_t length) {
  std::string prefix(text.substr(0, length));
  for (char& c : prefix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return prefix;
}

// The admission hook's answer; a hook that throws ends the exchange instead of unwinding
// through libcurl.
Answer ask(const Watch& watch, std::size_t body_bytes) {
  if (!watch.admit || !*watch.admit) return Answer::yes;
  try {
    return (*watch.admit)(body_bytes) ? Answer::yes : Answer::no;
  } catch (...) {
    return Answer::broken;
  }
}

// ---- the callbacks --------------------------------------------------------------------------

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& reply = *static_cast<Reply*>(user);
  const std::size_t length = size * count;
  reply.last_activity = Clock::now();
  const std::size_t grown = reply.body.size() + length;
  if (grown > reply.max_body) {
    reply.over_limit = true;
    return 0;  // ends the transfer with a write error
  }
  if (grown > reply.admitted) {
    switch (ask(*reply.watch, grown)) {
      case Answer::yes:
        reply.admitted = grown;
        break;
      case Answer::no:
        reply.held = true;
        reply.pending = grown;
        return CURL_WRITEFUNC_PAUSE;  // libcurl keeps these bytes and offers them again
      case Answer::broken:
        reply.callback_failed = true;
        return 0;
    }
  }
  try {
    reply.body.append(data, length);
  } catch (...) {
    reply.callback_failed = true;
    return 0;
  }
  return length;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& reply = *static_cast<Reply*>(user);
  const std::size_t length = size * count;
  reply.last_activity = Clock::now();
  if (reply.block_complete) {
    if (!reply.block_interim) return length;  // trailers after the body: not part of the block
    reply.block.clear();
    reply.block_length = 0;
    reply.block_complete = false;
    reply.block_interim = false;
    reply.set_cookies.clear();  // an interim block's cookies are not the reply's
  }

  std::string_view line(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  std::string clean;
  clean.reserve(line.size() + 2);
  for (const char c : line) {
    if (c != '\0') clean += c;  // a zero byte would cut the Text short
  }
  if (reply.keep_cookies && clean.size() > 11 && reply.set_cookies.size() < kMaxSetCookies &&
      lowered_prefix(clean, 11) == "set-cookie:") {
    try {
      reply.set_cookies.emplace_back(std::string_view(clean).substr(11));
    } catch (...) {
      reply.callback_failed = true;
      return 0;
    }
  }
  if (clean.empty()) {
    reply.block_complete = true;
    const std::string_view status(reply.block);
    const std::size_t space = status.find(' ');
    reply.block_interim = space != std::string_view::npos && space + 1 < status.size() && status[space + 1] == '1';
  }
  clean += "\r\n";
  reply.block_length += clean.size();
  if (reply.block.size() < kHeaderBufferSize) {
    reply.block.append(clean, 0, std::min(clean.size(), kHeaderBufferSize - reply.block.size()));
  }
  if (reply.block_complete && !reply.block_interim && reply.stop_after_headers) {
    reply.stopped_after_headers = true;
    return 0;  // ends the transfer here; the connection is not reused
  }
  return length;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
  auto& reply = *static_cast<Reply*>(user);
  if (reply.watch->stop.stop_requested()) return 1;  // ends the transfer at once
  if (uploaded != reply.uploaded) {
    reply.uploaded = uploaded;
    reply.last_activity = Clock::now();
  }
  return 0;
}

// ---- the steps of the transfer loop ---------------------------------------------------------

// The result of a transfer the loop itself ends, with the status code so far (0 before a
// status line).
HopResult ended_result(CURL* easy, Ending ending) {
  HopResult result;
  result.ended = ending.error;
  result.message = std::move(ending.message);
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &result.status);
  return result;
}

// A stop request or the passed deadline, checked before each round of the loop.
std::optional<Ending> watch_ending(const Watch& watch, Clock::time_point now) {
  if (watch.stop.stop_requested()) return Ending{HttpError::stopped, "stopped before the exchange ended"};
  if (now >= watch.deadline_at) {
    return Ending{HttpError::deadline_passed, "no complete reply within the deadline of " + ms_text(watch.deadline)};
  }
  return std::nullopt;
}

// Asks the admission hook again about a held piece, at most every kAdmissionPoll, and on a
// "yes" resumes the transfer, which delivers the held bytes at once through on_body (which
// may hold the next piece). A result when the transfer ends here.
std::optional<HopResult> ask_again(CURL* easy, Reply& reply, const Watch& watch, Clock::time_point now,
                                   Clock::time_point& last_ask) {
  if (now - last_ask < kAdmissionPoll) return std::nullopt;
  last_ask = now;
  const Answer answer = ask(watch, reply.pending);
  if (answer == Answer::broken) return ended_result(easy, {HttpError::failed, "the reply body could not be admitted"});
  if (answer == Answer::yes) {
    reply.held = false;
    reply.admitted = std::max(reply.admitted, reply.pending);
    reply.last_activity = now;
    if (const CURLcode resumed = curl_easy_pause(easy, CURLPAUSE_CONT); resumed != CURLE_OK) {
      HopResult result;
      result.code = resumed;
      return result;
    }
  }
  return std::nullopt;
}

// How long nothing was sent or received; the stall time-out runs only while not held.
milliseconds idle_for(const Reply& reply, Clock::time_point now) {
  return std::chrono::duration_cast<milliseconds>(now - reply.last_activity);
}

// How long the loop may wait for activity: at most kLongestWait and the time to the
// deadline, and at most the poll time while held or the rest of the stall time-out if not.
milliseconds wait_time(const Reply& reply, const Watch& watch, Clock::time_point now) {
  const auto wait = std::min(kLongestWait, std::chrono::duration_cast<milliseconds>(watch.deadline_at - now));
  return std::min(wait, reply.held ? kAdmissionPoll : watch.stall_timeout - idle_for(reply, now));
}

// libcurl's code for the finished transfer, the status codes and the redirect's target.
void read_finished(CURLM* multi, CURL* easy, HopResult& result) {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == easy) result.code = message->data.result;
  }
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &result.status);
  curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &result.connect_status);
  char* location = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) {
    result.redirect_url = location;
  }
}

bool is_tls_failure(CURLcode code) {
  switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED:
      return true;
    default:
      return false;
  }
}

}  // namespace

void attach_reply(CURL* easy, Reply& reply) {
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &reply);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &reply);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
}

HopResult run_transfer(CURL* easy, Reply& reply, Watch& watch) {
  CURLM* multi = thread_connections();
  if (!multi || curl_multi_add_handle(multi, easy) != CURLM_OK) {
    return ended_result(easy, {HttpError::failed, "the HTTP client could not start a transfer"});
  }
  struct Detach {
    CURLM* multi;
    CURL* easy;
    ~Detach() { curl_multi_remove_handle(multi, easy); }
  } detach{multi, easy};

  Clock::time_point last_ask{};
  Clock::time_point last_round = Clock::now();
  int running = 1;
  for (;;) {
    Clock::time_point now = Clock::now();
    // Held by the admission hook since the last round: that time is not the server's.
    if (reply.held) watch.deadline_at += now - last_round;
    last_round = now;
    if (std::optional<Ending> ending = watch_ending(watch, now)) return ended_result(easy, std::move(*ending));
    if (reply.held) {
      if (std::optional<HopResult> ended = ask_again(easy, reply, watch, now, last_ask)) return std::move(*ended);
    }
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      return ended_result(easy, {HttpError::failed, "the HTTP client failed"});
    }
    if (running == 0) break;

    now = Clock::now();
    if (!reply.held && idle_for(reply, now) >= watch.stall_timeout) {
      return ended_result(easy, {HttpError::stalled, "nothing sent or received for " + ms_text(watch.stall_timeout)});
    }
    // A stop request wakes this wait through curl_multi_wakeup.
    const auto wait = std::max<std::int64_t>(wait_time(reply, watch, now).count(), 1);
    if (curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait), nullptr) != CURLM_OK) {
      return ended_result(easy, {HttpError::failed, "the HTTP client failed while waiting"});
    }
  }
  HopResult result;
  read_finished(multi, easy, result);
  return result;
}

Ending ending_of(const HopResult& result, const Reply& reply, const Watch& watch) {
  if (result.ended) return {*result.ended, result.message};
  if (reply.over_limit || result.code == CURLE_FILESIZE_EXCEEDED) {
    return {HttpError::reply_too_large, "the reply body is larger than " + std::to_string(reply.max_body) + " bytes"};
  }
  if (reply.callback_failed) return {HttpError::failed, "the reply body could not be kept"};
  const CURLcode code = result.code;
  if (code == CURLE_OK) {
    // libcurl takes a close inside the header block for the end of a reply without a body.
    if (!reply.headers_done()) {
      return {HttpError::closed_without_reply, "the connection closed before the reply's header block ended"};
    }
    return {};
  }
  const std::string said = reply.error_text[0] != '\0' ? std::string(reply.error_text.data()) : curl_easy_strerror(code);
  if (result.connect_status >= 300) return {HttpError::failed, said};  // the proxy refused the tunnel
  if (is_tls_failure(code)) return {HttpError::tls, said};
  switch (code) {
    case CURLE_URL_MALFORMAT:
      return {HttpError::bad_url, said};
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_WEIRD_SERVER_REPLY:
      // The URL was checked before anything was sent: libcurl says this of a reply that does
      // not start with an HTTP/1.x status line (HTTP/0.9 is not taken).
      return {reply.headers_done() || result.status != 0 ? HttpError::failed : HttpError::not_http_reply, said};
    case CURLE_COULDNT_CONNECT:
      return {HttpError::refused, said};
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return {HttpError::name_not_resolved, said};
    case CURLE_OPERATION_TIMEDOUT:  // the only time-out libcurl runs here is the connect one
      return {HttpError::connect_timed_out, said};
    case CURLE_GOT_NOTHING:
      return {HttpError::closed_without_reply, said};
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      return {reply.headers_done() ? HttpError::reply_cut_off : HttpError::closed_without_reply, said};
    case CURLE_ABORTED_BY_CALLBACK:
      if (watch.stop.stop_requested()) return {HttpError::stopped, "stopped before the exchange ended"};
      return {HttpError::failed, said};
    default:
      return {HttpError::failed, said};
  }
}

}  // namespace kestrin::curl
