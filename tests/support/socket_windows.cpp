// Loopback sockets on Windows: Winsock 2, started once for the process and never inherited
// by child processes.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "support/socket.h"

namespace kestrin::testing::net {
namespace {

// WSAStartup for the life of the process, on first use.
bool winsock_ready() {
  // A function-local static is initialised once, even with several threads calling. A failed
  // WSAStartup is cached too, so every later socket call fails without trying again, and
  // WSACleanup is never called.
  static const bool ready = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The cast keeps only the port's low 16 bits.
  address.sin_port = htons(static_cast<u_short>(port));
  return address;
}

SOCKET handle_of(const Socket& socket) { return static_cast<SOCKET>(socket.native()); }

Socket new_socket() {
  if (!winsock_ready()) return Socket();
  // WSA_FLAG_NO_HANDLE_INHERIT keeps the handle out of child processes, as SOCK_CLOEXEC does on
  // POSIX.
  const SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return Socket();
  return Socket(static_cast<NativeSocket>(s));
}

}  // namespace

void Socket::close() {
  // Winsock handles are closed with closesocket, not close; resetting the handle makes a second
  // call do nothing.
  if (handle_ != kNoSocket) ::closesocket(static_cast<SOCKET>(handle_));
  handle_ = kNoSocket;
}

Socket listen_loopback(int port, int backlog, int& bound_port) {
  Socket socket = new_socket();
  if (!socket.valid()) return Socket();
  // Windows' SO_REUSEADDR would let a second listener steal the port: ask for exclusive use.
  const BOOL on = TRUE;
  ::setsockopt(handle_of(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
  sockaddr_in address = loopback(port);
  if (::bind(handle_of(socket), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(handle_of(socket), backlog) != 0) {
    return Socket();
  }
  // Winsock's getsockname takes an int length; it reads back the port chosen when port was 0.
  int length = sizeof address;
  ::getsockname(handle_of(socket), reinterpret_cast<sockaddr*>(&address), &length);
  bound_port = ntohs(address.sin_port);
  return socket;
}

Socket connect_loopback(int port, bool in_progress_ok) {
  Socket socket = new_socket();
  if (!socket.valid()) return Socket();
  // FIONBIO makes the socket non-blocking only for in_progress_ok; a failure to set it is ignored.
  if (in_progress_ok) {
    u_long non_blocking = 1;
    ::ioctlsocket(handle_of(socket), FIONBIO, &non_blocking);
  }
  sockaddr_in address = loopback(port);
  // On Winsock a non-blocking connect still under way reports WSAEWOULDBLOCK, which here counts as
  // made. Nothing else is retried, since Winsock's connect is not interrupted by signals.
  if (::connect(handle_of(socket), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
      !(in_progress_ok && ::WSAGetLastError() == WSAEWOULDBLOCK)) {
    return Socket();
  }
  return socket;
}

Socket accept_within(const Socket& listener, int timeout_ms) {
  if (wait_readable(listener, timeout_ms) != 1) return Socket();
  const SOCKET s = ::accept(handle_of(listener), nullptr, nullptr);
  if (s == INVALID_SOCKET) return Socket();
  Socket socket(static_cast<NativeSocket>(s));
  const BOOL on = TRUE;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  return socket;
}

int wait_readable(const Socket& socket, int timeout_ms) {
  // select watches this one socket; Winsock ignores select's first argument, so 0 is passed.
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(handle_of(socket), &readable);
  // The milliseconds are split into seconds and microseconds: 1500 gives {1, 500000}. A negative
  // timeout_ms passes no limit, and select then waits with no limit.
  timeval limit{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  const int r = ::select(0, &readable, nullptr, nullptr, timeout_ms < 0 ? nullptr : &limit);
  return r == SOCKET_ERROR ? -1 : r == 0 ? 0 : 1;
}

long receive_some(const Socket& socket, char* buffer, std::size_t size) {
  // Winsock's recv takes an int length, so a request is capped at INT_MAX and a larger buffer is
  // only partly filled.
  const int want = static_cast<int>(size > 0x7FFFFFFF ? 0x7FFFFFFF : size);
  const int got = ::recv(handle_of(socket), buffer, want, 0);
  return got == SOCKET_ERROR ? -1 : static_cast<long>(got);
}

bool send_all(const Socket& socket, std::string_view bytes) {
  while (!bytes.empty()) {
    // Same cap as for recv, applied to each send; the loop sends whatever remains.
    const int want = static_cast<int>(bytes.size() > 0x7FFFFFFF ? 0x7FFFFFFF : bytes.size());
    // No flag is needed against SIGPIPE, since Windows raises no such signal.
    const int sent = ::send(handle_of(socket), bytes.data(), want, 0);
    if (sent == SOCKET_ERROR || sent == 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// SD_BOTH is Winsock's name for shutting both directions.
void shutdown_both(NativeSocket socket) { ::shutdown(static_cast<SOCKET>(socket), SD_BOTH); }

void reset_on_close(const Socket& socket) {
  // Linger on with a time of 0: closesocket then resets the connection instead of ending it.
  const linger now{1, 0};
  ::setsockopt(handle_of(socket), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&now), sizeof now);
}

}  // namespace kestrin::testing::net
