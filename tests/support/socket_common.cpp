#include "support/socket.h"

namespace kestrin::testing::net {

// Makes one blocking request-and-reply exchange over a fresh loopback connection, reading until
// the peer closes.
std::optional<std::string> exchange_once(int port, std::string_view request, int timeout_ms) {
  const Socket socket = connect_loopback(port);
  if (!socket.valid() || !send_all(socket, request)) return std::nullopt;
  std::string reply;
  char buffer[64 * 1024];
  while (true) {
    // The time-out applies to each wait, not to the whole reply, so a reply that keeps trickling
    // in can take longer than timeout_ms.
    if (wait_readable(socket, timeout_ms) != 1) return std::nullopt;
    const long n = receive_some(socket, buffer, sizeof buffer);
    if (n < 0) return std::nullopt;
    if (n == 0) return reply;
    reply.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace kestrin::testing::net
