// kestrin-stand-in-launcher [PORT]: starts and stops stand-ins for tests that cannot start a
// host program themselves (the Windows build's tests under wine). Listens on 127.0.0.1:PORT
// (0 or nothing: any free port) and prints "kestrin-stand-in-launcher listening on
// 127.0.0.1:PORT" on stdout once it accepts connections. One request per connection:
//   POST /_start          starts a kestrin-stand-in; answers "PORT PID"
//   POST /_stop  (PORT)   stops the stand-in on that port; answers "stopped"
//   GET  /_health         answers "ok"
// Every stand-in it started ends with it (they are its children, started on its one thread).
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "support/socket.h"
#include "support/stand_in/stand_in.h"

namespace {

using kestrin::test_support::StandIn;
namespace net = kestrin::testing::net;

constexpr int kReadTimeoutMs = 10'000;

// One whole request (head and Content-Length body); empty when it did not all arrive.
std::string read_request(const net::Socket& connection) {
  std::string buffer;
  char chunk[4096];
  while (true) {
    const auto head_end = buffer.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      std::size_t length = 0;
      const auto at = buffer.find("Content-Length:");
      if (at != std::string::npos && at < head_end) length = std::strtoull(buffer.c_str() + at + 15, nullptr, 10);
      if (buffer.size() >= head_end + 4 + length) return buffer.substr(0, head_end + 4 + length);
    }
    if (net::wait_readable(connection, kReadTimeoutMs) != 1) return {};
    const long n = net::receive_some(connection, chunk, sizeof chunk);
    if (n <= 0) return {};
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

std::string reply(const char* status, const std::string& body) {
  return std::string("HTTP/1.1 ") + status + "\r\nContent-Type: text/plain\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace

int main(int argc, char** argv) {
  const int wanted = argc > 1 ? std::atoi(argv[1]) : 0;
  int port = 0;
  const net::Socket listener = net::listen_loopback(wanted, 64, port);
  if (!listener.valid()) {
    std::fprintf(stderr, "kestrin-stand-in-launcher: cannot listen on 127.0.0.1:%d\n", wanted);
    return 1;
  }
  std::printf("kestrin-stand-in-launcher listening on 127.0.0.1:%d\n", port);
  std::fflush(stdout);

  std::map<int, std::unique_ptr<StandIn>> running;
  while (true) {
    const net::Socket connection = net::accept_within(listener, -1);
    if (!connection.valid()) continue;
    const std::string request = read_request(connection);
    const std::string body = request.substr(std::min(request.size(), request.find("\r\n\r\n") + 4));
    std::string answer;
    if (request.starts_with("POST /_start ")) {
      auto stand_in = std::make_unique<StandIn>();
      if (stand_in->ok()) {
        const int started = stand_in->port();
        answer = reply("200 OK", std::to_string(started) + " " + std::to_string(stand_in->process_id()));
        running[started] = std::move(stand_in);
      } else {
        answer = reply("503 Service Unavailable", stand_in->error());
      }
    } else if (request.starts_with("POST /_stop ")) {
      const auto it = running.find(std::atoi(body.c_str()));
      if (it != running.end()) {
        running.erase(it);
        answer = reply("200 OK", "stopped");
      } else {
        answer = reply("404 Not Found", "no such stand-in");
      }
    } else if (request.starts_with("GET /_health ")) {
      answer = reply("200 OK", "ok");
    } else {
      answer = reply("400 Bad Request", "unknown request");
    }
    (void)net::send_all(connection, answer);
  }
}
