/*
 * Runs a loopback HTTP/1.1 server for tests. An acceptor thread takes connections and starts one
 * worker thread per connection, which runs serve(). serve() drives a Connection that buffers
 * received bytes, parses each request head and its Content-Length or chunked body, and hands the
 * request to the handler. It then sends the reply at once or dripped byte by byte, and keeps,
 * closes, resets or holds the connection. The open and idle socket sets, the workers and the
 * finished thread ids are shared under mutex_, while the counters and stopping_ are atomics.
 */
#include "support/http_server.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace kestrin::testing {
namespace {

// Size of the stack buffer that read_more() receives into; one receive takes at most this many
// bytes.
constexpr std::size_t kReadChunk = 64 * 1024;
// How often a wait looks at stop(): a receive blocked in another thread is not woken by
// shutdown() on every platform (wine's Winsock, for one).
constexpr int kStepMs = 100;

// Compares byte by byte with ASCII case folded; the unsigned char cast keeps tolower defined for
// bytes above 127.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Only spaces and tabs count as blanks. For example "  a b\t" gives "a b", and an empty or
// all-blank input gives an empty string.
std::string trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t");
  return std::string(s.substr(b, e - b + 1));
}

// A linear scan in header order, so a repeated header yields its first value.
std::optional<std::string> HttpRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (iequals(n, name)) return v;
  }
  return std::nullopt;
}

bool HttpRequest::keep_alive() const {
  const std::string connection = lower(header("Connection").value_or(""));
  // The value is lowered and compared whole. HTTP/1.1 keeps the connection unless the value is
  // exactly "close"; any other version closes it unless the value is exactly "keep-alive".
  return version == "HTTP/1.1" ? connection != "close" : connection == "keep-alive";
}

std::string plain_error_reply(int status, std::string_view reason) {
  // The body repeats the status and reason, e.g. "413 Payload Too Large\n". Content-Length is
  // measured from that body, so the two always agree.
  const std::string body = std::to_string(status) + " " + std::string(reason) + "\n";
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
         "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// One connection's reading side: a buffer of received bytes, filled with time-outs.
class HttpServer::Connection {
 public:
  Connection(HttpServer& server, net::Socket socket) : server_(server), socket_(std::move(socket)) {}

  const net::Socket& socket() const { return socket_; }
  // Whatever was received and not taken as a request.
  std::string& buffer() { return buffer_; }

  // Reads the next request. nullopt when the peer left, stalled, sent what is no request, or
  // the server stops; `error_reply` then holds the server's own answer, if any.
  std::optional<HttpRequest> read_request(std::string& error_reply) {
    const HttpServerOptions& o = server_.options_;
    std::size_t end;
    bool first = true;
    // Each pass drops leading CR LF pairs, applies the non-HTTP check and looks for the blank
    // line, and only then reads more.
    while (true) {
      while (buffer_.starts_with("\r\n")) buffer_.erase(0, 2);  // stray line breaks between requests
      // A request line starts with an upper-case method, so any other first byte ends the
      // connection with no reply. The bytes stay in the buffer and reach the leftover callback.
      if (o.hang_up_on_non_http && !buffer_.empty() && !std::isupper(static_cast<unsigned char>(buffer_.front()))) {
        return std::nullopt;
      }
      end = buffer_.find("\r\n\r\n");
      if (end != std::string::npos) break;
      // The limit is checked only while no blank line has been found. A complete head is therefore
      // taken even when pipelined bytes after it push the buffer past max_head_bytes.
      if (buffer_.size() > o.max_head_bytes) {
        error_reply = plain_error_reply(431, "Request Header Fields Too Large");
        return std::nullopt;
      }
      // Only the first wait of a request, with nothing buffered, counts as idle: idle_timeout
      // applies and close_idle_connections() may shut the socket. Once any byte of a request is
      // in, read_timeout applies and the socket leaves the idle set.
      const bool idle = first && buffer_.empty();
      if (idle) server_.set_idle(socket_.native(), true);
      const bool more = read_more(idle ? o.idle_timeout : o.read_timeout);
      if (idle) server_.set_idle(socket_.native(), false);
      if (!more) return std::nullopt;
      first = false;
    }
    HttpRequest r;
    // end points at the blank line's CR, so end + 4 covers the head including its blank line.
    r.head = buffer_.substr(0, end + 4);
    std::size_t consumed = end + 4;
    const std::string_view head(r.head);
    const auto line_end = head.find("\r\n");
    const std::string_view line = head.substr(0, line_end);
    const auto sp1 = line.find(' ');
    const auto sp2 = line.rfind(' ');
    // sp1 is the first space and sp2 the last, so a request line needs at least two spaces. "GET
    // /a b HTTP/1.1" gives target "/a b", while "GET /" gets 400.
    if (sp1 == std::string_view::npos || sp2 == sp1) {
      error_reply = plain_error_reply(400, "Bad Request");
      return std::nullopt;
    }
    r.method = std::string(line.substr(0, sp1));
    r.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
    r.version = std::string(line.substr(sp2 + 1));
    // Header lines follow the request line. A line without a colon is skipped, and the empty line
    // ends the loop.
    std::size_t pos = line_end + 2;
    while (pos < head.size()) {
      const auto next = head.find("\r\n", pos);
      const std::string_view h = head.substr(pos, next - pos);
      pos = next + 2;
      if (h.empty()) break;
      const auto colon = h.find(':');
      if (colon == std::string_view::npos) continue;
      r.headers.emplace_back(trim(h.substr(0, colon)), trim(h.substr(colon + 1)));
    }

    const auto te = r.header("Transfer-Encoding");
    // A Transfer-Encoding that mentions chunked anywhere takes precedence, and Content-Length is
    // then not looked at.
    const bool chunked = te && lower(*te).find("chunked") != std::string::npos;
    std::size_t length = 0;
    if (!chunked) {
      if (auto cl = r.header("Content-Length")) {
        // The whole value must be unsigned decimal: "12abc", an empty value or "-1" each get 400.
        // Without the header the body length stays 0.
        const auto [p, ec] = std::from_chars(cl->data(), cl->data() + cl->size(), length);
        if (ec != std::errc() || p != cl->data() + cl->size()) {
          error_reply = plain_error_reply(400, "Bad Request");
          return std::nullopt;
        }
      }
      if (length > o.max_body_bytes) {
        error_reply = plain_error_reply(413, "Payload Too Large");
        return std::nullopt;
      }
    }
    // Sent after the size checks, so a client announcing too large a body gets 413 instead of an
    // invitation to send it. It is also sent before waiting for the body, which such a client
    // holds back.
    if (auto expect = r.header("Expect"); expect && lower(*expect) == "100-continue") {
      if (!net::send_all(socket_, "HTTP/1.1 100 Continue\r\n\r\n")) return std::nullopt;
    }
    if (chunked) {
      if (!read_chunked(consumed, r.body, error_reply)) return std::nullopt;
    } else {
      // Waits until the head and the body are both buffered; any byte beyond them stays for the
      // next request.
      while (buffer_.size() < consumed + length) {
        if (!read_more(o.read_timeout)) return std::nullopt;
      }
      r.body = buffer_.substr(consumed, length);
      consumed += length;
    }
    // raw keeps the bytes as received, chunk framing included. Erasing them leaves a pipelined
    // next request at the front of the buffer.
    r.raw = buffer_.substr(0, consumed);
    buffer_.erase(0, consumed);
    return r;
  }

  // Reads and drops whatever comes until the client leaves or the server stops.
  void discard_until_gone() {
    while (read_more(std::chrono::milliseconds(0))) buffer_.clear();
  }

 private:
  // Appends what arrives within `timeout` (zero: no limit); false on time-out, end, error
  // or stop.
  bool read_more(std::chrono::milliseconds timeout) {
    // Waits in kStepMs steps so that stopping_ is seen within one step even when shutdown() does
    // not wake the wait. The timeout counts whole steps, so 250 ms runs out after the third empty
    // step, at 300 ms.
    long waited = 0;
    while (true) {
      if (server_.stopping_) return false;
      const int ready = net::wait_readable(socket_, kStepMs);
      if (ready < 0) return false;
      if (ready > 0) break;
      waited += kStepMs;
      if (timeout.count() > 0 && waited >= timeout.count()) return false;
    }
    char chunk[kReadChunk];
    const long got = net::receive_some(socket_, chunk, sizeof chunk);
    // Zero means the peer ended the connection and below zero means a receive error; both end the
    // connection.
    if (got <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(got));
    return true;
  }

  // The line that starts at `at` (without its CR LF); `at` moves past it.
  bool read_line(std::size_t& at, std::string& line) {
    std::size_t end;
    while ((end = buffer_.find("\r\n", at)) == std::string::npos) {
      // A line longer than max_head_bytes, counted from at, fails like a stall. This also bounds
      // chunk-size and trailer lines.
      if (buffer_.size() - at > server_.options_.max_head_bytes || !read_more(server_.options_.read_timeout)) {
        return false;
      }
    }
    line = buffer_.substr(at, end - at);
    at = end + 2;
    return true;
  }

  // at starts just after the head and ends just after the final empty line, so read_request()
  // counts the whole framing as consumed. Each chunk is a hex size line, with any extensions after
  // ';' dropped, then its data and CR LF. For example "1a;x=y" reads as 26 bytes.
  bool read_chunked(std::size_t& at, std::string& body, std::string& error_reply) {
    while (true) {
      std::string line;
      if (!read_line(at, line)) return false;
      std::size_t size = 0;
      const auto semi = line.find(';');
      const std::string digits = trim(std::string_view(line).substr(0, semi));
      const auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), size, 16);
      // An empty or non-hex size, or a chunk that would take the joined body past max_body_bytes,
      // gets 400 here rather than 413.
      if (digits.empty() || ec != std::errc() || p != digits.data() + digits.size() ||
          body.size() + size > server_.options_.max_body_bytes) {
        error_reply = plain_error_reply(400, "Bad Request");
        return false;
      }
      if (size == 0) {  // trailers up to the empty line
        // Trailer lines are read and dropped; they are not added to the request's headers.
        while (true) {
          if (!read_line(at, line)) return false;
          if (line.empty()) return true;
        }
      }
      // Waits for the data and the two bytes after it, which at += size + 2 passes over.
      while (buffer_.size() < at + size + 2) {
        if (!read_more(server_.options_.read_timeout)) return false;
      }
      body.append(buffer_, at, size);
      at += size + 2;
    }
  }

  HttpServer& server_;
  net::Socket socket_;
  std::string buffer_;
};

HttpServer::HttpServer(HttpServerOptions options, Handler handler, Leftover leftover)
    : options_(options), handler_(std::move(handler)), leftover_(std::move(leftover)) {
  // listen_loopback writes the port it bound, which matters when the option is 0. On failure port_
  // is set back to 0, so ok() is false and no acceptor starts.
  listener_ = net::listen_loopback(options_.port, options_.backlog, port_);
  if (!listener_.valid()) {
    port_ = 0;
    return;
  }
  acceptor_ = std::thread([this] { accept_loop(); });
}

HttpServer::~HttpServer() { stop(); }

void HttpServer::close_idle_connections() {
  std::lock_guard lock(mutex_);
  // Shutting an idle socket makes its worker's pending read see the end. The connection then
  // closes with nothing buffered, so no error reply is sent and nothing is left over.
  for (const net::NativeSocket socket : idle_sockets_) net::shutdown_both(socket);
}

void HttpServer::set_idle(net::NativeSocket socket, bool idle) {
  std::lock_guard lock(mutex_);
  if (idle) {
    // Keyed by native handle; serve() also erases the handle when its connection ends.
    idle_sockets_.insert(socket);
  } else {
    idle_sockets_.erase(socket);
  }
}

void HttpServer::stop() {
  // exchange lets only the first caller run the shutdown; later calls, the destructor's included,
  // return at once.
  if (stopping_.exchange(true)) return;
  // The acceptor looks at stopping_ between short waits.
  if (acceptor_.joinable()) acceptor_.join();
  // The listener closes only after the acceptor has been joined, so accept_within() never works on
  // a closed socket and no worker is added from here on.
  listener_.close();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    // Shutdown wakes workers that are blocked on their sockets. The threads are moved out under
    // the lock and joined outside it, because each worker takes mutex_ at its end and would
    // otherwise wait for ever.
    for (const net::NativeSocket open : open_sockets_) net::shutdown_both(open);
    workers.swap(workers_);
  }
  for (std::thread& worker : workers) worker.join();
}

void HttpServer::accept_loop() {
  while (!stopping_) {
    net::Socket socket = net::accept_within(listener_, kStepMs);
    if (!socket.valid()) continue;
    // Beyond max_connections the accepted socket is dropped without a worker and without being
    // counted.
    if (options_.max_connections > 0 && connections_open_.load() >= options_.max_connections) continue;
    ++connections_total_;
    const int open = ++connections_open_;
    // Raises the peak to the new open count. compare_exchange_weak reloads seen when it fails, so
    // the loop ends once the peak is at least open.
    int seen = max_connections_open_.load();
    while (open > seen && !max_connections_open_.compare_exchange_weak(seen, open)) {
    }
    std::vector<std::thread> done;
    {
      std::lock_guard lock(mutex_);
      // A stop begun since the accept ends the loop before a worker is started.
      if (stopping_) break;
      // Threads of closed connections are joined here, so a long run keeps few of them.
      for (const std::thread::id id : finished_) {
        const auto it =
            std::find_if(workers_.begin(), workers_.end(), [id](const std::thread& t) { return t.get_id() == id; });
        if (it == workers_.end()) continue;
        // Finished threads are only moved out here and joined after the lock is released. Each one
        // pushed its id while holding mutex_, and a join inside the lock could wait on that
        // thread's unlock.
        done.push_back(std::move(*it));
        workers_.erase(it);
      }
      finished_.clear();
      // The handle is registered before its thread starts, so stop() can shut it and serve() can
      // erase it.
      open_sockets_.push_back(socket.native());
      workers_.emplace_back([this, s = std::move(socket)]() mutable { serve(std::move(s)); });
    }
    for (std::thread& thread : done) thread.join();
  }
}

namespace {

// Sends the bytes one at a time, with `pause` before each after the first; false when the
// client went away or the server stops.
bool drip(const net::Socket& socket, std::string_view bytes, std::chrono::milliseconds pause,
          const std::atomic<bool>& stopping) {
  constexpr std::chrono::milliseconds kStep(10);  // how often a long pause looks at stop()
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) {
      // A pause is slept in steps of at most kStep, with stopping checked before each; 25 ms
      // sleeps as 10, 10 and 5.
      for (auto left = pause; left > std::chrono::milliseconds(0); left -= kStep) {
        if (stopping) return false;
        std::this_thread::sleep_for(std::min(left, kStep));
      }
    }
    if (!net::send_all(socket, bytes.substr(i, 1))) return false;
  }
  return true;
}

}  // namespace

void HttpServer::serve(net::Socket socket) {
  Connection connection(*this, std::move(socket));
  // Set once the socket is made to reset on close, so that the shutdown at the end is skipped.
  bool reset = false;
  while (!stopping_) {
    std::string error_reply;
    std::optional<HttpRequest> request = connection.read_request(error_reply);
    if (!request) {
      // The server's own error answer is sent without checking the result; the connection closes
      // either way.
      if (!error_reply.empty()) (void)net::send_all(connection.socket(), error_reply);
      break;
    }
    const HttpReply reply = handler_(*request);
    // A positive drip sends the reply one byte at a time through drip(); otherwise the reply goes
    // out in one send_all.
    const bool sent = reply.drip > std::chrono::milliseconds(0)
                          ? drip(connection.socket(), reply.bytes, reply.drip, stopping_)
                          : net::send_all(connection.socket(), reply.bytes);
    if (!sent || reply.then == HttpReply::Then::close) break;
    if (reply.then == HttpReply::Then::reset) {
      net::reset_on_close(connection.socket());
      reset = true;
      break;
    }
    if (reply.then == HttpReply::Then::hang) {
      // The reply is already out. The connection stays until the client closes it or stop() is
      // called, and anything the client sends is dropped.
      connection.discard_until_gone();
      break;
    }
  }
  // Bytes that were never taken as a request, such as non-HTTP input, a refused request or an
  // unfinished one, go to the leftover callback when one is set.
  if (!connection.buffer().empty() && leftover_) leftover_(std::move(connection.buffer()));
  std::lock_guard lock(mutex_);
  const net::NativeSocket native = connection.socket().native();
  // The handle leaves both sets before the socket closes, so neither stop() nor
  // close_idle_connections() can shut a handle number the system may hand out again.
  open_sockets_.erase(std::remove(open_sockets_.begin(), open_sockets_.end(), native), open_sockets_.end());
  idle_sockets_.erase(native);
  // A reset must not be preceded by a shutdown, which would end the connection in order.
  if (!reset) net::shutdown_both(native);
  --connections_open_;
  // This id tells accept_loop() that the thread may be joined; the thread ends right after the
  // lock is released.
  finished_.push_back(std::this_thread::get_id());
  // The socket closes with the connection, once the lock is released.
}

}  // namespace kestrin::testing
