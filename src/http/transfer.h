// One transfer on this thread's connection cache, and the limits it runs under.
//
// - The transfer loop ends the transfer itself when nothing was sent or received for the
//   stall time-out (stalled), when the deadline of the whole exchange passes
//   (deadline_passed) or when the caller's stop token is set (stopped: a stop callback wakes
//   the loop at once). libcurl only runs the connect time-out, so its time-out code means
//   connect_timed_out.
// - Body admission: each piece of body is offered to the admission hook with the size the
//   body would reach. A "no" pauses the transfer (CURL_WRITEFUNC_PAUSE); the loop asks again
//   every 10 ms and resumes it on a "yes". libcurl then delivers the same bytes again, which
//   pass without a second question. While held neither the stall time-out nor the deadline
//   runs: the wait is ours, and a reply that arrives whole is never failed for it.
// - For calls on the cookie store, the values of the final reply's Set-Cookie lines (and
//   those of each redirect) are gathered, the first kMaxSetCookies of a block.
// - The reply's header block is kept as status line and header lines, each ending in CR LF,
//   and the empty line that ends the block; its first 5000 bytes are kept.
#pragma once

#include <curl/curl.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "http/http_request.h"

namespace kestrin::curl {

using Clock = std::chrono::steady_clock;

inline constexpr std::size_t kHeaderBufferSize = 5000;  // holds at most 4999 characters
inline constexpr std::size_t kMaxSetCookies = 50;      // Set-Cookie lines taken from one reply

// What governs every hop of one exchange besides its request.
struct Watch {
  Clock::time_point deadline_at;
  std::chrono::milliseconds deadline{};
  std::chrono::milliseconds stall_timeout{};
  std::stop_token stop;
  const BodyAdmission* admit = nullptr;  // null or empty: every byte is admitted
};

// What the callbacks gather during one hop.
struct Reply {
  const Watch* watch = nullptr;
  std::size_t max_body = 0;
  std::string body;
  bool over_limit = false;
  bool callback_failed = false;  // out of memory, or the admission hook threw

  std::size_t admitted = 0;  // the body may grow to this size without asking again
  bool held = false;         // paused until the admission hook says yes
  std::size_t pending = 0;   // the size the held piece would give the body

  std::string block;  // the current header block, its first kHeaderBufferSize bytes
  std::size_t block_length = 0;
  bool block_complete = false;
  bool block_interim = false;  // a 1xx block: the real one follows

  bool keep_cookies = false;             // gather the Set-Cookie values for the cookie store
  std::vector<std::string> set_cookies;  // at most kMaxSetCookies of them

  bool stop_after_headers = false;  // a HEAD sent with a body: the reply has no body to read
  bool stopped_after_headers = false;

  Clock::time_point last_activity = Clock::now();
  curl_off_t uploaded = 0;
  std::array<char, CURL_ERROR_SIZE> error_text{};

  [[nodiscard]] bool headers_done() const { return block_complete && !block_interim; }
};

// Points the easy handle's body, header and progress callbacks at `reply`, which must
// outlive the transfer.
void attach_reply(CURL* easy, Reply& reply);

// How a transfer ended, as libcurl and the transfer loop saw it.
struct HopResult {
  CURLcode code = CURLE_FAILED_INIT;
  std::optional<HttpError> ended;  // set when the transfer loop itself ended the hop
  std::string message;             // with `ended`
  long status = 0;
  long connect_status = 0;  // a proxy's answer to CONNECT
  std::string redirect_url;
};

// Runs one transfer on this thread's connection cache until it ends, stalls, passes the
// deadline or is stopped. While the reply is held the deadline moves on with the clock, so
// the wait is not counted. The handle is detached from the cache again on every path.
[[nodiscard]] HopResult run_transfer(CURL* easy, Reply& reply, Watch& watch);

// How an exchange or one hop of it ended: none, or a kind and a short line.
struct Ending {
  HttpError error = HttpError::none;
  std::string message;
};

// How one transfer ended, as a kind and a short line: none for a whole reply. A reply cut
// off in its body is reply_cut_off; a close before a complete header block is
// closed_without_reply; an answer without an HTTP status line is not_http_reply.
[[nodiscard]] Ending ending_of(const HopResult& result, const Reply& reply, const Watch& watch);

}  // namespace kestrin::curl
