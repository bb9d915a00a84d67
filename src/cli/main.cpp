// kestrinseo-cli: the rewriting services from a terminal or a script.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/command_line.h"
#include "rewrite/files.h"

int main(int argc, char** argv) {
  // Ctrl+C or a kill mid-batch leaves no temporary in the output folder.
  kestrin::files::remove_temporaries_on_interrupt();
  const std::vector<std::string> args = kestrin::cli::command_line_arguments(argc, argv);
  const kestrin::cli::CliStreams io = kestrin::cli::standard_streams();
  // The one place that reads the environment; the run's configuration is built from it once.
  const kestrin::EnvironmentLookup environment = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  return kestrin::cli::run_cli(args, io, environment);
}
