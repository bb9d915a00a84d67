// The stand-in fixture on POSIX: kestrin-stand-in runs as a child process of the test, and
// the GBK helpers convert through iconv.
#include <fcntl.h>
#include <iconv.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "support/stand_in/stand_in.h"

#ifndef KESTRIN_STAND_IN_PATH
// execl does not search PATH, so a bare name is looked up relative to the working directory.
#define KESTRIN_STAND_IN_PATH "kestrin-stand-in"
#endif

namespace kestrin::test_support {
namespace {

// How long the child has to print its listening line.
constexpr int kStartTimeoutMs = 15'000;

struct IconvCloser {
  void operator()(void* cd) const { ::iconv_close(static_cast<iconv_t>(cd)); }
};

// Converts between two iconv charsets one character at a time; what fails becomes "?".
std::string convert(std::string_view in, const char* to, const char* from) {
  // iconv_open reports failure as (iconv_t)-1. It is released rather than closed, and an
  // unsupported charset gives an empty string, not "?".
  std::unique_ptr<void, IconvCloser> cd(::iconv_open(to, from));
  if (cd.get() == reinterpret_cast<void*>(-1)) {
    (void)cd.release();
    return {};
  }
  std::string out;
  // The conversion runs in chunks. When the buffer fills (E2BIG), what was written is kept and the
  // loop goes on with the buffer empty again.
  std::string buf(in.size() * 4 + 16, '\0');
  char* in_ptr = const_cast<char*>(in.data());
  std::size_t in_left = in.size();
  while (in_left > 0) {
    char* out_ptr = buf.data();
    std::size_t out_left = buf.size();
    const std::size_t r = ::iconv(static_cast<iconv_t>(cd.get()), &in_ptr, &in_left, &out_ptr, &out_left);
    out.append(buf.data(), static_cast<std::size_t>(out_ptr - buf.data()));
    if (r == static_cast<std::size_t>(-1)) {
      if (errno == E2BIG) continue;
      out += '?';
      // Skip one whole UTF-8 sequence, or one byte of anything else.
      std::size_t skip = 1;
      if (std::string_view(from) == "UTF-8") {
        const auto lead = static_cast<unsigned char>(*in_ptr);
        // The lead byte gives the length, e.g. 0xE3 means 3 bytes. The skip is cut short at the
        // first byte that is not a continuation byte, so "E3 41" skips one byte and the 'A' still
        // converts. GBK input skips a single byte.
        skip = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        if (skip > in_left) skip = in_left;
        for (std::size_t k = 1; k < skip; ++k) {
          if ((static_cast<unsigned char>(in_ptr[k]) & 0xC0) != 0x80) {
            skip = k;
            break;
          }
        }
      }
      // Once the skip is done, the call with null pointers resets iconv's shift state before
      // converting resumes.
      in_ptr += skip;
      in_left -= skip;
      ::iconv(static_cast<iconv_t>(cd.get()), nullptr, nullptr, nullptr, nullptr);
    }
  }
  return out;
}

}  // namespace

std::string gbk(std::string_view utf8_text) { return convert(utf8_text, "GBK", "UTF-8"); }
std::string utf8(std::string_view gbk_bytes) { return convert(gbk_bytes, "UTF-8", "GBK"); }

StandIn::StandIn() {
  const char* override_path = std::getenv("KESTRIN_STAND_IN_PROGRAM");
  const std::string program = override_path && *override_path ? override_path : KESTRIN_STAND_IN_PATH;
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    error_ = "pipe failed";
    return;
  }
  // Taken before fork, so the child can tell whether the test died before PR_SET_PDEATHSIG took
  // effect.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    error_ = "fork failed";
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    return;
  }
  // The death signal follows the thread that forked, and the check on the next line covers a
  // parent that is already gone. "0" asks for any free port.
  if (pid == 0) {
    // Child: only async-signal-safe calls until exec.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(1);
    ::dup2(pipe_fds[1], STDOUT_FILENO);
    ::execl(program.c_str(), program.c_str(), "0", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Set before waiting, so every failure below can kill and reap the child through stop().
  process_ = pid;
  ::close(pipe_fds[1]);

  // The program prints "... listening on 127.0.0.1:PORT" once it accepts connections.
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
  // Reads until a newline arrives, the deadline passes, or the child closes stdout (read returns
  // 0).
  while (line.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{pipe_fds[0], POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left.count()));
    // After EINTR the remaining time is computed afresh.
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    char buf[256];
    const ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  const auto colon = line.rfind(':');
  if (line.find("listening on 127.0.0.1:") == std::string::npos || colon == std::string::npos) {
    error_ = "the stand-in (" + program + ") did not start: \"" + line + "\"";
    stop();
    return;
  }
  port_ = std::atoi(line.c_str() + colon + 1);
  if (port_ <= 0) {
    error_ = "the stand-in printed no port: \"" + line + "\"";
    stop();
  }
}

// process_ is cleared first, so a second call does nothing. SIGTERM gets 200 polls of 10 ms, then
// SIGKILL and a blocking waitpid reap the child.
void StandIn::stop() {
  if (process_ <= 0) return;
  const auto pid = static_cast<pid_t>(process_);
  process_ = -1;
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 200; ++i) {  // up to 2 s for a clean end
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace kestrin::test_support
