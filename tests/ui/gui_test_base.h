// The base of the window tests: one process set-up for every Qt Test program (the platform,
// the browser engine's flags, the shared OpenGL context), the loopback site and the stand-in
// services a program asks for, and the main window each test opens on them, with pre-answered
// batch dialogs where a test wants them. The window is destroyed after every test.
#pragma once

#include <QObject>
#include <QString>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gui_support.h"
#include "session/app_state.h"
#include "ui/batch_dialogs.h"
#include "ui/main_window.h"

namespace kestrin::test_support {
class StandIn;
}

namespace kestrin::ui_test {

using FileList = std::vector<std::filesystem::path>;

// What pre-answered dialogs answer, in turn, and what they were asked. A dialog with no
// answer left is cancelled.
struct Answers {
  struct OpenAsked {
    QString title;
    QString start_folder;
  };
  std::deque<std::optional<FileList>> files;
  std::deque<std::optional<std::filesystem::path>> folders;
  std::vector<OpenAsked> open_asked;
  std::vector<QString> folder_asked;
  std::vector<std::pair<QString, QString>> messages;  // title, text
  std::deque<bool> replies;                           // to the questions, in order; 是 when none is left
  std::vector<std::pair<QString, QString>> questions;  // title, question
};

// The batch buttons' dialogs answered from `answers`, which must outlive them.
class PreAnswered final : public BatchDialogs {
 public:
  explicit PreAnswered(Answers& answers) : answers_(answers) {}

  std::optional<FileList> open_files(QWidget*, const QString& title, const QString& start_folder) override;
  std::optional<std::filesystem::path> choose_folder(QWidget*, const QString& instruction,
                                                    const QString& start_folder) override;
  void show_message(const QString& title, const QString& text) override;
  bool ask(const QString& title, const QString& question) override;

 private:
  Answers& answers_;
};

// The servers a test program talks to. Without the site the panes load from a port where
// nothing listens.
struct Servers {
  bool site = true;
  bool stand_in = false;
};

// How a test opens its main window.
struct WindowOptions {
  bool show = true;                   // shown, and waited for until it is on screen
  int page = 0;                       // the page of 选择夹1 it opens on
  bool pre_answered_dialogs = false;  // the batch dialogs answered from answers()
  MainWindow::Rewriter rewriter{};    // none: the window's own, on the services
  std::string service_host{};         // empty: the stand-in's, or nowhere without one
};

class GuiTestBase : public QObject {
  Q_OBJECT

 public:
  explicit GuiTestBase(Servers servers);
  ~GuiTestBase() override;

 protected:
  // A new main window (the one before it destroyed) over a fresh state.
  MainWindow& open_window(WindowOptions options = {});
  // Destroys the window now, as cleanup() does after every test.
  void destroy_window();
  [[nodiscard]] MainWindow& window() { return *window_; }
  // Clicks the button `name` of the window.
  void click(const char16_t* name);

  [[nodiscard]] AppState& state() { return state_; }
  [[nodiscard]] Answers& answers() { return answers_; }
  // "127.0.0.1:PORT" of the loopback site; only with Servers::site.
  [[nodiscard]] std::string site_host() const;
  [[nodiscard]] LoopbackSite& site() { return *site_; }
  // Only with Servers::stand_in.
  [[nodiscard]] test_support::StandIn& stand_in() { return *stand_in_; }

 private slots:
  void initTestCase();
  void cleanup();

 private:
  Servers servers_;
  std::unique_ptr<LoopbackSite> site_;
  test_support::StandIn* stand_in_ = nullptr;
  AppState state_;
  Answers answers_;
  std::unique_ptr<MainWindow> window_;
};

// Sets up the process as every window test needs it, before its QApplication: the offscreen
// platform unless another is asked for, the browser engine without its sandbox (the tests may
// run as root) and without a GPU, the shared OpenGL context the panes need where the platform
// cannot make one late (as the program does), 96 dots per inch, and Qt's own file dialogs,
// which a test can look into, wherever the platform has native ones.
void prepare_gui_test_process(int argc, char** argv);

// Prepares the process, makes its QApplication and runs the Qt Test object `make_test` makes.
int run_gui_test(int argc, char** argv, const std::function<std::unique_ptr<QObject>()>& make_test);

}  // namespace kestrin::ui_test

// The `main` of a window test program that runs TestClass.
#define KESTRIN_GUI_TEST_MAIN(TestClass)                                        \
  int main(int argc, char** argv) {                                            \
    return kestrin::ui_test::run_gui_test(                                     \
        argc, argv, [] { return std::unique_ptr<QObject>(std::make_unique<TestClass>()); }); \
  }
