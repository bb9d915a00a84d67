// The program's own command-line arguments, in UTF-8 on every platform, and its standard
// streams as the commands use them. The platform's half is command_line_posix.cpp or
// command_line_windows.cpp.
#pragma once

#include <string>
#include <vector>

#include "cli/cli.h"

namespace kestrin::cli {

// The arguments after the program's name, each in UTF-8. On Windows they are read wide from
// the process's command line (argv holds them in the ANSI code page, which loses every
// character it lacks), so a file name arrives intact whatever the code page; elsewhere they
// are argv as given. Build file paths from them as UTF-8 (std::filesystem::u8path, or a
// path from std::u8string), never from the plain string on Windows.
[[nodiscard]] std::vector<std::string> command_line_arguments(int argc, char** argv);

// stdin, stdout and stderr, and whether each is a terminal. On Windows it first
// puts the three in binary mode, so that they carry the texts' own bytes: no CR added before
// LF, no byte taken as the end of the input. Call it once, before anything is read or written.
[[nodiscard]] CliStreams standard_streams();

}  // namespace kestrin::cli
