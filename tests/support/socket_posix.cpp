// Loopback sockets on POSIX: BSD sockets, close-on-exec, EINTR retried, no SIGPIPE.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "support/socket.h"

namespace kestrin::testing::net {
namespace {

// Builds the IPv4 loopback address in network byte order; the cast keeps only the port's low 16
// bits.
sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  return address;
}

int fd_of(const Socket& socket) { return static_cast<int>(socket.native()); }

}  // namespace

void Socket::close() {
  // Resetting the handle makes a second close, or the destructor after an explicit close, do
  // nothing.
  if (handle_ != kNoSocket) ::close(static_cast<int>(handle_));
  handle_ = kNoSocket;
}

Socket listen_loopback(int port, int backlog, int& bound_port) {
  // SOCK_CLOEXEC sets close-on-exec in the same call, so the socket is not inherited by processes
  // the tests start.
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd_of(socket) < 0) return Socket();
  // SO_REUSEADDR lets a port still in TIME_WAIT from an earlier run be bound again; a failure to
  // set it is ignored.
  const int on = 1;
  ::setsockopt(fd_of(socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address = loopback(port);
  if (::bind(fd_of(socket), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd_of(socket), backlog) != 0) {
    return Socket();
  }
  // getsockname reads back the port the kernel picked when port was 0.
  socklen_t length = sizeof address;
  ::getsockname(fd_of(socket), reinterpret_cast<sockaddr*>(&address), &length);
  bound_port = ntohs(address.sin_port);
  return socket;
}

Socket connect_loopback(int port, bool in_progress_ok) {
  // Non-blocking only with in_progress_ok, so connect then returns EINPROGRESS instead of waiting
  // for the handshake.
  const int flags = SOCK_STREAM | SOCK_CLOEXEC | (in_progress_ok ? SOCK_NONBLOCK : 0);
  Socket socket(::socket(AF_INET, flags, 0));
  if (fd_of(socket) < 0) return Socket();
  sockaddr_in address = loopback(port);
  int r;
  // An interrupted connect is retried only on a blocking socket.
  do {
    r = ::connect(fd_of(socket), reinterpret_cast<sockaddr*>(&address), sizeof address);
  } while (r != 0 && errno == EINTR && !in_progress_ok);
  // With in_progress_ok, EINPROGRESS counts as made; the caller may get a socket whose connection
  // is not yet complete.
  if (r != 0 && !(in_progress_ok && errno == EINPROGRESS)) return Socket();
  return socket;
}

Socket accept_within(const Socket& listener, int timeout_ms) {
  if (wait_readable(listener, timeout_ms) != 1) return Socket();
  // accept4 sets close-on-exec on the accepted socket in the same call.
  Socket socket(::accept4(fd_of(listener), nullptr, nullptr, SOCK_CLOEXEC));
  if (fd_of(socket) < 0) return Socket();
  // TCP_NODELAY sends small writes at once instead of holding them back under Nagle's algorithm.
  const int on = 1;
  ::setsockopt(fd_of(socket), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return socket;
}

int wait_readable(const Socket& socket, int timeout_ms) {
  while (true) {
    pollfd waiting{fd_of(socket), POLLIN, 0};
    // A negative timeout_ms makes poll wait with no limit.
    const int r = ::poll(&waiting, 1, timeout_ms);
    // After EINTR the wait starts again with the full timeout_ms.
    if (r < 0 && errno == EINTR) continue;
    return r < 0 ? -1 : r == 0 ? 0 : 1;
  }
}

long receive_some(const Socket& socket, char* buffer, std::size_t size) {
  while (true) {
    const ssize_t got = ::recv(fd_of(socket), buffer, size, 0);
    if (got < 0 && errno == EINTR) continue;
    return got < 0 ? -1 : static_cast<long>(got);
  }
}

bool send_all(const Socket& socket, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE.
    const ssize_t sent = ::send(fd_of(socket), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    // A send of 0 bytes counts as failure, so the loop cannot spin without progress.
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

void shutdown_both(NativeSocket socket) { ::shutdown(static_cast<int>(socket), SHUT_RDWR); }

void reset_on_close(const Socket& socket) {
  // Linger on with a time of 0: close discards unsent data and sends a reset.
  const linger now{1, 0};
  ::setsockopt(fd_of(socket), SOL_SOCKET, SO_LINGER, &now, sizeof now);
}

}  // namespace kestrin::testing::net
