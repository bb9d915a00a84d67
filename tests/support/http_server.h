// The HTTP/1.1 server core of the test fixtures (the tests' LoopbackServer and the stand-in
// services): it listens on 127.0.0.1, serves each connection on a thread of its own, reads
// requests with bounded sizes (Content-Length and chunked bodies, "Expect: 100-continue"),
// hands each one to a handler and sends the handler's raw reply. After a reply the
// connection is kept for the next request, closed, reset, or held open without another
// byte. Works on POSIX and on Windows (support/socket.h).
//
// A request the server cannot take is answered by the server itself, then the connection
// closes: a head over the limit gets 431, a body over the limit 413, a bad request line,
// Content-Length or chunk size 400. A connection idle or stalled past its time-out is closed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/socket.h"

namespace kestrin::testing {

// The text with ASCII letters in lower case.
[[nodiscard]] std::string lower(std::string_view s);
// The text without the blanks and tabs around it.
[[nodiscard]] std::string trim(std::string_view s);

// One request as the server read it.
struct HttpRequest {
  std::string raw;  // every byte of the request as received, head and body (chunks framed)
  std::string head;  // the request line and header lines, up to and with the empty line
  std::string method, target, version;
  std::vector<std::pair<std::string, std::string>> headers;  // names and values trimmed
  std::string body;  // the body, chunks joined

  // The first header called `name` (ASCII case ignored); nullopt when there is none.
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
  // Whether the client asks to keep the connection (HTTP/1.1 unless "close", HTTP/1.0 only
  // with "keep-alive").
  [[nodiscard]] bool keep_alive() const;
};

// What the server sends for one request, and what it does with the connection afterwards.
struct HttpReply {
  enum class Then {
    keep_open,  // read the next request
    close,      // an orderly close
    reset,      // a reset (the client sees the connection dropped rather than ended)
    hang,       // keep the connection without another byte until the client leaves
  };
  std::string bytes;
  Then then = Then::keep_open;
  // Above zero: the bytes go out one at a time, with this pause before each after the first.
  std::chrono::milliseconds drip{0};
};

// "HTTP/1.1 <status> <reason>" with a plain-text body naming the status, then a close.
[[nodiscard]] std::string plain_error_reply(int status, std::string_view reason);

struct HttpServerOptions {
  int port = 0;  // 0: any free port
  int backlog = 128;
  std::size_t max_head_bytes = 64 * 1024;
  std::size_t max_body_bytes = std::size_t{512} << 20;
  // A connection waiting this long for its next request, or this long for more of a request
  // under way, is closed; zero waits for ever.
  std::chrono::milliseconds idle_timeout{0};
  std::chrono::milliseconds read_timeout{0};
  int max_connections = 0;  // > 0: a connection beyond this many open ones is closed at once
  // Bytes that do not start like a request (a TLS handshake, say) end the connection at once,
  // without an answer, instead of being read as a request line.
  bool hang_up_on_non_http = false;
};

class HttpServer {
 public:
  // Chooses the reply to a request; called on the connection's own thread.
  using Handler = std::function<HttpReply(const HttpRequest& request)>;
  // Receives what a connection read that was no complete request (bytes that are not HTTP,
  // a request refused by the server, the start of a request the client never finished).
  using Leftover = std::function<void(std::string raw)>;

  // Listens on 127.0.0.1 and starts accepting; check ok().
  HttpServer(HttpServerOptions options, Handler handler, Leftover leftover = {});
  // Stops (see stop()).
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // True when the server listens.
  [[nodiscard]] bool ok() const { return port_ > 0; }
  [[nodiscard]] int port() const { return port_; }

  // Connections accepted since the start, open now, and most open at once since the start
  // or the last forget_max_open().
  [[nodiscard]] long long connections_total() const { return connections_total_.load(); }
  [[nodiscard]] int connections_open() const { return connections_open_.load(); }
  [[nodiscard]] int max_connections_open() const { return max_connections_open_.load(); }
  void forget_max_open() { max_connections_open_ = connections_open_.load(); }

  // Closes the connections that wait for their next request, so that a client's next
  // request starts on a new connection.
  void close_idle_connections();

  // Closes the listening socket and every connection, and joins the server's threads.
  // Idempotent.
  void stop();

 private:
  class Connection;
  void accept_loop();
  void serve(net::Socket socket);
  void set_idle(net::NativeSocket socket, bool idle);

  HttpServerOptions options_;
  Handler handler_;
  Leftover leftover_;
  net::Socket listener_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<long long> connections_total_{0};
  std::atomic<int> connections_open_{0};
  std::atomic<int> max_connections_open_{0};

  std::mutex mutex_;
  std::vector<net::NativeSocket> open_sockets_;
  std::set<net::NativeSocket> idle_sockets_;
  std::vector<std::thread> workers_;
  std::vector<std::thread::id> finished_;  // workers whose connection is over, to be joined
  std::thread acceptor_;
};

}  // namespace kestrin::testing
