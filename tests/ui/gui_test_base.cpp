/*
 * Provides the shared harness for the window tests. PreAnswered records each dialog a window asks
 * for and returns queued answers. GuiTestBase starts the loopback site and the shared stand_in
 * once per test case, and builds a fresh MainWindow for each test on reset state and answers,
 * destroying it in cleanup. run_gui_test prepares the process environment and Qt attributes first,
 * because those must be set before the QApplication is constructed, and only then creates the test
 * object and runs it.
 */
#include "gui_test_base.h"

#include <QApplication>
#include <QCoreApplication>
#include <QPushButton>
#include <QTest>
#include <QtGlobal>
#include <string_view>

#include "support/stand_in/stand_in.h"
#include "ui/tab_control.h"
#include "ui/translations.h"

namespace kestrin::ui_test {
namespace {

// Takes the front answer out of the queue by swapping, without copying it. An empty queue yields
// an empty optional, and so does a queued empty optional, so a test can queue a cancel explicitly.
template <typename Answer>
std::optional<Answer> next(std::deque<std::optional<Answer>>& queue) {
  std::optional<Answer> answer;
  if (!queue.empty()) {
    answer.swap(queue.front());
    queue.pop_front();
  }
  return answer;
}

// Values already in the environment win, so a run can still ask for another platform or other
// flags.
void set_if_unset(const char* name, const char* value) {
  if (!qEnvironmentVariableIsSet(name)) qputenv(name, value);
}

// The platform the QApplication will take: -platform NAME on the command line wins over
// QT_QPA_PLATFORM.
QString platform_asked_for(int argc, char** argv) {
  // The bound i + 1 < argc keeps argv[i + 1] in range, so a trailing -platform falls back to the
  // variable. For example, {"t", "-platform", "offscreen"} matches at i = 1 and returns
  // "offscreen".
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string_view(argv[i]) == "-platform") return QString::fromLocal8Bit(argv[i + 1]);
  }
  return qEnvironmentVariable("QT_QPA_PLATFORM");
}

}  // namespace

std::optional<FileList> PreAnswered::open_files(QWidget*, const QString& title, const QString& start_folder) {
  answers_.open_asked.push_back({title, start_folder});
  return next(answers_.files);
}

std::optional<std::filesystem::path> PreAnswered::choose_folder(QWidget*, const QString& instruction,
                                                               const QString&) {
  answers_.folder_asked.push_back(instruction);
  return next(answers_.folders);
}

void PreAnswered::show_message(const QString& title, const QString& text) {
  answers_.messages.emplace_back(title, text);
}

bool PreAnswered::ask(const QString& title, const QString& question) {
  answers_.questions.emplace_back(title, question);
  // With no replies queued, every question is answered yes.
  if (answers_.replies.empty()) return true;
  const bool reply = answers_.replies.front();
  answers_.replies.pop_front();
  return reply;
}

GuiTestBase::GuiTestBase(Servers servers) : servers_(servers) {}

GuiTestBase::~GuiTestBase() = default;

void GuiTestBase::initTestCase() {
  // The panes load from here, never from the internet.
  if (servers_.site) site_ = std::make_unique<LoopbackSite>();
  if (servers_.stand_in) {
    stand_in_ = &test_support::shared_stand_in();
    QVERIFY2(stand_in_->ok(), stand_in_->error().c_str());
  }
}

void GuiTestBase::cleanup() { destroy_window(); }

// Dereferences site_, so this is only valid in tests built with site = true.
std::string GuiTestBase::site_host() const { return site_->host(); }

MainWindow& GuiTestBase::open_window(WindowOptions options) {
  // The old window goes first, so it is gone before the state and answers it was built on are
  // reset.
  destroy_window();
  answers_ = {};
  init_app_state(state_);
  std::string service_host = options.service_host;
  // An explicit service host wins, then the stand_in's host; empty stays empty, which
  // loopback_config points at port 9.
  if (service_host.empty() && stand_in_ != nullptr) service_host = stand_in_->host();
  window_ = std::make_unique<MainWindow>(state_, loopback_config(site_ ? site_->host() : std::string(), service_host),
                                         std::move(options.rewriter));
  if (options.pre_answered_dialogs) window_->set_batch_dialogs(std::make_unique<PreAnswered>(answers_));
  if (options.show) {
    window_->show();
    if (!QTest::qWaitForWindowExposed(window_.get())) qWarning("window not exposed");
  }
  window_->build_pages();  // made by the first paint, or here when it has not come yet
  // Page 0 skips the switch.
  if (options.page != 0) control<TabControl>(*window_, u"选择夹1")->set_current_index(options.page);
  return *window_;
}

void GuiTestBase::destroy_window() { window_.reset(); }

void GuiTestBase::click(const char16_t* name) {
  QTest::mouseClick(control<QPushButton>(*window_, name), Qt::LeftButton);
}

void prepare_gui_test_process(int argc, char** argv) {
  set_if_unset("QT_QPA_PLATFORM", "offscreen");
  set_if_unset("QTWEBENGINE_DISABLE_SANDBOX", "1");
  set_if_unset("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
  // The browser panes need an OpenGL context to share with; the offscreen platform without
  // an X display cannot make one after the first paint, so it is asked for here.
  if (platform_asked_for(argc, argv).startsWith(QLatin1String("offscreen")) && qEnvironmentVariableIsEmpty("DISPLAY")) {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  }
  QCoreApplication::setAttribute(Qt::AA_Use96Dpi);
  QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
}

int run_gui_test(int argc, char** argv, const std::function<std::unique_ptr<QObject>()>& make_test) {
  prepare_gui_test_process(argc, argv);
  // QApplication takes argc by reference and strips the Qt options it recognises, such as
  // -platform, so qExec below sees only what remains.
  QApplication app(argc, argv);
  (void)install_chinese_translations(app);  // as the program does
  const std::unique_ptr<QObject> test = make_test();
  return QTest::qExec(test.get(), argc, argv);
}

}  // namespace kestrin::ui_test
