// The program entry: the configuration, the user-interface framework, the process-wide state,
// the main window and the message loop. Once the loop has ended the window's threads are
// stopped and joined, the state is released once, and main returns.
#include <unistd.h>

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QString>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/entry.h"
#include "history/history_store.h"
#include "rewrite/files.h"
#include "session/app_state.h"
#include "ui/batch_dialogs.h"
#include "ui/first_paint_probe.h"
#include "ui/main_window.h"
#include "ui/qt_settings.h"
#include "ui/translations.h"

using kestrin::app::AtExit;
using kestrin::app::kBadConfiguration;

namespace {

bool has_value(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// Qt's standard dialogs and buttons in Chinese, before the first of them; says so on standard
// error when Qt's translations are not installed.
void chinese_dialogs(QApplication& app) {
  if (!kestrin::install_chinese_translations(app)) {
    std::fputs("kestrinseo: Qt's Chinese translations are missing (package qt6-translations-l10n): "
               "the standard dialogs show English\n",
               stderr);
  }
}

// Says why the configuration is unusable: on standard error always, and in a message box
// where the platform can show one to a person (not without a display, and not on the
// offscreen or minimal platforms, where nobody could close it).
int refuse_configuration(int argc, char** argv, const std::string& error) {
  std::fprintf(stderr, "kestrinseo: %s\n", error.c_str());
  std::fflush(stderr);
  if (!has_value("QT_QPA_PLATFORM") && !has_value("DISPLAY") && !has_value("WAYLAND_DISPLAY")) {
    return kBadConfiguration;
  }
  QApplication app(argc, argv);
  // Ctrl+C or a kill mid-batch leaves no temporary in the output folder.
  kestrin::files::remove_temporaries_on_interrupt();
  chinese_dialogs(app);
  const QString platform = QGuiApplication::platformName();
  if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) return kBadConfiguration;
  QMessageBox box(QMessageBox::NoIcon, QStringLiteral("信息："),
                  QStringLiteral("设置有误，程序无法启动：\n") + QString::fromLocal8Bit(error.c_str()), QMessageBox::Ok);
  kestrin::keep_title_whole(box);
  box.exec();
  return kBadConfiguration;
}

}  // namespace

int main(int argc, char** argv) {
  const kestrin::ConfigResult configured = kestrin::app::configuration_from_environment();
  if (!configured.error.empty()) return refuse_configuration(argc, argv, configured.error);

  // The embedded browser refuses to start as root with its sandbox on.
  if (::geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX")) {
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  }
  // The browser panes need an OpenGL context to share with. The window makes one right after
  // its first paint; the offscreen platform without an X display cannot make one that late,
  // so there it is asked for at start-up, the way the browser engine expects.
  if (qEnvironmentVariable("QT_QPA_PLATFORM").startsWith(QLatin1String("offscreen")) &&
      qEnvironmentVariableIsEmpty("DISPLAY")) {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  }
  QApplication app(argc, argv);
  // Ctrl+C or a kill mid-batch leaves no temporary in the output folder.
  kestrin::files::remove_temporaries_on_interrupt();
  chinese_dialogs(app);

  kestrin::AppState state;
  kestrin::init_app_state(state);
  const AtExit release([&state] { kestrin::release_app_state(state); });

  // The pass count and the last folders, kept between starts.
  kestrin::QtSettingsStore settings;
  // The history of runs, in the user's data folder.
  const std::string history_path = kestrin::history::default_history_path(
      {qEnvironmentVariable("XDG_DATA_HOME").toStdString(), qEnvironmentVariable("HOME").toStdString(), {}});
  kestrin::MainWindow window(state, configured.config, {}, nullptr, &settings, history_path);
  kestrin::FirstPaintProbe::attach_if_asked(window);
  // Fully made: the picture decoded, then both browser panes created.
  kestrin::FullyMadeProbe::attach_if_asked(window, &kestrin::MainWindow::browser_panes_created);
  window.show();
  const int status = QApplication::exec();

  // The window is closed: its run and its batch are stopped and their threads joined, within
  // about a second. A worker still stuck in a system call may be using globals that a normal
  // exit would destroy under it; then the process ends here, at once.
  const bool joined = window.controller().shut_down();
  kestrin::release_app_state(state);
  if (!joined) kestrin::session::end_process_now(status);
  return status;
}
