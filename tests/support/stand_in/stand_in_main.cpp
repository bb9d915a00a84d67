// kestrin-stand-in: the primary and the batch rewriting services on one loopback port, for
// tests, benchmarks and trying the tool out. A fixture, never part of the tool.
//
// Usage: kestrin-stand-in [PORT]   (0 or nothing: any free port)
// Prints "kestrin-stand-in listening on 127.0.0.1:PORT" on stdout once it accepts
// connections. What it answers, its knobs and its control endpoints are described in
// stand_in.h next to this file; the services are in services.cpp, the knobs, the control
// endpoints and the command line in control.cpp, the HTTP server in support/http_server.cpp.
#include <csignal>
#include <cstdio>
#include <thread>

#include "support/http_server.h"
#include "support/stand_in/control.h"
#include "support/stand_in/services.h"

namespace stand_in = kestrin::test_support::stand_in;
using kestrin::testing::HttpReply;
using kestrin::testing::HttpRequest;
using kestrin::testing::HttpServer;
using kestrin::testing::HttpServerOptions;

int main(int argc, char** argv) {
  const auto port = stand_in::port_from_command_line(argc, argv);
  if (!port) return 2;
  std::signal(SIGPIPE, SIG_IGN);

  const HttpServerOptions options{
      .port = *port,
      .backlog = 1024,
      .max_head_bytes = 64 * 1024,
      .max_body_bytes = std::size_t{512} << 20,
      .idle_timeout = std::chrono::seconds(60),  // a keep-alive connection idle this long is closed
      .read_timeout = std::chrono::seconds(30),  // a request that stalls this long is dropped
      .max_connections = 4'000,
  };
  stand_in::State state;
  HttpServer server(options, [&state, &server](const HttpRequest& request) -> HttpReply {
    const stand_in::Response response = stand_in::path_of(request.target) == "/api.php"
                                            ? stand_in::service(request, state)
                                            : stand_in::control(request, state, server);
    return stand_in::to_reply(response, request.keep_alive());
  });
  if (!server.ok()) {
    std::perror("kestrin-stand-in: socket, bind or listen");
    return 1;
  }
  std::printf("kestrin-stand-in listening on 127.0.0.1:%d\n", server.port());
  std::fflush(stdout);
  // Serves until the process is ended.
  while (true) std::this_thread::sleep_for(std::chrono::hours(24));
}
