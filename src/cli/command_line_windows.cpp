// The arguments from the wide command line (split by CommandLineToArgvW), in UTF-8; the
// standard streams in binary mode.
#include <windows.h>
#include <shellapi.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include <memory>

#include "cli/command_line.h"

namespace kestrin::cli {
namespace {

std::string to_utf8(const wchar_t* wide) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), n, nullptr, nullptr);
  out.pop_back();  // the terminating NUL
  return out;
}

struct LocalFree {
  void operator()(wchar_t** p) const { ::LocalFree(p); }
};

}  // namespace

std::vector<std::string> command_line_arguments(int argc, char** argv) {
  int count = 0;
  const std::unique_ptr<wchar_t*, LocalFree> wide(::CommandLineToArgvW(::GetCommandLineW(), &count));
  if (!wide) {  // no wide command line to be had: the ANSI arguments as they are
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>{};
  }
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) args.push_back(to_utf8(wide.get()[i]));
  return args;
}

CliStreams standard_streams() {
  (void)_setmode(_fileno(stdin), _O_BINARY);
  (void)_setmode(_fileno(stdout), _O_BINARY);
  (void)_setmode(_fileno(stderr), _O_BINARY);
  CliStreams io;
  io.in_is_terminal = _isatty(_fileno(stdin)) != 0;
  io.out_is_terminal = _isatty(_fileno(stdout)) != 0;
  io.err_is_terminal = _isatty(_fileno(stderr)) != 0;
  return io;
}

}  // namespace kestrin::cli
