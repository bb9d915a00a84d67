#include "support/loopback_proxy.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string_view>
#include <utility>

namespace kestrin::testing {
namespace {

// The poll step of pipe_both_ways(). An idle round waits half of it per direction, so stopping_ is
// seen within about this long.
constexpr int kWaitMs = 20;
// How long a handshake read may wait for each next piece before the client is given up.
constexpr int kHandshakeMs = 5000;

// Base64 with '=' padding, used to build the expected Basic credentials. Three bytes become four
// digits and a one- or two-byte tail is padded. For example "ab" is 0x61 0x62, so n = 0x616200
// gives the digits 24, 22 and 8 and then a pad: "YWI=".
std::string base64(std::string_view in) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    const auto n = (std::uint32_t{static_cast<unsigned char>(in[i])} << 16) |
                   (std::uint32_t{static_cast<unsigned char>(in[i + 1])} << 8) | static_cast<unsigned char>(in[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out += kDigits[(n >> shift) & 63];
  }
  if (i < in.size()) {
    std::uint32_t n = std::uint32_t{static_cast<unsigned char>(in[i])} << 16;
    if (i + 1 < in.size()) n |= std::uint32_t{static_cast<unsigned char>(in[i + 1])} << 8;
    out += kDigits[(n >> 18) & 63];
    out += kDigits[(n >> 12) & 63];
    out += i + 1 < in.size() ? kDigits[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Exactly `size` bytes, or nullopt when the peer ended or went quiet first.
std::optional<std::string> receive_exactly(const net::Socket& socket, std::size_t size) {
  std::string out;
  while (out.size() < size) {
    if (net::wait_readable(socket, kHandshakeMs) != 1) return std::nullopt;
    char buffer[512];
    // Never asks for more than is still missing, so bytes of the next handshake message stay in
    // the socket; no extra bytes are kept between calls.
    const long got = net::receive_some(socket, buffer, std::min(sizeof buffer, size - out.size()));
    if (got <= 0) return std::nullopt;
    out.append(buffer, static_cast<std::size_t>(got));
  }
  return out;
}

// Bytes up to and including the blank line that ends a request head, and what came after.
std::optional<std::pair<std::string, std::string>> receive_head(const net::Socket& socket) {
  std::string bytes;
  for (;;) {
    const std::size_t end = bytes.find("\r\n\r\n");
    if (end != std::string::npos) return std::make_pair(bytes.substr(0, end + 4), bytes.substr(end + 4));
    // A head over 64 KiB, or a client quiet for kHandshakeMs, is given up. The bytes after the
    // blank line are returned so they can be forwarded.
    if (bytes.size() > 65536 || net::wait_readable(socket, kHandshakeMs) != 1) return std::nullopt;
    char buffer[4096];
    const long got = net::receive_some(socket, buffer, sizeof buffer);
    if (got <= 0) return std::nullopt;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

// Copies bytes both ways until either side ends or the proxy stops.
void pipe_both_ways(const net::Socket& a, const net::Socket& b, const std::atomic<bool>& stopping) {
  char buffer[16384];
  while (!stopping) {
    bool moved = false;
    for (const auto& [from, to] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
      // After a direction has moved bytes, the other is only polled, not waited on, so a busy
      // stream is not slowed by the idle side. When nothing moves, each round waits about kWaitMs.
      const int ready = net::wait_readable(*from, moved ? 0 : kWaitMs / 2);
      if (ready < 0) return;
      if (ready == 0) continue;
      const long got = net::receive_some(*from, buffer, sizeof buffer);
      // The end of either side, a receive error or a failed send ends both directions.
      if (got <= 0 || !net::send_all(*to, std::string_view(buffer, static_cast<std::size_t>(got)))) return;
      moved = true;
    }
  }
}

// The port of "host:port" (brackets allowed around an IPv6 host); 0 when there is none.
int port_of(std::string_view authority) {
  // The last colon starts the port unless a ']' follows it, which puts the colon inside a
  // bracketed IPv6 host. "h:8080" gives 8080, "[::1]" gives 0 and "[::1]:443" gives 443; a
  // non-digit gives 0, and so does an empty port.
  const std::size_t colon = authority.rfind(':');
  if (colon == std::string_view::npos || authority.find(']', colon) != std::string_view::npos) return 0;
  int port = 0;
  for (const char c : authority.substr(colon + 1)) {
    if (c < '0' || c > '9' || port > 65535) return 0;
    port = port * 10 + (c - '0');
  }
  return port;
}

// The value of a header of the head, or empty.
std::string header_of(std::string_view head, std::string_view name) {
  // Starts after the request line. A line matches when the name, case ignored, is followed
  // directly by ':'; only leading spaces of the value are dropped, and the first match wins.
  std::size_t at = head.find("\r\n");
  while (at != std::string_view::npos && at + 2 < head.size()) {
    const std::size_t end = head.find("\r\n", at + 2);
    const std::string_view line = head.substr(at + 2, end - at - 2);
    if (line.size() > name.size() && line[name.size()] == ':') {
      bool same = true;
      for (std::size_t i = 0; i < name.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(line[i])) != std::tolower(static_cast<unsigned char>(name[i]))) {
          same = false;
        }
      }
      if (same) {
        std::string_view value = line.substr(name.size() + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        return std::string(value);
      }
    }
    at = end;
  }
  return {};
}

}  // namespace

LoopbackProxy::LoopbackProxy(Kind kind, std::optional<Credentials> credentials)
    : kind_(kind), credentials_(std::move(credentials)) {
  // Port 0 picks a free port, which listen_loopback writes into port_.
  listener_ = net::listen_loopback(0, 64, port_);
  acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackProxy::~LoopbackProxy() { stop(); }

std::string LoopbackProxy::address() const {
  return std::string(kind_ == Kind::http ? "http" : "socks5") + "://127.0.0.1:" + std::to_string(port_);
}

std::vector<std::string> LoopbackProxy::requests() const {
  const std::lock_guard lock(mutex_);
  return requests_;
}

void LoopbackProxy::stop() {
  // exchange makes stop() run once. The listener is shut down before the acceptor is joined, and
  // the acceptor sees stopping_ within its 50 ms accept wait.
  if (stopping_.exchange(true)) return;
  net::shutdown_both(listener_.native());
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> workers;
  {
    const std::lock_guard lock(mutex_);
    // keep() takes the same lock and shuts a socket itself once stopping_ is set. A socket is
    // therefore shut whether it was registered before this sweep or after it.
    for (const net::NativeSocket socket : open_) net::shutdown_both(socket);
    workers = std::move(workers_);
  }
  for (std::thread& worker : workers) worker.join();
}

void LoopbackProxy::accept_loop() {
  while (!stopping_) {
    net::Socket client = net::accept_within(listener_, 50);
    if (!client.valid()) continue;
    const std::lock_guard lock(mutex_);
    // Under the lock, a stop that has begun keeps a new worker from being added.
    if (stopping_) break;
    workers_.emplace_back([this, c = std::move(client)]() mutable { serve(std::move(c)); });
  }
}

void LoopbackProxy::record(std::string line) {
  const std::lock_guard lock(mutex_);
  requests_.push_back(std::move(line));
}

// Removes the handle from open_ under the lock; std::erase drops every entry with that value.
LoopbackProxy::Kept::~Kept() {
  const std::lock_guard lock(proxy->mutex_);
  std::erase(proxy->open_, socket);
}

// Registers a handle so that stop() can shut it and returns the guard that removes it again. The
// guard must be declared after the socket it names, so that it is destroyed first.
LoopbackProxy::Kept LoopbackProxy::keep(net::NativeSocket socket) {
  const std::lock_guard lock(mutex_);
  open_.push_back(socket);
  if (stopping_) net::shutdown_both(socket);
  return Kept{this, socket};
}

void LoopbackProxy::serve(net::Socket client) {
  net::Socket own = std::move(client);
  const Kept kept = keep(own.native());  // forgotten before the socket closes
  if (kind_ == Kind::http) {
    serve_http(own);
  } else {
    serve_socks5(own);
  }
}

void LoopbackProxy::serve_http(const net::Socket& client) {
  const auto head = receive_head(client);
  if (!head) return;
  const std::string& bytes = head->first;
  const std::string request_line = bytes.substr(0, bytes.find("\r\n"));
  // With credentials set, the Proxy-Authorization value must equal "Basic " plus the base64 of
  // user:password exactly. Otherwise the request is recorded with a "refused: " prefix and
  // answered with 407.
  if (credentials_) {
    const std::string expected = "Basic " + base64(credentials_->user + ":" + credentials_->password);
    if (header_of(bytes, "Proxy-Authorization") != expected) {
      record("refused: " + request_line);
      (void)net::send_all(client,
                          "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"proxy\"\r\n"
                          "Content-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
  }
  record(request_line);
  const std::size_t space = request_line.find(' ');
  const std::size_t second = request_line.find(' ', space + 1);
  const std::string method = request_line.substr(0, space);
  const std::string target = request_line.substr(space + 1, second - space - 1);
  int port = 0;
  if (method == "CONNECT") {
    port = port_of(target);
  } else if (target.rfind("http://", 0) == 0) {
    const std::string authority = target.substr(7, target.find('/', 7) - 7);
    port = authority.find(':') == std::string::npos ? 80 : port_of(authority);
  }
  net::Socket upstream = port > 0 ? net::connect_loopback(port) : net::Socket();
  if (!upstream.valid()) {
    (void)net::send_all(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  // The upstream socket is registered too, so stop() can end the piping from either side.
  const Kept kept = keep(upstream.native());
  if (method == "CONNECT") {
    if (!net::send_all(client, "HTTP/1.1 200 Connection established\r\n\r\n")) return;
    // Bytes the client sent after the CONNECT head are passed on after the 200 reply.
    if (!head->second.empty() && !net::send_all(upstream, head->second)) return;
  } else {
    // Forwarded as a proxy forwards it: the target in origin form ("/path"), the rest as sent.
    const std::size_t path = target.find('/', 7);
    const std::string forwarded = method + " " + (path == std::string::npos ? "/" : target.substr(path)) +
                                  request_line.substr(second) + bytes.substr(request_line.size());
    if (!net::send_all(upstream, forwarded + head->second)) return;
  }
  pipe_both_ways(client, upstream, stopping_);
}

void LoopbackProxy::serve_socks5(const net::Socket& client) {
  // The greeting is a version byte, which must be 5, then the number of offered methods, which are
  // read next.
  const auto greeting = receive_exactly(client, 2);
  if (!greeting || (*greeting)[0] != 5) return;
  const auto methods = receive_exactly(client, static_cast<unsigned char>((*greeting)[1]));
  if (!methods) return;
  // Method 2 is user name and password and 0 is no authentication. The proxy accepts only the one
  // its configuration calls for; if the client did not offer it, the client gets a refusal and the
  // connection ends.
  const char wanted = credentials_ ? 2 : 0;
  if (methods->find(wanted) == std::string::npos) {
    record("refused: no acceptable method");
    (void)net::send_all(client, std::string("\x05\xFF", 2));
    return;
  }
  if (!net::send_all(client, std::string{'\x05', wanted})) return;
  if (credentials_) {
    // The user name and password exchange: a version byte and the user name length, the user name,
    // the password length and the password. The reply's second byte is 0 only when both match
    // exactly.
    const auto version_and_length = receive_exactly(client, 2);
    if (!version_and_length) return;
    const auto user = receive_exactly(client, static_cast<unsigned char>((*version_and_length)[1]));
    const auto password_length = receive_exactly(client, 1);
    if (!user || !password_length) return;
    const auto password = receive_exactly(client, static_cast<unsigned char>((*password_length)[0]));
    if (!password) return;
    const bool good = *user == credentials_->user && *password == credentials_->password;
    if (!net::send_all(client, std::string{'\x01', good ? '\x00' : '\x01'})) return;
    if (!good) {
      record("refused: " + *user);
      return;
    }
  }
  const auto request = receive_exactly(client, 4);
  // The request starts with version, command, a reserved byte and the address type. Only command
  // 1, CONNECT, goes on; any other command ends the connection without a reply.
  if (!request || (*request)[1] != 1) return;  // CONNECT only
  std::string host;
  const char type = (*request)[3];
  // Type 1 is four IPv4 bytes, written out as dotted decimal, and type 3 is a length-prefixed
  // name. The host is only recorded.
  if (type == 1) {
    const auto address = receive_exactly(client, 4);
    if (!address) return;
    for (int i = 0; i < 4; ++i) host += (i ? "." : "") + std::to_string(static_cast<unsigned char>((*address)[i]));
  } else if (type == 3) {
    const auto length = receive_exactly(client, 1);
    if (!length) return;
    const auto name = receive_exactly(client, static_cast<unsigned char>((*length)[0]));
    if (!name) return;
    host = *name;
  } else {
    return;  // IPv6 is not served
  }
  const auto port_bytes = receive_exactly(client, 2);
  if (!port_bytes) return;
  // The port is big-endian: the bytes 0x1F 0x90 give 8080.
  const int port = (static_cast<unsigned char>((*port_bytes)[0]) << 8) | static_cast<unsigned char>((*port_bytes)[1]);
  record("SOCKS5 " + host + ":" + std::to_string(port));
  net::Socket upstream = net::connect_loopback(port);
  // The bound-address part that follows the status in both replies below.
  const std::string bound("\x00\x01\x7F\x00\x00\x01\x00\x00", 8);
  if (!upstream.valid()) {
    (void)net::send_all(client, std::string("\x05\x05", 2) + bound);
    return;
  }
  const Kept kept = keep(upstream.native());
  // Status 0 reports success; bytes are then copied both ways until either side ends or stop() is
  // called.
  if (!net::send_all(client, std::string("\x05\x00", 2) + bound)) return;
  pipe_both_ways(client, upstream, stopping_);
}

}  // namespace kestrin::testing
