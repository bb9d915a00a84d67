// The stand-in's control: the knobs a test sets (delays, faults and which requests get them,
// stalls), the counters and the recorded requests it reads back, and the program's command
// line. The endpoints and the knobs are described in stand_in.h.
#pragma once

#include <optional>
#include <string_view>

#include "support/http_server.h"
#include "support/stand_in/services.h"

namespace kestrin::test_support::stand_in {

// The answer to a control request (anything but /api.php): POST /_control, POST /_reset,
// GET /_stats, GET /_requests[?from=SEQ], GET /_health; 404 for anything else. Changing the
// knobs closes the server's idle connections.
[[nodiscard]] Response control(const HttpRequest& request, State& state, testing::HttpServer& server);

// The port the command line asks for ("kestrin-stand-in [PORT]", 0 or nothing: any free
// port); nullopt, after the usage on stderr, when the command line is wrong.
[[nodiscard]] std::optional<int> port_from_command_line(int argc, char** argv);

}  // namespace kestrin::test_support::stand_in
