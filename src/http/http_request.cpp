// http_exchange and http_request on libcurl.
//
// How the exact request is kept on the wire:
// - A URL holding CR or LF, a host that is not a plain host name (letters, digits, '-', '.',
//   '_') or a port outside 1 to 65535 fails the call (bad_url) before anything is sent.
// - The request line carries the path from url_path byte for byte through
//   CURLOPT_REQUEST_TARGET; libcurl would otherwise reject a space, drop a "#fragment" and
//   fold "/../" segments. The URL given to libcurl (for the connection and for matching
//   cookie paths) carries the same path with spaces, control bytes, '#' and bytes of 0x80
//   and above percent-encoded. Through a plain-http proxy the target is the absolute
//   "http://host[:port]" + path, as a proxy expects it.
// - Because a request target would stick to every followed request, redirects are followed
//   here, hop by hop, each hop with its options set afresh, by the rule of redirect.h. Cookie,
//   Authorization and Host lines of the header text are not carried to another scheme, host
//   or port than the first URL's. More than 20 redirects end the exchange.
// - The header text goes out one header per non-empty line, in its order (a bare CR or LF
//   also ends a line, so none reaches the wire inside a header). A line whose value is
//   blank is sent as "Name:" (libcurl would otherwise read it as "drop this header"); a line
//   without a name and a colon is no header and is left out. Accept, Expect (100-continue),
//   Content-Type and Proxy-Connection are suppressed unless the header text has them, so the
//   client adds only Host, User-Agent and Content-Length of its own. A User-Agent line in
//   the header text takes the place of the client's own.
// - The cookie engine runs only for calls that leave `cookies` out, on one process-wide
//   store. A Cookie line of their header text is merged into the engine's one Cookie line
//   (CURLOPT_COOKIE), so a request never carries two.
// - A HEAD with an empty body is libcurl's own HEAD, without a Content-Length line.
//
// How an exchange ends:
// - The transfer loop runs on this thread's multi handle and ends the exchange itself when
//   nothing was sent or received for the stall time-out (stalled), when the deadline of the
//   whole exchange passes (deadline_passed, counted across every redirect hop) or when the
//   caller's stop token is set (stopped: a stop callback wakes the loop at once). libcurl
//   only runs the connect time-out, so its time-out code means connect_timed_out.
// - A body shorter than its Content-Length, or a chunked body without its last chunk, is
//   reply_cut_off: no body is given. A close or reset before a complete header block is
//   closed_without_reply.
// - Body admission: each piece of body is offered to control.admit_body with the size the
//   body would reach. A "no" pauses the transfer (CURL_WRITEFUNC_PAUSE); the loop asks again
//   every 10 ms and resumes it on a "yes". libcurl then delivers the same bytes again, which
//   pass without a second question. While held the stall time-out does not run.
// - On any failure the body is empty and headers_out is 5000 spaces.
// - headers_out is the final reply's status line and header lines, each ending in CR LF,
//   and the empty line that ends the block: "HTTP/1.1 200 OK\r\n...\r\n\r\n".
// - Connections are kept between calls in one connection cache per thread (a multi handle
//   that lives as long as its thread); libcurl cannot share one cache safely across threads.
#include "http/http_request.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "http/redirect.h"
#include "http/url.h"
#include "text/text_ops.h"

namespace kestrin {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char* kDefaultAgent = "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";
constexpr std::size_t kHeaderBufferSize = 5000;  // holds at most 4999 characters
constexpr int kMaxRedirects = 20;
constexpr milliseconds kAdmissionPoll(10);       // how often a held transfer asks again
constexpr milliseconds kLongestWait(1000);       // the loop looks at the clock at least this often
constexpr std::size_t kLongestMessage = 300;
constexpr long kIdleConnections = 32;            // kept per thread between calls

// ---- owning wrappers ------------------------------------------------------------------------

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MultiDeleter {
  void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct ShareDeleter {
  void operator()(CURLSH* handle) const { curl_share_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using ShareHandle = std::unique_ptr<CURLSH, ShareDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

// ---- process-wide state ---------------------------------------------------------------------

void ensure_curl_ready() {
  static const CURLcode ready = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)ready;
}

// The one cookie store of the process, guarded by a mutex per kind of shared data.
class CookieStore {
 public:
  CookieStore() : share_(curl_share_init()) {
    if (!share_) return;
    curl_share_setopt(share_.get(), CURLSHOPT_LOCKFUNC, &CookieStore::lock);
    curl_share_setopt(share_.get(), CURLSHOPT_UNLOCKFUNC, &CookieStore::unlock);
    curl_share_setopt(share_.get(), CURLSHOPT_USERDATA, this);
    if (curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE) != CURLSHE_OK) share_.reset();
  }
  [[nodiscard]] CURLSH* get() const { return share_.get(); }

 private:
  std::mutex& mutex_for(curl_lock_data data) {
    const auto index = static_cast<std::size_t>(data);
    return mutexes_[index < mutexes_.size() ? index : 0];
  }
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<CookieStore*>(self)->mutex_for(data).lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<CookieStore*>(self)->mutex_for(data).unlock();
  }

  std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes_;
  ShareHandle share_;
};

CURLSH* cookie_store() {
  // Never destroyed: batch jobs are not joined, so one may still be inside a call while the
  // process exits.
  static CookieStore* const store = new CookieStore();
  return store->get();
}

// This thread's easy handles, kept between hops so that each hop does not set one up afresh:
// one for calls on the cookie store and one for calls that bring their own cookies, which
// never has the cookie engine on and so cannot send a stored cookie. A handle is reset (every
// option back to its default) when its hop ends, and kept only after a transfer that ended
// cleanly: a handle left paused, cut off or failed is closed. A hop that starts while the
// thread's handle is lent out (from inside a callback of another hop) gets one of its own.
struct KeptEasy {
  EasyHandle handle;
  bool lent = false;
};

MultiHandle made_multi() {
  MultiHandle made(curl_multi_init());
  // libcurl's default keeps 4 idle connections per transfer in flight, and when that is
  // full it may close the connection just used instead of an older, dead one.
  if (made) curl_multi_setopt(made.get(), CURLMOPT_MAXCONNECTS, kIdleConnections);
  return made;
}

// MinGW may destroy a thread-local object after the thread-local storage it lives in is gone.
// On Windows a thread keeps nothing but its multi handle, as it always has: no easy handles
// and no call shapes (below), which are made afresh for each call there.
#if !defined(_WIN32)
// What one thread keeps between calls: the multi handle holds the idle connections, and the
// kept easy handles. One object, so that the easy handles are closed before the multi handle
// when the thread ends (members go in reverse order).
struct ThreadCurl {
  MultiHandle multi;
  std::array<KeptEasy, 2> kept;
};

ThreadCurl& thread_curl() {
  thread_local ThreadCurl curl{made_multi(), {}};
  return curl;
}
#endif

// This thread's connection cache, released when the thread ends.
CURLM* thread_connections() {
#if defined(_WIN32)
  thread_local const MultiHandle multi = made_multi();
  return multi.get();
#else
  return thread_curl().multi.get();
#endif
}

// The thread's kept easy handle of the kind; null where a thread keeps none.
KeptEasy* kept_easy(bool use_cookie_store) {
#if defined(_WIN32)
  (void)use_cookie_store;
  return nullptr;
#else
  return &thread_curl().kept[use_cookie_store ? 1 : 0];
#endif
}

class LentEasy {
 public:
  explicit LentEasy(bool use_cookie_store) {
    KeptEasy* kept = kept_easy(use_cookie_store);
    if (kept != nullptr && !kept->lent) {
      if (!kept->handle) kept->handle.reset(curl_easy_init());
      if (kept->handle) {
        kept->lent = true;
        kept_ = kept;
        return;
      }
    }
    own_.reset(curl_easy_init());
  }
  LentEasy(const LentEasy&) = delete;
  LentEasy& operator=(const LentEasy&) = delete;
  // Gives a kept handle back, reset, or closes it when its transfer did not end cleanly.
  ~LentEasy() {
    if (kept_ == nullptr) return;
    if (clean_) {
      // libcurl's reset forgets the list of cookie files without freeing it: empty it first
      // (the shared store's cookies stay; a handle's own in-memory cookies end with the hop).
      curl_easy_setopt(kept_->handle.get(), CURLOPT_COOKIEFILE, static_cast<char*>(nullptr));
      curl_easy_reset(kept_->handle.get());
    } else {
      kept_->handle.reset();
    }
    kept_->lent = false;
  }

  [[nodiscard]] CURL* get() const { return kept_ != nullptr ? kept_->handle.get() : own_.get(); }
  // The transfer ended cleanly: the handle may serve the next hop.
  void ended_cleanly() { clean_ = true; }

 private:
  KeptEasy* kept_ = nullptr;
  EasyHandle own_;
  bool clean_ = false;
};

// ---- small helpers --------------------------------------------------------------------------

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool is_blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t'; });
}

// A host libcurl will take as a plain host name: letters, digits, '-', '.', '_'.
bool is_plain_host(std::string_view host) {
  return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
  });
}

// The path as libcurl's URL parser accepts it; the request line still gets the original.
std::string url_safe_path(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string safe;
  safe.reserve(path.size());
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F || c == '#') {
      safe += '%';
      safe += kHex[byte >> 4];
      safe += kHex[byte & 0x0F];
    } else {
      safe += c;
    }
  }
  return safe;
}

// The header text's non-empty lines, in order: CR LF, a bare CR and a bare LF each end a line.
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

// The name of a header line: the text before its first ':' (empty when there is none).
std::string_view header_name(std::string_view line) {
  const std::size_t colon = line.find(':');
  return colon == std::string_view::npos ? std::string_view() : line.substr(0, colon);
}

bool has_header(const std::vector<std::string>& lines, std::string_view name) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return iequals(header_name(line), name); });
}

// A message as one short line: control bytes become blanks, and it is cut at a sane length.
std::string one_line(std::string_view text) {
  std::string line;
  line.reserve(std::min(text.size(), kLongestMessage));
  for (const char c : text) {
    if (line.size() == kLongestMessage) break;
    line += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? ' ' : c;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

std::string ms_text(milliseconds duration) { return std::to_string(duration.count()) + " ms"; }

// ---- one hop of the exchange ----------------------------------------------------------------

enum class Verb { get, post, head };

struct Hop {
  std::string curl_url;
  std::string target;  // empty: the path of curl_url
  Origin origin;
  Verb verb = Verb::get;
  bool with_body = false;
};

// What governs every hop of one exchange besides its request.
struct Watch {
  Clock::time_point deadline_at;
  milliseconds deadline{};
  milliseconds stall_timeout{};
  std::stop_token stop;
  const BodyAdmission* admit = nullptr;  // null or empty: every byte is admitted
};

enum class Answer { yes, no, broken };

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

  bool stop_after_headers = false;  // a HEAD sent with a body: the reply has no body to read
  bool stopped_after_headers = false;

  Clock::time_point last_activity = Clock::now();
  curl_off_t uploaded = 0;
  std::array<char, CURL_ERROR_SIZE> error_text{};

  [[nodiscard]] bool headers_done() const { return block_complete && !block_interim; }
};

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
  }

  std::string_view line(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  std::string clean;
  clean.reserve(line.size() + 2);
  for (const char c : line) {
    if (c != '\0') clean += c;  // a zero byte would cut the Text short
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

struct HopResult {
  CURLcode code = CURLE_FAILED_INIT;
  std::optional<HttpError> ended;  // set when the transfer loop itself ended the hop
  std::string message;             // with `ended`
  long status = 0;
  long connect_status = 0;  // a proxy's answer to CONNECT
  std::string redirect_url;
};

// Runs one transfer on this thread's connection cache until it ends, stalls, passes the
// deadline or is stopped.
HopResult run_transfer(CURL* easy, Reply& reply, const Watch& watch) {
  HopResult result;
  const auto end_with = [&result, easy](HttpError error, std::string message) {
    result.ended = error;
    result.message = std::move(message);
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &result.status);  // 0 before a status line
    return result;
  };
  CURLM* multi = thread_connections();
  if (!multi || curl_multi_add_handle(multi, easy) != CURLM_OK) {
    return end_with(HttpError::failed, "the HTTP client could not start a transfer");
  }
  struct Detach {
    CURLM* multi;
    CURL* easy;
    ~Detach() { curl_multi_remove_handle(multi, easy); }
  } detach{multi, easy};

  Clock::time_point last_ask{};
  int running = 1;
  for (;;) {
    Clock::time_point now = Clock::now();
    if (watch.stop.stop_requested()) return end_with(HttpError::stopped, "stopped before the exchange ended");
    if (now >= watch.deadline_at) {
      return end_with(HttpError::deadline_passed, "no complete reply within the deadline of " + ms_text(watch.deadline));
    }
    if (reply.held && now - last_ask >= kAdmissionPoll) {
      last_ask = now;
      const Answer answer = ask(watch, reply.pending);
      if (answer == Answer::broken) return end_with(HttpError::failed, "the reply body could not be admitted");
      if (answer == Answer::yes) {
        reply.held = false;
        reply.admitted = std::max(reply.admitted, reply.pending);
        reply.last_activity = now;
        // Delivers the held bytes at once, through on_body, which may hold the next piece.
        if (const CURLcode resumed = curl_easy_pause(easy, CURLPAUSE_CONT); resumed != CURLE_OK) {
          result.code = resumed;
          return result;
        }
      }
    }
    if (curl_multi_perform(multi, &running) != CURLM_OK) return end_with(HttpError::failed, "the HTTP client failed");
    if (running == 0) break;

    now = Clock::now();
    auto wait = std::min(kLongestWait, std::chrono::duration_cast<milliseconds>(watch.deadline_at - now));
    if (reply.held) {
      wait = std::min(wait, kAdmissionPoll);
    } else {
      const auto idle = std::chrono::duration_cast<milliseconds>(now - reply.last_activity);
      if (idle >= watch.stall_timeout) {
        return end_with(HttpError::stalled, "nothing sent or received for " + ms_text(watch.stall_timeout));
      }
      wait = std::min(wait, watch.stall_timeout - idle);
    }
    // A stop request wakes this wait through curl_multi_wakeup.
    if (curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::max<std::int64_t>(wait.count(), 1)), nullptr) !=
        CURLM_OK) {
      return end_with(HttpError::failed, "the HTTP client failed while waiting");
    }
  }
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
  return result;
}

// Everything one call needs for each of its hops.
struct Call {
  const std::vector<std::string>* header_lines = nullptr;  // never null during a call
  const std::string* agent = nullptr;  // empty: the header text carries its own User-Agent line
  std::string_view body;
  bool use_cookie_store = false;
  bool https_url = false;
  std::string proxy;
  Origin first_origin;
  HttpLimits limits{};
};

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

bool uses_proxy(const Call& call, const Origin& origin) {
  // For an http URL the proxy serves plain http only; for an https URL it serves both.
  return !call.proxy.empty() && (call.https_url || origin.scheme == "http");
}

struct HopOutcome {
  HopResult result;
  Reply reply;
};

HopOutcome perform_hop(const Call& call, const Hop& hop, const Watch& watch) {
  HopOutcome outcome;
  Reply& reply = outcome.reply;
  reply.watch = &watch;
  reply.max_body = call.limits.max_body_bytes;

  const bool same_origin = hop.origin == call.first_origin;
  std::string merged_cookie;
  const HeaderList headers = hop_headers(call, same_origin, merged_cookie);
  LentEasy easy(call.use_cookie_store);
  if (easy.get() == nullptr) {
    outcome.result.ended = HttpError::failed;
    outcome.result.message = "the HTTP client could not be set up";
    return outcome;
  }
  CURL* e = easy.get();

  const auto connect_ms = std::clamp<std::int64_t>(call.limits.connect_timeout.count(), 1, INT32_MAX);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, reply.error_text.data());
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

  if (uses_proxy(call, hop.origin)) {
    curl_easy_setopt(e, CURLOPT_PROXY, call.proxy.c_str());
    curl_easy_setopt(e, CURLOPT_NOPROXY, "");  // no host bypasses the given proxy
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  } else {
    curl_easy_setopt(e, CURLOPT_PROXY, "");  // direct, whatever the environment says
  }

  if (!call.agent->empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, call.agent->c_str());
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  if (call.use_cookie_store) {
    if (CURLSH* store = cookie_store()) curl_easy_setopt(e, CURLOPT_SHARE, store);
    curl_easy_setopt(e, CURLOPT_COOKIEFILE, "");  // the cookie engine, in memory only
    if (!merged_cookie.empty()) curl_easy_setopt(e, CURLOPT_COOKIE, merged_cookie.c_str());
  }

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

  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &reply);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &reply);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);

  reply.last_activity = Clock::now();
  outcome.result = run_transfer(e, reply, watch);
  if (outcome.result.code == CURLE_OK && !outcome.result.ended && !reply.held) easy.ended_cleanly();
  if (reply.stopped_after_headers && outcome.result.code == CURLE_WRITE_ERROR) outcome.result.code = CURLE_OK;
  return outcome;
}

struct Ending {
  HttpError error = HttpError::none;
  std::string message;
};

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

// How one hop ended, as a kind and a short line.
Ending ending_of(const HopOutcome& outcome, const Call& call, const Watch& watch) {
  const HopResult& result = outcome.result;
  const Reply& reply = outcome.reply;
  if (result.ended) return {*result.ended, result.message};
  if (reply.over_limit || result.code == CURLE_FILESIZE_EXCEEDED) {
    return {HttpError::reply_too_large,
            "the reply body is larger than " + std::to_string(call.limits.max_body_bytes) + " bytes"};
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
    case CURLE_UNSUPPORTED_PROTOCOL:
      // libcurl also says "unsupported protocol" of a reply that is not HTTP/1.x.
      return {reply.headers_done() || result.status != 0 ? HttpError::failed : HttpError::bad_url, said};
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

// The end of an exchange: how it ended and, when it did not fail, its final reply.
struct Exchange {
  Ending ending;
  long status = 0;
  std::string body;
  std::string block;
  bool block_too_long = false;
};

Exchange exchange(const Call& call, Hop hop, bool no_redirect, const Watch& watch) {
  Exchange done;
  for (int redirects = 0;; ++redirects) {
    HopOutcome outcome = perform_hop(call, hop, watch);
    const HopResult& result = outcome.result;
    Reply& reply = outcome.reply;
    if (result.status != 0 && reply.headers_done()) done.status = result.status;  // a whole header block came
    done.ending = ending_of(outcome, call, watch);
    if (done.ending.error != HttpError::none) return done;

    if (!no_redirect && !result.redirect_url.empty()) {
      const Origin to = origin_of(result.redirect_url);
      RedirectVerdict verdict = redirect_verdict(hop.origin, to, result.status);
      if (verdict.step == RedirectStep::refuse) {
        done.ending = {HttpError::redirect_refused, std::move(verdict.reason)};
        return done;
      }
      if (verdict.step != RedirectStep::not_a_redirect) {
        if (redirects == kMaxRedirects) {
          done.ending = {HttpError::redirect_refused, "more than " + std::to_string(kMaxRedirects) + " redirects"};
          return done;
        }
        Hop next;
        next.origin = to;
        next.curl_url = result.redirect_url;
        if (verdict.step == RedirectStep::follow_as_sent) {
          next.verb = hop.verb;
          next.with_body = hop.with_body;
        } else {
          next.verb = hop.verb == Verb::head ? Verb::head : Verb::get;
          next.with_body = false;
        }
        hop = std::move(next);
        continue;
      }
    }

    done.body = std::move(reply.body);
    done.block = std::move(reply.block);
    done.block_too_long = !reply.headers_done() || reply.block_length >= kHeaderBufferSize;
    return done;
  }
}

// The agent string: the default one, or the value of the header text's User-Agent line.
Text agent_string(const Text& header_text) {
  if (find_first(header_text, "User-Agent:", 1, true) == -1) return kDefaultAgent;
  const Text agent = trim_blanks(text_between(header_text + "\r\n", "User-Agent:", "\r\n"));
  return agent.empty() ? header_value(header_text) : agent;
}

// The header text sent with the request: the caller's lines, then Accept, Referer,
// Accept-Language and Content-Type unless present (case exact), then the given cookies.
Text assembled_header_text(const Text& url, const HttpOptions& options) {
  Text h = options.header_text;
  if (h.empty()) {
    h = "Accept: */*";
  } else if (find_first(h, "Accept:") == -1) {
    h += "\r\nAccept: */*";
  }
  if (find_first(h, "Referer:") == -1) h += "\r\nReferer: " + url;
  if (find_first(h, "Accept-Language:") == -1) h += "\r\nAccept-Language: zh-cn";
  if (find_first(h, "Content-Type:") == -1) h += "\r\nContent-Type: application/x-www-form-urlencoded";
  if (options.cookies && !options.cookies->empty()) {
    h += find_first(*options.cookies, "Cookie:") != -1 ? "\r\n" + *options.cookies : "\r\nCookie: " + *options.cookies;
  }
  return h;
}

// Name and value of each Set-Cookie line of the reply headers, joined with "; "; the
// attributes after the first ';' are dropped.
Text cookies_of(const Text& headers) {
  Text cookies;
  for (const Text& line : split_on(headers, "\r\n")) {
    if (find_first(line, "Set-Cookie") == -1) continue;
    const Text value = find_first(line, ";") != -1 ? text_between(line, "Set-Cookie:", ";")
                                                   : replace_all(line, "Set-Cookie:", "", true);
    cookies += trim_blanks(value) + "; ";
  }
  return left_of(cookies, static_cast<int>(cookies.size()) - 2);
}

// Why a URL cannot be sent; empty when it can.
std::string url_problem(const Text& url, const Text& host, int port) {
  // A line break in the URL would split the request line or the Referer line.
  if (url.view().find_first_of("\r\n") != std::string_view::npos) return "the URL holds a line break";
  if (!is_plain_host(host.view())) return "the URL's host is not a plain host name: " + host.str();
  if (port < 1 || port > 65535) return "the URL's port is outside 1 to 65535";
  return {};
}

// The exchange, with the outputs of `options` written. May throw std::bad_alloc.
// What a call makes of its URL and header text: scheme, host, port and path, why the URL
// cannot be sent, and the header lines with the agent.
struct CallShape {
  bool https_url = false;
  UrlParts parts;
  std::string problem;
  std::vector<std::string> header_lines;
  std::string agent;  // empty: the header text carries its own User-Agent line
};

CallShape shape_of(const Text& url, const HttpOptions& options) {
  CallShape shape;
  shape.https_url = left_of(lower_ascii(url), 8) == "https://";
  shape.parts = url_parts(url);
  shape.problem = url_problem(url, shape.parts.host, shape.parts.port);
  shape.header_lines = header_lines_of(assembled_header_text(url, options));
  if (!has_header(shape.header_lines, "User-Agent")) {
    const std::string agent = agent_string(options.header_text).str();
    shape.agent = agent.substr(0, agent.find_first_of("\r\n"));  // a line break would end the header
  }
  return shape;
}

// The shape of this thread's last call without a cookies argument, kept for the next one: a
// service is called with the same URL and header text pass after pass, job after job.
// A call made from inside another call's callback on the same thread works on a shape of its
// own, so that the outer call's shape stays as it was.
struct KeptShape {
  bool valid = false;
  bool lent = false;
  std::string url;
  std::string header_text;
  CallShape shape;
};

class ShapeOfCall {
 public:
  ShapeOfCall(const Text& url, const HttpOptions& options) {
#if defined(_WIN32)
    own_ = shape_of(url, options);  // nothing kept per thread on Windows (see ThreadCurl)
#else
    thread_local KeptShape kept;
    // The cookies argument goes into the header lines: such a call is shaped afresh.
    if (options.cookies.has_value() || kept.lent) {
      own_ = shape_of(url, options);
      return;
    }
    if (!kept.valid || kept.url != url.view() || kept.header_text != options.header_text.view()) {
      kept.valid = false;
      kept.shape = shape_of(url, options);
      kept.url = url.str();
      kept.header_text = options.header_text.str();
      kept.valid = true;
    }
    kept.lent = true;
    kept_ = &kept;
#endif
  }
  ShapeOfCall(const ShapeOfCall&) = delete;
  ShapeOfCall& operator=(const ShapeOfCall&) = delete;
  ~ShapeOfCall() {
    if (kept_ != nullptr) kept_->lent = false;
  }
  [[nodiscard]] const CallShape& get() const { return kept_ != nullptr ? kept_->shape : own_; }

 private:
  KeptShape* kept_ = nullptr;
  CallShape own_;
};

HttpResponse run_exchange(const Text& url, const HttpOptions& options, const ExchangeControl& control) {
  ensure_curl_ready();

  // Verb, scheme, agent, host, port and path.
  const HttpMethod method = options.method < 0 || options.method > 2 ? kHttpGet : options.method;
  const Verb verb = method == kHttpPost ? Verb::post : method == kHttpHead ? Verb::head : Verb::get;
  const ShapeOfCall shape_of_call(url, options);
  const CallShape& shape = shape_of_call.get();
  Call call;
  call.https_url = shape.https_url;
  const Text& host = shape.parts.host;
  const int port = shape.parts.port;
  const Text& path = shape.parts.path;

  // Header text and body.
  call.header_lines = &shape.header_lines;
  call.agent = &shape.agent;
  if (verb != Verb::get) {
    // The text's own bytes go out as they are; options outlive the call.
    call.body = !options.byte_body.empty() ? options.byte_body.view() : options.text_body.view();
  }
  call.use_cookie_store = !options.cookies.has_value();
  call.proxy = options.proxy_address.str();
  call.limits = control.limits;

  // One deadline for every hop; a deadline too far off to count stands for "very late".
  const auto deadline = std::clamp(control.limits.deadline, milliseconds(0), milliseconds(std::chrono::hours(24 * 365)));
  Watch watch;
  watch.deadline = control.limits.deadline;
  watch.deadline_at = Clock::now() + deadline;
  watch.stall_timeout = control.limits.stall_timeout;
  watch.stop = control.stop;
  watch.admit = &control.admit_body;

  Exchange done;
  if (!shape.problem.empty()) {
    done.ending = {HttpError::bad_url, shape.problem};
  } else if (control.stop.stop_requested()) {
    done.ending = {HttpError::stopped, "stopped before the exchange began"};
  } else {
    // The first hop goes to the host and port the URL names, with the path unchanged.
    Hop first;
    first.origin = {call.https_url ? "https" : "http", host.str(), port};
    first.curl_url = first.origin.scheme + "://" + host.str() + ":" + std::to_string(port) + url_safe_path(path.view());
    first.target = path.str();
    if (uses_proxy(call, first.origin) && !call.https_url) {
      first.target = "http://" + host.str() + (port == 80 ? "" : ":" + std::to_string(port)) + path.str();
    }
    first.verb = verb;
    first.with_body = verb != Verb::get;
    call.first_origin = first.origin;

    // A stop request wakes this thread's transfer loop out of its wait at once.
    CURLM* multi = thread_connections();
    const std::stop_callback wake(control.stop, [multi] {
      if (multi) curl_multi_wakeup(multi);
    });
    done = exchange(call, std::move(first), options.no_redirect, watch);
  }

  HttpResponse response;
  response.error = done.ending.error;
  response.status = done.status;
  const bool ok = done.ending.error == HttpError::none;
  if (!ok) response.message = one_line(done.ending.message.empty() ? http_error_name(response.error) : done.ending.message);

  // Reply headers and cookies: the block when it fits the 5000-byte buffer, else spaces.
  Text headers = ok && !done.block_too_long ? Text(std::move(done.block)) : Text(std::string(kHeaderBufferSize, ' '));
  headers = replace_all(headers, "Set-Cookie", "Set-Cookie", true);
  if (options.cookies_out) *options.cookies_out = cookies_of(headers);
  if (options.headers_out) *options.headers_out = headers;
  response.headers = std::move(headers);
  if (ok) response.body = Bytes(std::move(done.body));
  return response;
}

}  // namespace

std::string_view http_error_name(HttpError error) {
  switch (error) {
    case HttpError::none: return "none";
    case HttpError::bad_url: return "bad URL";
    case HttpError::refused: return "connection refused";
    case HttpError::name_not_resolved: return "host name not resolved";
    case HttpError::connect_timed_out: return "connect timed out";
    case HttpError::closed_without_reply: return "connection closed without a reply";
    case HttpError::stalled: return "stalled";
    case HttpError::deadline_passed: return "deadline passed";
    case HttpError::reply_too_large: return "reply too large";
    case HttpError::reply_cut_off: return "reply cut off";
    case HttpError::redirect_refused: return "redirect refused";
    case HttpError::tls: return "TLS failed";
    case HttpError::stopped: return "stopped";
    case HttpError::failed: return "exchange failed";
  }
  return "exchange failed";
}

HttpResponse http_exchange(const Text& url, const HttpOptions& options, const ExchangeControl& control) {
  try {
    return run_exchange(url, options, control);
  } catch (...) {
    // Out of memory on the way: the exchange failed, and the outputs say so as far as they can.
    HttpResponse response;
    response.error = HttpError::failed;
    try {
      response.message = "out of memory";
      if (options.headers_out) *options.headers_out = Text(std::string(kHeaderBufferSize, ' '));
      if (options.cookies_out) *options.cookies_out = Text();
    } catch (...) {
    }
    return response;
  }
}

Bytes http_request(const Text& url, const HttpOptions& options) {
  HttpResponse response = http_exchange(url, options, {});
  return response.ok() ? std::move(response.body) : Bytes();
}

}  // namespace kestrin
