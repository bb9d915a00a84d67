// The program entry on Windows: the configuration, OLE for the browser panes, the
// process-wide state, the main window and the message loop. The state is released once, when
// the loop has ended; the process then ends without waiting for batch jobs still running.
#include <windows.h>
#include <ole2.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "rewrite/config.h"
#include "session/app_state.h"
#include "win/batch_dialogs.h"
#include "win/main_window.h"
#include "win/wide_text.h"

namespace {

// Exit status of a configuration the program cannot run with, or a window it cannot make.
constexpr int kBadConfiguration = 2;
constexpr int kNoWindow = 1;

// Runs the clean-up once, on every way out of the entry.
template <typename CleanUp>
class AtExit {
 public:
  explicit AtExit(CleanUp clean_up) : clean_up_(std::move(clean_up)) {}
  ~AtExit() { clean_up_(); }
  AtExit(const AtExit&) = delete;
  AtExit& operator=(const AtExit&) = delete;

 private:
  CleanUp clean_up_;
};

// OLE for this thread while the window lives.
class OleSession {
 public:
  OleSession() : ok_(SUCCEEDED(OleInitialize(nullptr))) {}
  ~OleSession() {
    if (ok_) OleUninitialize();
  }
  OleSession(const OleSession&) = delete;
  OleSession& operator=(const OleSession&) = delete;

 private:
  bool ok_;
};

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  // The one place that reads the environment; the window's configuration is built from it once.
  const kestrin::ConfigResult configured =
      kestrin::config_from_environment([](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (value == nullptr) return std::nullopt;
        return std::string(value);
      });
  if (!configured.error.empty()) {
    kestrin::win::show_message(L"信息：", L"设置有误，程序无法启动：\n" + kestrin::win::wide_from_utf8(configured.error));
    return kBadConfiguration;
  }

  const OleSession ole;
  kestrin::AppState state;
  kestrin::init_app_state(state);
  const AtExit release([&state] { kestrin::release_app_state(state); });

  kestrin::win::MainWindow window(instance, state, configured.config);
  std::wstring failure;
  if (!window.create(failure)) {
    kestrin::win::show_message(L"信息：", L"程序无法启动：" + failure);
    return kNoWindow;
  }
  const int status = window.run_message_loop();

  // The window is closed. Batch jobs may still be in flight on detached threads that use
  // globals a normal exit would destroy under them, so once a batch has been started the
  // process ends here, at once, without running any destructor.
  kestrin::release_app_state(state);
  if (window.batch_started()) {
    window.release_batch_runner();
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}
