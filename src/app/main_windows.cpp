// The program entry on Windows: the mark the installer finds a running copy by, the
// configuration, the browser control's mode, OLE for the browser panes, the process-wide
// state, the main window and the message loop. Once the loop has ended the window's threads
// are stopped and joined, the state is released once, and the entry returns.
#include <windows.h>
#include <ole2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/entry.h"
#include "history/history_store.h"
#include "session/app_state.h"
#include "win/batch_dialogs.h"
#include "win/browser_emulation.h"
#include "win/main_window.h"
#include "win/registry_settings.h"
#include "win/wide_text.h"

using kestrin::app::AtExit;
using kestrin::app::kBadConfiguration;

namespace {

// Exit status of a window the program cannot make.
constexpr int kNoWindow = 1;

// Held while the program runs, so that the installer and the uninstaller
// (packaging/windows/kestrinseo.nsi, which names it too) find a running kestrinseo.exe and ask
// for it to be closed before they replace or remove it.
constexpr wchar_t kRunningMutex[] = L"KestrinSEO.kestrinseo.running";

class RunningMark {
 public:
  RunningMark() : mutex_(CreateMutexW(nullptr, FALSE, kRunningMutex)) {}
  ~RunningMark() {
    if (mutex_ != nullptr) CloseHandle(mutex_);
  }
  RunningMark(const RunningMark&) = delete;
  RunningMark& operator=(const RunningMark&) = delete;

 private:
  HANDLE mutex_;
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
  const RunningMark running;
  const kestrin::ConfigResult configured = kestrin::app::configuration_from_environment();
  if (!configured.error.empty()) {
    kestrin::win::show_message(L"信息：", L"设置有误，程序无法启动：\n" + kestrin::win::wide_from_utf8(configured.error));
    return kBadConfiguration;
  }

  // The browser panes show the product site in the control's current standards mode, not in
  // Internet Explorer 7's; a mode the user chose for the program stays.
  (void)kestrin::win::select_browser_emulation(kestrin::win::program_file_name());

  const OleSession ole;
  kestrin::AppState state;
  kestrin::init_app_state(state);
  const AtExit release([&state] { kestrin::release_app_state(state); });

  // The pass count and the last folders, kept between starts under HKCU\Software\KestrinSEO.
  kestrin::win::RegistrySettings settings;
  // The history of runs, in %APPDATA%\KestrinSEO.
  const wchar_t* appdata = _wgetenv(L"APPDATA");
  const std::string history_path = kestrin::history::default_history_path(
      {{}, {}, appdata != nullptr ? kestrin::win::utf8_from_wide(appdata) : std::string()});
  kestrin::win::MainWindow window(instance, state, configured.config, &settings, history_path);
  std::wstring failure;
  if (!window.create(failure)) {
    kestrin::win::show_message(L"信息：", L"程序无法启动：" + failure);
    return kNoWindow;
  }
  const int status = window.run_message_loop();

  // The window is closed: its run and its batch were stopped and their threads joined, within
  // about a second. A worker still stuck in a system call may be using globals that a normal
  // exit would destroy under it; then the process ends here, at once.
  const bool joined = window.shut_down();
  kestrin::release_app_state(state);
  if (!joined) kestrin::session::end_process_now(status);
  return status;
}
