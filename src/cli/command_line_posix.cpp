/*
 * The POSIX half of the command line: arguments are argv after the program name as given, and each
 * stream's terminal flag comes from isatty.
 */
#include <unistd.h>

#include "cli/command_line.h"

namespace kestrin::cli {

std::vector<std::string> command_line_arguments(int argc, char** argv) {
  if (argc <= 1) return {};
  return std::vector<std::string>(argv + 1, argv + argc);
}

CliStreams standard_streams() {
  CliStreams io;
  io.in_is_terminal = ::isatty(STDIN_FILENO) == 1;
  io.out_is_terminal = ::isatty(STDOUT_FILENO) == 1;
  io.err_is_terminal = ::isatty(STDERR_FILENO) == 1;
  return io;
}

}  // namespace kestrin::cli
