// Loopback proxies for the tests: an HTTP proxy (plain requests in absolute form, forwarded
// in origin form; CONNECT, tunnelled) and a SOCKS5 proxy (CONNECT by IPv4 address or by name). Every target
// is reached on 127.0.0.1 at the port asked for, whatever host was named (so a test can name
// "kestrin.invalid" and still reach its own loopback server); the host named is recorded.
//
// Each connection serves one target: after its first request (or handshake) the proxy pipes
// bytes both ways until either side ends. With credentials the proxy asks for them (407 and
// Basic for HTTP, the user/password method for SOCKS5) and refuses other ones.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/socket.h"

namespace kestrin::testing {

class LoopbackProxy {
 public:
  enum class Kind { http, socks5 };
  struct Credentials {
    std::string user;
    std::string password;
  };

  explicit LoopbackProxy(Kind kind, std::optional<Credentials> credentials = std::nullopt);
  ~LoopbackProxy();
  LoopbackProxy(const LoopbackProxy&) = delete;
  LoopbackProxy& operator=(const LoopbackProxy&) = delete;

  [[nodiscard]] int port() const { return port_; }
  // "http://127.0.0.1:port" or "socks5://127.0.0.1:port".
  [[nodiscard]] std::string address() const;

  // What each connection asked for, in arrival order: the request line of a plain request
  // ("GET http://host:port/path HTTP/1.1"), "CONNECT host:port HTTP/1.1", or for SOCKS5
  // "SOCKS5 host:port" (an address or the name as the client sent it). A refused
  // authentication is recorded as "refused: " + what was asked.
  [[nodiscard]] std::vector<std::string> requests() const;

  // Closes the listener and every connection, and joins the threads.
  void stop();

 private:
  void accept_loop();
  // A socket that stop() shuts down until the Kept ends (before the socket closes, so that
  // a number reused by another socket is never shut down).
  struct Kept {
    LoopbackProxy* proxy;
    net::NativeSocket socket;
    Kept(LoopbackProxy* p, net::NativeSocket s) : proxy(p), socket(s) {}
    ~Kept();
    Kept(const Kept&) = delete;
    Kept& operator=(const Kept&) = delete;
  };
  void serve(net::Socket client);
  void serve_http(const net::Socket& client);
  void serve_socks5(const net::Socket& client);
  void record(std::string line);
  [[nodiscard]] Kept keep(net::NativeSocket socket);

  Kind kind_;
  std::optional<Credentials> credentials_;
  net::Socket listener_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::vector<net::NativeSocket> open_;  // shut down on stop, so blocked threads return
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace kestrin::testing
