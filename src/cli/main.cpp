// kestrinseo-cli: the rewriting services from a terminal or a script.
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/command_line.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args = kestrin::cli::command_line_arguments(argc, argv);
  kestrin::cli::CliStreams io;
#if defined(_WIN32)
  // The streams carry the texts' own bytes: no CR added before LF, no byte taken as the end.
  (void)_setmode(_fileno(stdin), _O_BINARY);
  (void)_setmode(_fileno(stdout), _O_BINARY);
  (void)_setmode(_fileno(stderr), _O_BINARY);
  io.in_is_terminal = _isatty(_fileno(stdin)) != 0;
  io.err_is_terminal = _isatty(_fileno(stderr)) != 0;
#else
  io.in_is_terminal = ::isatty(STDIN_FILENO) == 1;
  io.err_is_terminal = ::isatty(STDERR_FILENO) == 1;
#endif
  // The one place that reads the environment; the run's configuration is built from it once.
  const kestrin::EnvironmentLookup environment = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  return kestrin::cli::run_cli(args, io, environment);
}
