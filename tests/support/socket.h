// Loopback TCP sockets for the test fixtures (the loopback server, the stand-in's client and
// its launcher), with one implementation per platform: BSD sockets on POSIX, Winsock on
// Windows. Failures are values: an invalid Socket, a negative count, false.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrin::testing::net {

// The platform's socket handle as an integer (an fd, or a SOCKET); -1 when there is none.
using NativeSocket = std::intptr_t;
inline constexpr NativeSocket kNoSocket = -1;

// Owns one socket and closes it.
class Socket {
 public:
  Socket() = default;
  explicit Socket(NativeSocket handle) : handle_(handle) {}
  ~Socket() { close(); }
  Socket(Socket&& other) noexcept : handle_(other.release()) {}
  Socket& operator=(Socket&& other) noexcept {
    if (this != &other) {
      close();
      handle_ = other.release();
    }
    return *this;
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  [[nodiscard]] bool valid() const { return handle_ != kNoSocket; }
  [[nodiscard]] NativeSocket native() const { return handle_; }
  [[nodiscard]] NativeSocket release() {
    const NativeSocket h = handle_;
    handle_ = kNoSocket;
    return h;
  }
  void close();

 private:
  NativeSocket handle_ = kNoSocket;
};

// A socket listening on 127.0.0.1:port (0: an ephemeral port) with this backlog; invalid
// when it could not be made. `bound_port` gets the port listened on.
[[nodiscard]] Socket listen_loopback(int port, int backlog, int& bound_port);

// A connection to 127.0.0.1:port; invalid when refused or failed. With `in_progress_ok`
// the socket is non-blocking and a connection still under way counts as made.
[[nodiscard]] Socket connect_loopback(int port, bool in_progress_ok = false);

// The next connection waiting on `listener` (with TCP_NODELAY set), or an invalid socket
// when none came within timeout_ms or the listener was shut down.
[[nodiscard]] Socket accept_within(const Socket& listener, int timeout_ms);

// 1 when bytes (or the end) can be read within timeout_ms, 0 on time-out, -1 on error.
[[nodiscard]] int wait_readable(const Socket& socket, int timeout_ms);

// Up to `size` bytes into `buffer`: the count, 0 at an orderly end, -1 on error.
[[nodiscard]] long receive_some(const Socket& socket, char* buffer, std::size_t size);

// Sends every byte; false when the connection failed first. Never raises SIGPIPE.
[[nodiscard]] bool send_all(const Socket& socket, std::string_view bytes);

// Shuts both directions of a socket another thread may be blocked on.
void shutdown_both(NativeSocket socket);

// Makes the socket's close a reset (SO_LINGER with no time): the peer sees the connection
// dropped rather than ended.
void reset_on_close(const Socket& socket);

// Sends `request` on a new connection to 127.0.0.1:port and returns every byte of the reply
// up to the peer's close; nullopt when it could not connect or send, the connection was
// reset, or no byte came for timeout_ms.
[[nodiscard]] std::optional<std::string> exchange_once(int port, std::string_view request, int timeout_ms);

}  // namespace kestrin::testing::net
