// The arguments from the wide command line (split by CommandLineToArgvW), in UTF-8; the
// standard streams in binary mode; messages on a console in Unicode, elsewhere in the console's
// code page; the console's escape handling for the progress line.
#include <windows.h>
#include <shellapi.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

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

// The console behind `stream`, or nullptr when it is a pipe, a file or nothing.
HANDLE console_of(std::FILE* stream) {
  const intptr_t os_handle = _get_osfhandle(_fileno(stream));
  if (os_handle == -1) return nullptr;
  const auto handle = reinterpret_cast<HANDLE>(os_handle);
  DWORD mode = 0;
  return ::GetConsoleMode(handle, &mode) != 0 ? handle : nullptr;
}

std::wstring wide_from_utf8(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  return wide;
}

// A message on a console goes through its Unicode output, whatever its code page; to a pipe or
// a file it goes in the console's output code page (the ANSI code page without a console),
// what a program reading it on that machine expects. A character the code page lacks becomes
// its best fit or '?'.
void write_windows_message(std::FILE* stream, std::string_view utf8) {
  if (utf8.empty()) return;
  const std::wstring wide = wide_from_utf8(utf8);
  if (HANDLE console = console_of(stream)) {
    std::fflush(stream);
    DWORD written = 0;
    for (std::size_t at = 0; at < wide.size();) {
      // Consoles take a bounded amount per call.
      const DWORD part = static_cast<DWORD>(std::min<std::size_t>(wide.size() - at, 8192));
      if (::WriteConsoleW(console, wide.data() + at, part, &written, nullptr) == 0 || written == 0) break;
      at += written;
    }
    return;
  }
  UINT code_page = ::GetConsoleOutputCP();
  if (code_page == 0) code_page = ::GetACP();
  std::string bytes;
  if (code_page == CP_UTF8 || wide.empty()) {
    bytes.assign(utf8);
  } else {
    const int n = ::WideCharToMultiByte(code_page, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                        nullptr, nullptr);
    if (n > 0) {
      bytes.resize(static_cast<std::size_t>(n));
      ::WideCharToMultiByte(code_page, 0, wide.data(), static_cast<int>(wide.size()), bytes.data(), n, nullptr,
                            nullptr);
    } else {
      bytes.assign(utf8);
    }
  }
  (void)std::fwrite(bytes.data(), 1, bytes.size(), stream);
  std::fflush(stream);
}

// Turns on the console's escape handling (virtual terminal processing); false when the
// console refuses it (before Windows 10) or `stream` is no console.
bool console_takes_escapes(std::FILE* stream) {
  HANDLE console = console_of(stream);
  if (console == nullptr) return false;
  constexpr DWORD kVirtualTerminalProcessing = 0x0004;  // ENABLE_VIRTUAL_TERMINAL_PROCESSING
  DWORD mode = 0;
  if (::GetConsoleMode(console, &mode) == 0) return false;
  if ((mode & kVirtualTerminalProcessing) != 0) return true;
  return ::SetConsoleMode(console, mode | kVirtualTerminalProcessing) != 0;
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
  io.write_message = write_windows_message;
  io.err_takes_escapes = io.err_is_terminal && console_takes_escapes(stderr);
  return io;
}

}  // namespace kestrin::cli
