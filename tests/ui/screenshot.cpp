// Takes the README's pictures of the window against the stand-in services, each grabbed from
// the window itself:
//   xvfb-run -a kestrin_ui_screenshot docs/screenshot-rewrite.png          a two-pass run
//   xvfb-run -a kestrin_ui_screenshot docs/screenshot-failed-run.png failed
//       a three-pass run whose second pass the service drops: the line in 编辑框4
//   xvfb-run -a with_window_manager.sh kestrin_ui_screenshot docs/screenshot-batch.png batch
//       the 批量处理进度 window mid-run over the main window: rows done, one failed, the rest
//       still at the service; taken from the screen, so that both windows show with frames
//   xvfb-run -a kestrin_ui_screenshot docs/screenshot-compare.png compare
//       the comparison view of a rewrite, opened with 对比 on the 历史记录 page
//   xvfb-run -a kestrin_ui_screenshot OUTPUT.png PAGE                      page 0 to 3, no run
// With SCREEN=path.png in the environment it also grabs the whole screen, as a person sees it
// (run it under a window manager for the frames).
#include <QApplication>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "gui_support.h"
#include "ui/translations.h"
#include "support/files.h"
#include "support/stand_in/stand_in.h"
#include "session/app_state.h"
#include "text/codecs.h"
#include "ui/main_window.h"
#include "ui/tab_control.h"

using kestrin::ui_test::control;
namespace fs = std::filesystem;

namespace {

const QString kArticle = QStringLiteral(
    "网站优化的核心是内容。搜索引擎更愿意收录原创、有价值的文章，而不是简单复制粘贴的内容。\n\n"
    "坚持每天更新两到三篇高质量文章，围绕用户真正关心的问题来写，网站的收录量和关键词排名都会稳步提升。\n\n"
    "标题里放上核心关键词，正文分段清楚，适当配上图片，读者愿意看完，搜索引擎也会给出更好的评价。");

// A rewrite of kArticle as a rewriting service gives it: words swapped, phrases moved.
const QString kRewritten = QStringLiteral(
    "内容是网站优化的核心。搜索引擎更倾向于收录原创、有价值的文章，而不是简单复制粘贴的内容。\n\n"
    "每天坚持更新两到三篇优质文章，围绕用户真正关心的问题来写，网站的收录数量和关键词排名都会逐步提升。\n\n"
    "在标题中放入核心关键词，正文分段清楚，适当配上图片，让读者愿意读完，搜索引擎也会给出更高的评价。");

// Runs the article through `passes` passes; false when the run did not end.
bool run(kestrin::MainWindow& window, const char* passes) {
  control<QPlainTextEdit>(window, u"编辑框2")->setPlainText(kArticle);
  control<QLineEdit>(window, u"编辑框5")->setText(QString::fromLatin1(passes));
  QSignalSpy finished(&window, &kestrin::MainWindow::rewrite_finished);
  QTest::mouseClick(control<QPushButton>(window, u"按钮1"), Qt::LeftButton);
  if (!finished.wait(30000)) {
    std::fprintf(stderr, "the run did not finish\n");
    return false;
  }
  return true;
}

// A batch of twelve files whose second upload the service declines in its own words, as do
// both retries of that file: eleven rows 完成, one 失败 with the service's words. The progress
// window, or nullptr when something did not go as planned.
QWidget* batch_with_a_failure(kestrin::MainWindow& window, kestrin::AppState& state,
                              kestrin::test_support::StandIn& stand_in, const fs::path& root) {
  const char* titles[] = {"网站优化指南", "关键词排名", "原创内容写作", "外链建设",   "移动端适配", "页面速度",
                          "站内链接",     "长尾关键词", "内容更新频率", "用户体验", "标题写法", "图片优化"};
  std::vector<fs::path> files;
  for (const char* title : titles) {
    files.push_back(root / (std::string(title) + ".txt"));
    if (!kestrin::test_support::write_bytes(files.back(), std::string(title) + "：正文。")) return nullptr;
  }
  state.save_directory = root / "输出";
  fs::create_directories(state.save_directory);

  if (!stand_in.configure({.fault = "quota", .fault_at = {2, 13, 14}})) return nullptr;
  state.import_files = files;
  QTest::mouseClick(control<QPushButton>(window, u"按钮3"), Qt::LeftButton);
  if (!QTest::qWaitFor([&window] { return window.batch_jobs() == 0; }, 30000)) return nullptr;
  QTest::qWait(300);  // the last reports reach the rows
  return window.findChild<QWidget*>(QStringLiteral("批量处理进度"));
}

// A three-pass run held at its second pass (the service drips its answer): 编辑框4 names the
// pass under way. False when the run did not get there.
bool run_in_progress(kestrin::MainWindow& window, kestrin::test_support::StandIn& stand_in) {
  if (!stand_in.configure({.fault = "drip", .fault_at = {2}, .drip_ms = 5000})) return false;
  control<QPlainTextEdit>(window, u"编辑框2")->setPlainText(kArticle);
  control<QLineEdit>(window, u"编辑框5")->setText(QStringLiteral("3"));
  QTest::mouseClick(control<QPushButton>(window, u"按钮1"), Qt::LeftButton);
  auto* check = control<QPlainTextEdit>(window, u"编辑框4");
  return QTest::qWaitFor([check] { return check->toPlainText().startsWith(QStringLiteral("正在进行第2次")); }, 30000);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.png [page | failed | progress | batch | history | compare]\n", argv[0]);
    return 2;
  }
  const std::string mode = argc > 2 ? argv[2] : "";
  const bool page_only = !mode.empty() && mode != "failed" && mode != "batch" && mode != "progress" &&
                         mode != "history" && mode != "compare";
  const int page = page_only ? std::atoi(argv[2]) : 1;
  kestrin::test_support::StandIn& stand_in = kestrin::test_support::shared_stand_in();
  if (!stand_in.ok()) {
    std::fprintf(stderr, "the stand-in did not start: %s\n", stand_in.error().c_str());
    return 1;
  }
  kestrin::ui_test::LoopbackSite site;
  QApplication app(argc, argv);
  (void)kestrin::install_chinese_translations(app);  // as the program does

  kestrin::AppState state;
  kestrin::init_app_state(state);
  QTemporaryDir history;  // the history page shows the runs made here
  kestrin::MainWindow::Rewriter rewriter;
  if (mode == "compare") {
    rewriter = [](const kestrin::Text&, int passes, std::stop_token) {
      kestrin::RewriteResult result;
      result.output = kestrin::utf8_to_gbk(kestrin::Utf8Text(kRewritten.toStdString()));
      result.check_data = kestrin::utf8_to_gbk(kestrin::Utf8Text("原创度：87%"));
      result.passes_done = passes;
      return result;
    };
  }
  const bool keeps_history = mode == "history" || mode == "compare";
  kestrin::MainWindow window(state, kestrin::ui_test::loopback_config(site.host(), stand_in.host()), rewriter, nullptr,
                             nullptr, keeps_history ? history.filePath(QStringLiteral("history.db")).toStdString()
                                                    : std::string());
  window.show();
  if (!QTest::qWaitForWindowExposed(&window)) return 1;
  window.build_pages();
  control<kestrin::TabControl>(window, u"选择夹1")->set_current_index(page);

  QWidget* progress = nullptr;
  QTemporaryDir files;
  if (mode.empty()) {
    if (!run(window, "2")) return 1;
  } else if (mode == "failed") {
    if (!stand_in.configure({.fault = "drop", .fault_at = {2}}) || !run(window, "3")) return 1;
  } else if (mode == "history") {
    if (!run(window, "2") || !run(window, "1")) return 1;
    control<kestrin::TabControl>(window, u"选择夹1")->set_current_index(5);
  } else if (mode == "compare") {
    if (!run(window, "2")) return 1;
    control<kestrin::TabControl>(window, u"选择夹1")->set_current_index(5);
    auto* list = control<QTableWidget>(window, u"历史列表");
    list->selectRow(0);
    QTest::mouseClick(control<QPushButton>(window, u"按钮12"), Qt::LeftButton);
    progress = window.findChild<QWidget*>(QStringLiteral("查看改动"));
    if (progress == nullptr) {
      std::fprintf(stderr, "the comparison view did not open\n");
      return 1;
    }
    progress->resize(900, 420);
  } else if (mode == "progress") {
    if (!run_in_progress(window, stand_in)) {
      std::fprintf(stderr, "the run did not reach its second pass\n");
      return 1;
    }
  } else if (mode == "batch") {
    progress = batch_with_a_failure(window, state, stand_in, fs::path(files.path().toStdString()));
    if (progress == nullptr) {
      std::fprintf(stderr, "the batch did not reach the state to show\n");
      return 1;
    }
  }
  QTest::qWait(300);  // let the panes and the last paint settle
  QPixmap picture = window.grab();
  if (mode == "compare") {
    picture = progress->grab();
  } else if (progress != nullptr) {
    progress->raise();
    progress->activateWindow();
    QTest::qWait(300);
    const QRect frame = window.frameGeometry();
    picture = QGuiApplication::primaryScreen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
  }
  if (!picture.save(QString::fromLocal8Bit(argv[1]))) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  if (const char* screen = std::getenv("SCREEN"); screen != nullptr && *screen != '\0') {
    (void)QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromLocal8Bit(screen));
  }
  // Jobs may still be at the service: stop them and end as the program does.
  const bool joined = window.controller().shut_down();
  (void)files.remove();
  if (!joined) kestrin::session::end_process_now(0);
  return 0;
}
