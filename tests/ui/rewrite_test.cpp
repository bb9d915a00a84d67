// The Qt window's part of a run, against the stand-in services: a click on 按钮1 sends the
// boxes' text (line breaks through the box boundary) and the result comes back into them
// across threads; 按钮1 (then "停止") or Esc through the input gate stops a stalled run, and a
// close event, or the window's destruction, during one stops it. What a run shows for each
// pass count and failure is the window controller's, tested in
// tests/session/window_controller_test.cpp.
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <string>

#include "gui_test_base.h"
#include "support/stand_in/stand_in.h"
#include "ui/main_window.h"

using kestrin::ui_test::control;
namespace support = kestrin::test_support;

namespace {

constexpr int kRunTimeoutMs = 60000;

QString from_utf8(const std::string& text) { return QString::fromStdString(text); }

// A stalled pass is at the service: its answer would take minutes. Bound of a stopped run,
// far above the second it takes, that only catches a run that does not stop.
constexpr int kStopBoundMs = 5000;

}  // namespace

class RewriteTest : public kestrin::ui_test::GuiTestBase {
  Q_OBJECT

 public:
  RewriteTest() : GuiTestBase({.site = true, .stand_in = true}) {}

 private slots:
  void click_fills_the_result_boxes_data();
  void click_fills_the_result_boxes();
  void stop_during_a_stalled_pass_data();
  void stop_during_a_stalled_pass();
  void close_during_a_stalled_pass_data();
  void close_during_a_stalled_pass();

 private:
  // The main window on its page 原创生成 against the stand-in, with an article and a pass
  // count typed in.
  kestrin::MainWindow& open_with(const QString& article, const QString& passes) {
    auto& window = open_window({.page = 1});
    control<QPlainTextEdit>(window, u"编辑框2")->setPlainText(article);
    control<QLineEdit>(window, u"编辑框5")->setText(passes);
    control<QPlainTextEdit>(window, u"编辑框4")->setPlainText(QStringLiteral("earlier check data"));
    return window;
  }
  [[nodiscard]] QPushButton* main_button() { return control<QPushButton>(window(), u"按钮1"); }
  [[nodiscard]] QString shown_output() { return control<QPlainTextEdit>(window(), u"编辑框3")->toPlainText(); }
  [[nodiscard]] QString shown_check() { return control<QPlainTextEdit>(window(), u"编辑框4")->toPlainText(); }

  // Waits (a bounded while) until the stand-in has received this many primary requests.
  bool wait_for_requests(long long n) {
    for (int i = 0; i < 2000; ++i) {
      if (stand_in().stats().value_or(support::StandInStats{}).primary_requests >= n) return true;
      QTest::qWait(10);
    }
    return false;
  }
};

void RewriteTest::click_fills_the_result_boxes_data() {
  QTest::addColumn<QString>("article");
  QTest::addColumn<QString>("passes");
  QTest::addColumn<int>("requests");
  QTest::addColumn<QString>("output");
  QTest::addColumn<QString>("check");

  const QString mark = from_utf8(std::string(support::kPrimaryMarkUtf8));
  const QString once = from_utf8(support::primary_check_utf8(1));
  const QString twice = from_utf8(support::primary_check_utf8(2));
  QTest::newRow("two lines, one pass") << QStringLiteral("第一行\n第二行") << QStringLiteral("1") << 1
                                       << mark + QStringLiteral("第一行\n第二行") << once;
  QTest::newRow("Chinese text, two passes") << QStringLiteral("原创文章，\n\n第三行 ends here.") << QStringLiteral("2") << 2
                                            << mark + mark + QStringLiteral("原创文章，\n\n第三行 ends here.") << twice;
  QTest::newRow("empty article still sent") << QString() << QStringLiteral("1") << 1 << mark << once;
}

void RewriteTest::click_fills_the_result_boxes() {
  QFETCH(QString, article);
  QFETCH(QString, passes);
  QFETCH(int, requests);
  QFETCH(QString, output);
  QFETCH(QString, check);
  QVERIFY(stand_in().reset());

  auto& window = open_window({.page = 1});
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  control<QPlainTextEdit>(window, u"编辑框2")->setPlainText(article);
  control<QLineEdit>(window, u"编辑框5")->setText(passes);
  auto* output_box = control<QPlainTextEdit>(window, u"编辑框3");
  auto* check_box = control<QPlainTextEdit>(window, u"编辑框4");
  output_box->setPlainText(QStringLiteral("an earlier output"));
  check_box->setPlainText(QStringLiteral("earlier check data"));

  QSignalSpy finished(&window, &kestrin::MainWindow::rewrite_finished);
  QTest::mouseClick(control<QPushButton>(window, u"按钮1"), Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kRunTimeoutMs);

  QCOMPARE(output_box->toPlainText(), output);
  QCOMPARE(check_box->toPlainText(), check);

  const auto stats = stand_in().stats();
  QVERIFY(stats.has_value());
  QCOMPARE(stats->primary_requests, static_cast<long long>(requests));
  QCOMPARE(stats->rejected, 0LL);
  if (requests > 0) {
    // The box's line breaks leave as CR LF, which goes on the wire as backslash-n.
    const auto sent = stand_in().requests();
    QCOMPARE(static_cast<int>(sent.size()), requests);
    QString expected = article;
    expected.replace(u'\n', QStringLiteral("\\n"));
    QCOMPARE(from_utf8(sent.front().text), expected);
    if (requests > 1) {
      QCOMPARE(from_utf8(sent[1].text), from_utf8(std::string(support::kPrimaryMarkUtf8)) + expected);
    }
  }
}

// Pass 2 of 3 stalls at the service; 按钮1, which reads 停止, or Esc ends it. The window
// shows pass 1's output and says where the run stopped; pass 3 is never sent.
void RewriteTest::stop_during_a_stalled_pass_data() {
  QTest::addColumn<bool>("escape");
  QTest::newRow("按钮1") << false;
  QTest::newRow("Esc") << true;
}

void RewriteTest::stop_during_a_stalled_pass() {
  QFETCH(bool, escape);
  QVERIFY(stand_in().reset());
  QVERIFY(stand_in().configure({.fault = "drip", .fault_at = {2}, .drip_ms = 60000}));

  auto& window = open_with(QStringLiteral("文章"), QStringLiteral("3"));
  QSignalSpy finished(&window, &kestrin::MainWindow::rewrite_finished);
  QTest::mouseClick(main_button(), Qt::LeftButton);
  QCOMPARE(main_button()->text(), QStringLiteral("停止"));
  QVERIFY(wait_for_requests(2));
  QTest::qWait(200);  // the answer has begun
  QCOMPARE(finished.count(), 0);

  if (escape) {
    auto* article = control<QPlainTextEdit>(window, u"编辑框2");
    QTest::keyClick(article, Qt::Key_Escape);
    QTest::keyClicks(article, "x");  // still refused: only Esc got through
  } else {
    QTest::mouseClick(main_button(), Qt::LeftButton);
  }
  QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kStopBoundMs);

  QCOMPARE(shown_output(), from_utf8(std::string(support::kPrimaryMarkUtf8)) + QStringLiteral("文章"));
  QCOMPARE(shown_check(), QStringLiteral("已在第2次处理时停止。上方为第1次的结果\n") +
                          from_utf8(support::primary_check_utf8(1)));
  QCOMPARE(control<QPlainTextEdit>(window, u"编辑框2")->toPlainText(), QStringLiteral("文章"));
  QCOMPARE(main_button()->text(), QStringLiteral("开始生成"));
  QCOMPARE(stand_in().stats()->primary_requests, 2LL);
}

// The first pass stalls at the service and the window is closed, or destroyed: the run is
// stopped, the window goes at once, and nothing of the run arrives afterwards.
void RewriteTest::close_during_a_stalled_pass_data() {
  QTest::addColumn<bool>("destroy");
  QTest::newRow("closed") << false;
  QTest::newRow("destroyed") << true;
}

void RewriteTest::close_during_a_stalled_pass() {
  QFETCH(bool, destroy);
  QVERIFY(stand_in().reset());
  QVERIFY(stand_in().configure({.delay_ms = 120000}));

  auto& window = open_with(QStringLiteral("文章"), QStringLiteral("2"));
  QTest::mouseClick(main_button(), Qt::LeftButton);
  QVERIFY(wait_for_requests(1));
  QVERIFY(window.rewrite_running());

  if (destroy) {
    destroy_window();  // stops the run and waits for its worker (bounded by the stop)
    QTest::qWait(200);  // a result posted to the window that is gone must not arrive
    return;
  }
  QSignalSpy finished(&window, &kestrin::MainWindow::rewrite_finished);
  QVERIFY(!window.close());  // the close waits for the stopped run
  QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), kStopBoundMs);
  QCOMPARE(finished.count(), 1);
  QVERIFY(!window.rewrite_running());
  QCOMPARE(shown_check(), QStringLiteral("已在第1次处理时停止。没有可显示的结果"));
  QCOMPARE(stand_in().stats()->primary_requests, 1LL);
}

KESTRIN_GUI_TEST_MAIN(RewriteTest)

#include "rewrite_test.moc"
