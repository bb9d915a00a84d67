// The main window as a user sees it: frame, pages, controls, fonts and colours, the pass
// count's typing filter, the text boundary of the edit boxes, the picture, the site button
// the refusal of input while a rewrite runs, the line a missing browser module leaves, and
// the program's refusal of a malformed host setting.
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QFileDialog>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QTableWidget>
#include <QCheckBox>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextLayout>
#include <QTimer>
#include <QWebEngineView>
#include <cmath>
#include <condition_variable>
#include <stop_token>
#include <limits>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "gui_test_base.h"
#include "text/text_ops.h"
#include "session/app_state.h"
#include "ui/batch_dialogs.h"
#include "ui/box_text.h"
#include "ui/browser_pane.h"
#include "ui/first_paint_probe.h"
#include "ui/input_gate.h"
#include "session/illustration.h"
#include "ui/jpeg_decode.h"
#include "ui/main_window.h"
#include "ui/picture_box.h"
#include "ui/qt_settings.h"
#include "ui/tab_control.h"

using kestrin::ui_test::control;

namespace {

// QByteArray::fromStdString copies the Text's bytes unchanged, so QCOMPARE compares the raw GBK
// bytes and prints them on a mismatch.
QByteArray bytes_of(const kestrin::Text& text) { return QByteArray::fromStdString(text.str()); }

// What a control shows at start: its text, or the address a browser pane loads.
QString shown_text(const QWidget* widget) {
  // The first cast that succeeds decides. A widget of none of these kinds gives an empty string,
  // the same as an empty box, so the controls rows that expect {} match either way.
  if (const auto* box = qobject_cast<const QPlainTextEdit*>(widget)) return box->toPlainText();
  if (const auto* rich = qobject_cast<const QTextEdit*>(widget)) return rich->toPlainText();
  if (const auto* line = qobject_cast<const QLineEdit*>(widget)) return line->text();
  if (const auto* label = qobject_cast<const QLabel*>(widget)) return label->text();
  if (const auto* button = qobject_cast<const QPushButton*>(widget)) return button->text();
  if (const auto* pane = qobject_cast<const QWebEngineView*>(widget)) return pane->url().toString();
  return {};
}

// Types `keys` into `widget` one key at a time, as a keyboard would ("\b" is Backspace).
void type_keys(QWidget* widget, const QString& keys) {
  // Each character becomes its own press and release pair, so a filter that judges key by key,
  // such as the pass box's, sees every key.
  for (const QChar c : keys) {
    if (c == u'\b') {
      QTest::keyClick(widget, Qt::Key_Backspace);
      continue;
    }
    // ASCII maps to its key code through the upper-case letter, because Qt::Key_A to Key_Z equal
    // the upper-case codes: 'a' gives 0x41 = Qt::Key_A and '5' gives 0x35 = Qt::Key_5. Anything at
    // 0x80 or above, such as '２' or '二', goes as Qt::Key_unknown, so the widget has only the
    // event's text to go by.
    const auto key = c.unicode() < 0x80 ? static_cast<Qt::Key>(c.toUpper().unicode()) : Qt::Key_unknown;
    // sendKeyEvent puts the QChar into the event's text together with the key code, which is
    // needed for the characters past ASCII.
    QTest::sendKeyEvent(QTest::Press, widget, key, QString(c), Qt::NoModifier);
    QTest::sendKeyEvent(QTest::Release, widget, key, QString(c), Qt::NoModifier);
  }
}

// Every pixel is scanned and only the low 24 bits are compared, so alpha is ignored and a grab
// matches a colour built with qRgb. The match is exact, and an empty image gives false.
bool has_pixel(const QImage& image, QRgb colour) {
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if ((image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF)) return true;
    }
  }
  return false;
}

// A rewriter that holds the run until the test lets it go (or the window stops it).
struct HeldRun {
  // Guards every field below. The rewriter runs on the window's worker thread while the test reads
  // these fields from the main thread.
  std::mutex mutex;
  // condition_variable_any because only it offers the wait that also takes a std::stop_token,
  // which lets the window's stop end the wait.
  std::condition_variable_any changed;
  // Set once by release() and never reset, so every call after that returns at once.
  bool released = false;
  // Counts calls to the rewriter. The input test uses it to show that a second start never reached
  // the rewriter.
  int calls = 0;
  // The text and pass count of the latest call, kept so the test can check what the window sent
  // while the run is still held.
  kestrin::Text article;
  int passes = 0;

  // The lambda captures this without owning it, so the HeldRun must stay alive while any call can
  // still be inside it. The input test keeps it in a shared_ptr for that reason.
  kestrin::MainWindow::Rewriter rewriter() {
    return [this](const kestrin::Text& text, int count, std::stop_token stop) {
      // The lock is held for the whole call. The wait below gives it up while blocked, so
      // release() and call_count() can get in.
      std::unique_lock lock(mutex);
      ++calls;
      article = text;
      passes = count;
      changed.notify_all();
      kestrin::RewriteResult result;
      // With a stop token, wait returns the predicate's value. It is false only when a stop was
      // requested before release(), which is the path taken when the window stops the run or goes.
      // The result then reports pass 1 as stopped and carries no output.
      if (!changed.wait(lock, stop, [this] { return released; })) {
        result.failed_pass = 1;
        result.outcome = {kestrin::Failure::stopped, {}};
        return result;
      }
      // After release the output is GBK with a CR LF break. The input test expects that break to
      // show as a plain line feed in 編輯框3.
      result.output = kestrin::Text("\xCA\xE4\xB3\xF6\r\nout");
      result.check_data = kestrin::Text("ck 99");
      return result;
    };
  }
  // Locked so a read from the main thread cannot race the worker's increment.
  int call_count() {
    std::lock_guard lock(mutex);
    return calls;
  }
  // The flag is set under the lock before notifying, so a waiter that checks the predicate cannot
  // miss it.
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
};

// Counts the Paint events reaching whatever it is installed on. It passes each one on, returning
// the base result, so the watched window still paints.
class PaintCounter : public QObject {
 public:
  int paints = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return QObject::eventFilter(watched, event);
  }
};

}  // namespace

class WindowTest : public kestrin::ui_test::GuiTestBase {
  Q_OBJECT

 public:
  WindowTest() : GuiTestBase({.site = true}) {}

 public slots:
  // A public slot, because QDesktopServices::setUrlHandler calls it by its name through the
  // meta-object. It records each URL and opens nothing.
  void capture_url(const QUrl& url) { opened_.push_back(url); }

 private slots:
  void frame();
  void controls_data();
  void controls();
  void edit_box_looks_data();
  void edit_box_looks();
  void fonts_of_labels_and_tabs_data();
  void fonts_of_labels_and_tabs();
  void colours_reach_the_screen();
  void pages_show_their_controls_and_keep_typed_texts();
  void pass_box_typing_data();
  void pass_box_typing();
  void pass_box_paste_is_unfiltered();
  void article_box_lines_wrap_and_scroll();
  void text_boundary_data();
  void text_boundary();
  void boxes_round_trip_line_breaks();
  void picture_is_cut_off_at_its_box();
  void picture_asset_is_baseline_jfif_96_dpi();
  void picture_decodes_into_rgb32_or_null();
  void app_state_lifecycle();
  void settings_store_survives_damage();
  void standard_dialogs_speak_chinese();
  void site_button_opens_product_site();
  void settings_and_history_pages_reach_the_controller();
  void view_changes_marks_the_output_and_scrolls_together();
  void pages_are_made_right_after_the_first_paint();
  void input_is_refused_while_a_run_goes_on();
  void fully_made_probe_waits_for_the_parts_and_for_input();
  void missing_browser_module_leaves_a_line();
  void malformed_host_setting_ends_the_program_data();
  void malformed_host_setting_ends_the_program();

 private:
  // The URLs capture_url received. The site button test clears the list before it clicks.
  std::vector<QUrl> opened_;
};

void WindowTest::frame() {
  auto& window = open_window();
  QCOMPARE(window.windowTitle(),
           QStringLiteral("KestrinSEO—原创内容生成软件 -全网独家原创算法（非近义词伪原创）适合任何行业使用 官方网址：") +
               QString::fromStdString(site_host()));
  // Size, minimum and maximum are all 864 by 616, so the window cannot be resized, and the
  // maximize hint is off.
  QCOMPARE(window.size(), QSize(864, 616));
  QCOMPARE(window.minimumSize(), QSize(864, 616));
  QCOMPARE(window.maximumSize(), QSize(864, 616));
  const Qt::WindowFlags flags = window.windowFlags();
  QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
  QVERIFY(flags & Qt::WindowMinimizeButtonHint);
  QVERIFY(flags & Qt::WindowCloseButtonHint);
  // The packaged icon, drawn: not Qt's generic one (none at all).
  QVERIFY(!window.windowIcon().isNull());
  // A null pixmap at 32 by 32 would mean the icon holds no image that can actually be drawn.
  QVERIFY(!window.windowIcon().pixmap(32, 32).isNull());

  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  // The expected position centres an 867 by 643 box with integer division. On a 1024 by 768 screen
  // at the origin, x = (1024 − 867) / 2 = 78 and y = (768 − 643) / 2 = 62.
  QCOMPARE(window.pos(), QPoint(screen.x() + (screen.width() - 867) / 2, screen.y() + (screen.height() - 643) / 2));

  auto* tabs = control<kestrin::TabControl>(window, u"选择夹1");
  QVERIFY(tabs != nullptr);
  // The tab control fills the window's whole client area from its corner.
  QCOMPARE(tabs->geometry(), QRect(0, 0, 864, 616));
  // The four pages, then 设置 and 历史记录.
  QCOMPARE(tabs->count(), 6);
  const QStringList captions = {QStringLiteral("软件首页"), QStringLiteral("原创生成"), QStringLiteral("使用说明"),
                                QStringLiteral("友情链接"), QStringLiteral("设置"),     QStringLiteral("历史记录")};
  // The captions are checked in order, so adding or reordering a page fails here.
  for (int i = 0; i < 6; ++i) QCOMPARE(tabs->tab_bar()->tabText(i), captions[i]);
  QCOMPARE(tabs->current_index(), 0);
  // The tabs stay above the highest control of any page (the home pane starts at row 32).
  QVERIFY(tabs->tab_bar()->geometry().bottom() < 32);
  // The tab bar must end inside the window's width, or the last captions would be cut off.
  QVERIFY(tabs->tab_bar()->geometry().right() < 864);
}

// One row per control: the page it sits on, its rectangle in 选择夹1's coordinates, and what
// shown_text reads from it at start.
void WindowTest::controls_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<int>("page");
  QTest::addColumn<QRect>("geometry");
  QTest::addColumn<QString>("text");

  // The host comes from the loopback site, so the expected texts and addresses follow its port,
  // which differs from run to run.
  const QString host = QString::fromStdString(site_host());
  const QString usage =
      QStringLiteral("使用说明：\n\n"
                     "您只需将互联网的文章复制到待原创处理区，然后进行原创处理（本站全网独家原创算法，并非是市面上的垃圾近义词替换的伪原创）\n"
                     "本站原创处理的内容原创率在百分之95以上，而且拥有高质量的可读性，支持批量处理！同时本站支持开发者api调用处理，\n\n"
                     "调用接口说明地址 http://") +
      host + QStringLiteral("/api/api.docx    官方网址 ") + host + QStringLiteral("\n客服QQ 12345678");
  const QString description = QStringLiteral(
      "KestrinSEO原创文章生成网是全网独家最好的原创内容生成工具，为SEO优化者免费提供高质量原创内容生成服务，快速提升搜索"
      "引擎收录和关键词排名，SEO网站优化首选的站长工具，100%原创内容生成而并非伪原创（非近义词）处理，相关性原创文章一键生"
      "成，让天下再也没有难写的原创文章！");

  // Each row is tagged with the control's name, so a failure names the control.
  auto row = [](const char16_t* name, int page, QRect where, const QString& text) {
    QTest::newRow(QString::fromUtf16(name).toUtf8().constData()) << QString::fromUtf16(name) << page << where << text;
  };
  row(u"超文本浏览框1", 0, {0, 32, 864, 584}, QStringLiteral("http://") + host + QStringLiteral("/gg/index.html"));
  row(u"标签2", 1, {8, 40, 96, 24}, QStringLiteral("待原创处理的文章"));
  // The result and article boxes start empty.
  row(u"编辑框2", 1, {8, 64, 416, 408}, {});
  row(u"标签3", 1, {440, 40, 104, 24}, QStringLiteral("处理后的原创文章"));
  row(u"编辑框3", 1, {432, 64, 424, 408}, {});
  row(u"标签5", 1, {16, 488, 64, 32}, QStringLiteral("处理次数"));
  row(u"编辑框5", 1, {70, 493, 72, 24}, QStringLiteral("1"));
  row(u"按钮1", 1, {152, 487, 112, 32}, QStringLiteral("开始生成"));
  row(u"按钮2", 1, {464, 495, 112, 32}, QStringLiteral("批量导入文件"));
  row(u"按钮4", 1, {600, 494, 112, 32}, QStringLiteral("选择保存目录"));
  row(u"按钮3", 1, {728, 494, 112, 32}, QStringLiteral("一键批量处理"));
  row(u"标签4", 1, {11, 536, 85, 16}, QStringLiteral("原创度检测数据"));
  row(u"标签7", 1, {480, 536, 192, 16}, QStringLiteral("在网站上面可以支持文字+图片处理"));
  row(u"按钮5", 1, {683, 532, 112, 24}, QStringLiteral("点击进入"));
  row(u"编辑框4", 1, {8, 560, 848, 48}, {});
  row(u"编辑框1", 2, {8, 40, 848, 144}, usage);
  row(u"标签1", 2, {8, 192, 840, 88}, description);
  row(u"图片框1", 2, {64, 282, 704, 326}, {});
  row(u"标签6", 3, {144, 36, 600, 32}, QStringLiteral("交换友情交换联系客服QQ 12345678"));
  row(u"超文本浏览框2", 3, {0, 72, 864, 544}, QStringLiteral("http://") + host + QStringLiteral("/gg/you.html"));
}

void WindowTest::controls() {
  QFETCH(QString, name);
  QFETCH(int, page);
  QFETCH(QRect, geometry);
  QFETCH(QString, text);

  auto& window = open_window();
  auto* tabs = control<kestrin::TabControl>(window, u"选择夹1");
  QWidget* widget = nullptr;
  // The assignment inside QTRY_VERIFY repeats the lookup, handling events between tries, until the
  // widget exists.
  QTRY_VERIFY((widget = window.findChild<QWidget*>(name)) != nullptr);  // panes come after the first paint
  QCOMPARE(tabs->page_of(widget), page);
  // mapTo(tabs) gives the widget's corner in the tab control's coordinates, so the check holds
  // however the page widgets are nested.
  QCOMPARE(QRect(widget->mapTo(tabs, QPoint(0, 0)), widget->size()), geometry);
  QTRY_COMPARE(shown_text(widget), text);  // a pane's address is there once its load has begun
}

void WindowTest::edit_box_looks_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<int>("pixels");
  QTest::addColumn<bool>("bold");
  QTest::addColumn<QColor>("text");
  QTest::addColumn<QColor>("background");
  QTest::addColumn<bool>("scroll_bar");

  // The rows give pixel size, boldness, text and background colours, and whether a vertical scroll
  // bar is always shown. 编辑框5 is the only single-line box.
  QTest::newRow("article") << QStringLiteral("编辑框2") << 12 << false << QColor(Qt::black) << QColor(Qt::white) << true;
  QTest::newRow("output") << QStringLiteral("编辑框3") << 12 << false << QColor(Qt::black) << QColor(Qt::white) << true;
  QTest::newRow("check data") << QStringLiteral("编辑框4") << 19 << true << QColor(255, 255, 0) << QColor(0, 0, 128)
                              << true;
  QTest::newRow("usage") << QStringLiteral("编辑框1") << 15 << true << QColor(255, 80, 128) << QColor(Qt::white)
                         << false;
  QTest::newRow("passes") << QStringLiteral("编辑框5") << 12 << false << QColor(Qt::black) << QColor(Qt::white)
                          << false;
}

void WindowTest::edit_box_looks() {
  QFETCH(QString, name);
  QFETCH(int, pixels);
  QFETCH(bool, bold);
  QFETCH(QColor, text);
  QFETCH(QColor, background);
  QFETCH(bool, scroll_bar);

  auto& window = open_window();
  auto* box = window.findChild<QWidget*>(name);
  QVERIFY(box != nullptr);
  QCOMPARE(box->font().pixelSize(), pixels);
  QCOMPARE(box->font().bold(), bold);
  // Both the Active and Inactive groups are checked, so the colours hold whether or not the window
  // has focus.
  for (const auto group : {QPalette::Active, QPalette::Inactive}) {
    QCOMPARE(box->palette().color(group, QPalette::Text), text);
    QCOMPARE(box->palette().color(group, QPalette::Base), background);
  }
  // Unfocused, the selection is drawn in the box's own colours: it is hidden.
  QCOMPARE(box->palette().color(QPalette::Inactive, QPalette::Highlight), background);
  // The highlight equals the background and the highlighted text equals the text, which is what
  // makes an unfocused selection invisible.
  QCOMPARE(box->palette().color(QPalette::Inactive, QPalette::HighlightedText), text);

  // The multi-line boxes are QAbstractScrollArea. The single-line pass box is not, so it takes the
  // else branch.
  if (auto* multi = qobject_cast<QAbstractScrollArea*>(box)) {
    if (auto* plain = qobject_cast<QPlainTextEdit*>(box)) {
      QVERIFY(!plain->isReadOnly());
      QCOMPARE(plain->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    } else {
      // A multi-line box that is not a QPlainTextEdit must be a QTextEdit, as 编辑框1 is.
      auto* rich = qobject_cast<QTextEdit*>(box);
      QVERIFY(rich != nullptr);
      QVERIFY(!rich->isReadOnly());
      QCOMPARE(rich->lineWrapMode(), QTextEdit::WidgetWidth);
      // Every line of the usage text is in sight.
      QVERIFY(rich->document()->size().height() <= rich->viewport()->height());
    }
    // The scroll_bar column picks AlwaysOn or AlwaysOff. Horizontal is always off because lines
    // wrap at the widget's width.
    QCOMPARE(multi->verticalScrollBarPolicy(), scroll_bar ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    QCOMPARE(multi->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(multi->frameShadow(), QFrame::Sunken);
  } else {
    auto* line = qobject_cast<QLineEdit*>(box);
    QVERIFY(line != nullptr);
    QVERIFY(!line->isReadOnly());
    // QLineEdit's default limit is 32767, so this checks that the length limit was raised to int's
    // maximum.
    QCOMPARE(line->maxLength(), std::numeric_limits<int>::max());
  }
}

void WindowTest::fonts_of_labels_and_tabs_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<int>("pixels");
  QTest::addColumn<bool>("bold");

  // 标签1 and 标签6 carry large fonts. The plain label and the button keep 12 pixels.
  QTest::newRow("product description") << QStringLiteral("标签1") << 21 << false;
  QTest::newRow("contact line") << QStringLiteral("标签6") << 37 << false;
  QTest::newRow("plain label") << QStringLiteral("标签2") << 12 << false;
  QTest::newRow("button") << QStringLiteral("按钮1") << 12 << false;
}

void WindowTest::fonts_of_labels_and_tabs() {
  QFETCH(QString, name);
  QFETCH(int, pixels);
  QFETCH(bool, bold);

  auto& window = open_window();
  auto* widget = window.findChild<QWidget*>(name);
  QVERIFY(widget != nullptr);
  QCOMPARE(widget->font().pixelSize(), pixels);
  QCOMPARE(widget->font().bold(), bold);

  // The tab bar's font is checked on every row: 21 pixels and bold, whatever control the row is
  // about.
  const QFont tab_font = control<kestrin::TabControl>(window, u"选择夹1")->tab_bar()->font();
  QCOMPARE(tab_font.pixelSize(), 21);
  QVERIFY(tab_font.bold());
}

void WindowTest::colours_reach_the_screen() {
  auto& window = open_window();
  control<kestrin::TabControl>(window, u"选择夹1")->set_current_index(1);
  auto* check = control<QPlainTextEdit>(window, u"编辑框4");
  // Some text is needed so the yellow text colour paints pixels; an empty box would show only the
  // navy background.
  check->setPlainText(QStringLiteral("原创度 97% 第1次"));
  // The viewport is grabbed, not the box, so the frame drawn around it does not count toward
  // either colour.
  const QImage check_shot = check->viewport()->grab().toImage();
  QVERIFY(has_pixel(check_shot, qRgb(0, 0, 128)));
  QVERIFY(has_pixel(check_shot, qRgb(255, 255, 0)));

  control<kestrin::TabControl>(window, u"选择夹1")->set_current_index(2);
  // 编辑框1 already holds the usage text, so pink text pixels and a white background must both
  // appear.
  const QImage usage_shot = control<QAbstractScrollArea>(window, u"编辑框1")->viewport()->grab().toImage();
  QVERIFY(has_pixel(usage_shot, qRgb(255, 80, 128)));
  QVERIFY(has_pixel(usage_shot, qRgb(255, 255, 255)));
}

void WindowTest::pages_show_their_controls_and_keep_typed_texts() {
  auto& window = open_window();
  auto* tabs = control<kestrin::TabControl>(window, u"选择夹1");
  QTabBar* bar = tabs->tab_bar();
  auto* article = control<QPlainTextEdit>(window, u"编辑框2");
  auto* passes = control<QLineEdit>(window, u"编辑框5");
  auto* usage = control<QTextEdit>(window, u"编辑框1");

  // Tabs are clicked at their centres through tabRect, so the page changes through the tab bar as
  // it would for a user.
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(1).center());
  QCOMPARE(tabs->current_index(), 1);
  QVERIFY(article->isVisible());
  QVERIFY(!usage->isVisible());
  // The click gives the article box focus before the keys are typed.
  QTest::mouseClick(article, Qt::LeftButton);
  QTest::keyClicks(article, "first");
  QTest::keyClick(article, Qt::Key_Return);
  QTest::keyClicks(article, "second");
  // Selecting first makes the typed "3" replace the initial "1".
  passes->selectAll();
  QTest::keyClicks(passes, "3");

  // On pages 2, 3 and 0, none of page 1's controls show, and the usage box shows only on page 2.
  for (const int page : {2, 3, 0}) {
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(page).center());
    QCOMPARE(tabs->current_index(), page);
    QVERIFY(!article->isVisible());
    QVERIFY(!passes->isVisible());
    QCOMPARE(usage->isVisible(), page == 2);
  }
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(1).center());
  QVERIFY(article->isVisible());
  // Return inserts a paragraph break, which toPlainText reads back as \n.
  QCOMPARE(article->toPlainText(), QStringLiteral("first\nsecond"));
  QCOMPARE(passes->text(), QStringLiteral("3"));
}

void WindowTest::pass_box_typing_data() {
  QTest::addColumn<QString>("keys");
  QTest::addColumn<QString>("expected");

  // The box starts as "1" with the cursor at its end.
  QTest::newRow("a letter is refused") << QStringLiteral("a") << QStringLiteral("1");
  // Each refused key leaves the starting "1" as it was.
  QTest::newRow("a point is refused") << QStringLiteral(".") << QStringLiteral("1");
  QTest::newRow("a blank is refused") << QStringLiteral(" ") << QStringLiteral("1");
  QTest::newRow("plus is refused") << QStringLiteral("+") << QStringLiteral("1");
  QTest::newRow("a full-width digit is refused") << QStringLiteral("２") << QStringLiteral("1");
  QTest::newRow("a Chinese character is refused") << QStringLiteral("二") << QStringLiteral("1");
  // The ten digits are appended after the starting "1": "1" + "0123456789" gives "10123456789".
  QTest::newRow("digits pass") << QStringLiteral("0123456789") << QStringLiteral("10123456789");
  QTest::newRow("minus passes") << QStringLiteral("-") << QStringLiteral("1-");
  // x, '.' and y are dropped while 2 and 3 are kept: "1" + "2" + "3" gives "123".
  QTest::newRow("mixed keys keep the digits") << QStringLiteral("x2.y3") << QStringLiteral("123");
  // Backspace removes the starting "1", then 7 is typed into the empty box.
  QTest::newRow("backspace passes") << QStringLiteral("\b7") << QStringLiteral("7");
}

void WindowTest::pass_box_typing() {
  QFETCH(QString, keys);
  QFETCH(QString, expected);

  auto& window = open_window();
  control<kestrin::TabControl>(window, u"选择夹1")->set_current_index(1);
  auto* passes = control<QLineEdit>(window, u"编辑框5");
  // Focus and end(false) put the cursor after "1" with nothing selected, so the keys add to the
  // text.
  passes->setFocus();
  passes->end(false);
  type_keys(passes, keys);
  QCOMPARE(passes->text(), expected);
}

void WindowTest::pass_box_paste_is_unfiltered() {
  auto& window = open_window();
  control<kestrin::TabControl>(window, u"选择夹1")->set_current_index(1);
  auto* passes = control<QLineEdit>(window, u"编辑框5");
  passes->setFocus();
  QGuiApplication::clipboard()->setText(QStringLiteral("abc.2"));
  QTest::keyClick(passes, Qt::Key_A, Qt::ControlModifier);  // select all
  QTest::keyClick(passes, Qt::Key_V, Qt::ControlModifier);  // paste
  // A paste does not go through the key filter, so the box takes the clipboard text as it is.
  QCOMPARE(passes->text(), QStringLiteral("abc.2"));
  // The pass count read from it is then 0.
  QCOMPARE(kestrin::text_to_int(kestrin::read_box(passes)), 0);

  // Copying passes too.
  QTest::keyClick(passes, Qt::Key_A, Qt::ControlModifier);
  // The clipboard is cleared first, so the next check shows that Ctrl+C really put the text there.
  QGuiApplication::clipboard()->clear();
  QTest::keyClick(passes, Qt::Key_C, Qt::ControlModifier);
  QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("abc.2"));
}

void WindowTest::article_box_lines_wrap_and_scroll() {
  auto& window = open_window();
  control<kestrin::TabControl>(window, u"选择夹1")->set_current_index(1);
  auto* article = control<QPlainTextEdit>(window, u"编辑框2");

  // Three hundred characters with no break form one paragraph. Wrapping at the widget's width
  // gives it several layout lines and no horizontal scroll range.
  article->setPlainText(QString(300, u'文'));
  QVERIFY(article->document()->firstBlock().layout()->lineCount() > 1);  // wrapped, one paragraph
  QCOMPARE(article->horizontalScrollBar()->maximum(), 0);

  QStringList lines;
  // A hundred short lines are taller than the box's 408 pixels, so the vertical scroll bar gets a
  // range.
  for (int i = 0; i < 100; ++i) lines << QString::number(i);
  article->setPlainText(lines.join(u'\n'));
  QVERIFY(article->verticalScrollBar()->maximum() > 0);
}

void WindowTest::text_boundary_data() {
  QTest::addColumn<QString>("shown");
  QTest::addColumn<QByteArray>("gbk");
  QTest::addColumn<QString>("shown_again");

  // Each row gives the text a box shows, the GBK bytes it becomes, and what a box shows when given
  // those bytes back.
  QTest::newRow("empty") << QString() << QByteArray() << QString();
  QTest::newRow("Chinese") << QStringLiteral("中文") << QByteArray("\xD6\xD0\xCE\xC4") << QStringLiteral("中文");
  // A lone \n and a \r\n both become one CR LF. On the way back CR LF becomes \n, so "a\r\nb"
  // returns as "a\nb".
  QTest::newRow("line break becomes CR LF") << QStringLiteral("a\nb") << QByteArray("a\r\nb") << QStringLiteral("a\nb");
  QTest::newRow("CR LF stays one") << QStringLiteral("a\r\nb") << QByteArray("a\r\nb") << QStringLiteral("a\nb");
  QTest::newRow("breaks at both ends") << QStringLiteral("\n中\n") << QByteArray("\r\n\xD6\xD0\r\n")
                                       << QStringLiteral("\n中\n");
  QTest::newRow("empty lines") << QStringLiteral("\n\n") << QByteArray("\r\n\r\n") << QStringLiteral("\n\n");
  // The emoji is one code point that GBK cannot encode. It becomes a single '?', which comes back
  // as '?'.
  QTest::newRow("outside GBK") << QStringLiteral("a😀b") << QByteArray("a?b") << QStringLiteral("a?b");
  // The explicit length of 3 keeps the NUL in the QString; the boundary then drops it from the
  // bytes.
  QTest::newRow("zero character dropped") << QString::fromUtf16(u"a\0b", 3) << QByteArray("ab") << QStringLiteral("ab");
  // The full-width digits and the ideographic space keep two-byte GBK codes of their own and are
  // not folded to ASCII: three characters, six bytes.
  QTest::newRow("full-width forms") << QStringLiteral("２　３") << QByteArray("\xA3\xB2\xA1\xA1\xA3\xB3")
                                    << QStringLiteral("２　３");
}

void WindowTest::text_boundary() {
  QFETCH(QString, shown);
  QFETCH(QByteArray, gbk);
  QFETCH(QString, shown_again);

  // Both directions run on the same Text, so each row shows what the boxes send and what they show
  // afterwards.
  const kestrin::Text text = kestrin::text_from_qstring(shown);
  QCOMPARE(bytes_of(text), gbk);
  QCOMPARE(kestrin::qstring_from_text(text), shown_again);
}

void WindowTest::boxes_round_trip_line_breaks() {
  auto& window = open_window();
  const kestrin::Text article("\xB5\xDA\xD2\xBB\xD0\xD0\r\n\r\nline 3\r\n");  // 第一行, an empty line, line 3
  // Each multi-line box gets the same GBK article through write_box and must return it byte for
  // byte.
  for (const char16_t* name : {u"编辑框2", u"编辑框3", u"编辑框4", u"编辑框1"}) {
    auto* box = control<QWidget>(window, name);
    kestrin::write_box(box, article);
    auto* plain = qobject_cast<QPlainTextEdit*>(box);
    QCOMPARE(plain ? plain->document()->blockCount() : qobject_cast<QTextEdit*>(box)->document()->blockCount(), 4);
    // Reading back gives the same bytes, so the final CR LF and the empty line between survive.
    QCOMPARE(bytes_of(kestrin::read_box(box)), bytes_of(article));
    // An empty Text clears the box, and reading it then gives no bytes at all.
    kestrin::write_box(box, kestrin::Text());
    QCOMPARE(bytes_of(kestrin::read_box(box)), QByteArray());
  }
  auto* passes = control<QLineEdit>(window, u"编辑框5");
  // write_box puts the full-width digit into the pass box unfiltered, and text_to_int still reads
  // it as 2.
  kestrin::write_box(passes, kestrin::Text("\xA3\xB2"));  // full-width 2
  QCOMPARE(passes->text(), QStringLiteral("２"));
  QCOMPARE(kestrin::text_to_int(kestrin::read_box(passes)), 2);
}

void WindowTest::picture_is_cut_off_at_its_box() {
  auto& window = open_window();
  control<kestrin::TabControl>(window, u"选择夹1")->set_current_index(2);
  auto* box = control<kestrin::PictureBox>(window, u"图片框1");
  QVERIFY(box != nullptr);
  // QTRY_VERIFY handles events until the decoded picture has been put into the box.
  QTRY_VERIFY(!box->picture().isNull());  // decoded beside the first paint, put in right after it
  const QImage picture = box->picture();
  QCOMPARE(picture.size(), QSize(700, 594));
  // The 700 by 594 picture is shown unscaled in a 704 by 326 box: rows below 326 are cut off, and
  // four columns on the right are left empty.
  QCOMPARE(box->size(), QSize(704, 326));

  // Converted to RGB32 so the pixel comparisons do not depend on the format the grab happens to
  // return.
  const QImage shot = box->grab().toImage().convertToFormat(QImage::Format_RGB32);
  QCOMPARE(shot.size(), QSize(704, 326));
  // The top 326 rows, unscaled from the corner...
  QCOMPARE(shot.copy(0, 0, 700, 326), picture.copy(0, 0, 700, 326).convertToFormat(QImage::Format_RGB32));
  // ...and the four columns beyond the picture show the background.
  const QRgb background = box->palette().color(QPalette::Window).rgb();
  // Every 25th row of the four-column strip is sampled: y = 0, 25, …, 325, which is 14 rows times
  // 4 columns.
  for (int y = 0; y < 326; y += 25) {
    for (int x = 700; x < 704; ++x) QCOMPARE(shot.pixel(x, y), background);
  }
}

void WindowTest::picture_asset_is_baseline_jfif_96_dpi() {
  const auto jpeg = kestrin::session::illustration_jpeg();
  const QByteArray bytes(reinterpret_cast<const char*>(jpeg.data()), static_cast<qsizetype>(jpeg.size()));
  // The fixed offsets follow the JFIF APP0 layout: two bytes of start marker, two of segment
  // marker, two of length, then the identifier at 6, the version at 11, and the units and
  // densities at 13.
  QVERIFY(bytes.startsWith("\xFF\xD8\xFF\xE0"));
  QCOMPARE(bytes.mid(6, 5), QByteArray("JFIF\0", 5));
  QCOMPARE(bytes.mid(11, 2), QByteArray("\x01\x01", 2));                  // version 1.01
  QCOMPARE(bytes.mid(13, 5), QByteArray("\x01\x00\x60\x00\x60", 5));      // dots per inch, 96 x 96
  const qsizetype frame = bytes.indexOf("\xFF\xC0");                        // baseline frame
  QVERIFY(frame > 0);
  QVERIFY(!bytes.contains("\xFF\xC2"));                                     // not progressive
  // Five bytes past the frame marker skip the marker, the segment length and the sample precision,
  // reaching height and then width, each two bytes, most significant first.
  QCOMPARE(bytes.mid(frame + 5, 4), QByteArray("\x02\x52\x02\xBC", 4));     // 594 rows, 700 columns
  // The decoder must agree with the header's size.
  QCOMPARE(kestrin::decode_jpeg(jpeg).size(), QSize(700, 594));
}

void WindowTest::picture_decodes_into_rgb32_or_null() {
  const auto jpeg = kestrin::session::illustration_jpeg();
  const QImage picture = kestrin::decode_jpeg(jpeg);
  QCOMPARE(picture.format(), QImage::Format_RGB32);
  QCOMPARE(picture.size(), QSize(700, 594));
  // The picture's blue title bar across the top and its light grey page below: a wrong
  // channel order or a picture upside down fails here.
  const struct {
    int x, y;
    QColor expected;
  } samples[] = {
      {4, 4, QColor(45, 95, 170)},
      {695, 4, QColor(45, 95, 170)},
      {4, 40, QColor(242, 244, 247)},
      {696, 590, QColor(242, 244, 247)},
  };
  for (const auto& s : samples) {
    const QColor got = picture.pixelColor(s.x, s.y);
    // Each channel may be off by up to 12, which absorbs small differences in lossy decoding
    // without missing a swapped channel or a flipped image.
    QVERIFY2(std::abs(got.red() - s.expected.red()) <= 12 && std::abs(got.green() - s.expected.green()) <= 12 &&
                 std::abs(got.blue() - s.expected.blue()) <= 12,
             qPrintable(QStringLiteral("pixel %1,%2 is %3").arg(s.x).arg(s.y).arg(got.name())));
  }
  // No picture is a null QImage, a picture cut in half included.
  const std::string_view text = "GIF89a and so on";
  // Bytes that are not a JPEG give a null image, not an exception or a partial picture.
  QVERIFY(kestrin::decode_jpeg(std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size())).isNull());
  // Only the first half of a real JPEG also gives null, never a picture with its lower part
  // missing.
  QVERIFY(kestrin::decode_jpeg(jpeg.first(jpeg.size() / 2)).isNull());
}

// Qt's own texts in the standard dialogs and boxes are Chinese (the test programs install the
// translations as the program does), and the question box of the batch says 是 and 否.
// The remembered choices in QSettings' file: kept across stores; a damaged file gives the
// defaults and is written anew; a store that cannot be written keeps nothing and fails nothing.
void WindowTest::settings_store_survives_damage() {
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("KestrinSEO.conf"));
  {
    // Each store lives in its own block, so the second store reads the file only after the first
    // one is gone.
    kestrin::QtSettingsStore store(file);
    QVERIFY(!store.read("passes").has_value());
    QVERIFY(store.write("passes", "12"));
    QVERIFY(store.write("save_folder", "/输出"));
  }
  {
    const kestrin::QtSettingsStore store(file);
    QCOMPARE(store.read("passes").value_or(""), std::string("12"));
    QCOMPARE(store.read("save_folder").value_or(""), std::string("/输出"));
  }
  // Each damaged content is written over the file. The first literal carries an explicit length
  // because it holds NUL bytes.
  for (const QByteArray& damage : {QByteArray("[General\npasses=\"\x01\xff\n\x00\x00garbage", 26),
                                   QByteArray("passes=@Variant(\0\0\0\x7f\0\0)\nsave_folder=relative\n")}) {
    QFile broken(file);
    QVERIFY(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
    broken.write(damage);
    broken.close();
    kestrin::QtSettingsStore store(file);
    // read_choices goes through the store and turns the damaged values into empty defaults instead
    // of failing.
    const kestrin::session::RememberedChoices choices = kestrin::session::read_choices(store);
    QCOMPARE(choices.passes, std::string());
    QVERIFY(choices.save_folder.empty());
    // After the damage the store writes again, and a fresh store reads the new value back.
    QVERIFY(store.write("passes", "5"));
    const kestrin::QtSettingsStore again(file);
    QCOMPARE(again.read("passes").value_or(""), std::string("5"));
  }
  // A folder where the file should be: nothing read, nothing kept, no failure.
  const QString blocked = dir.filePath(QStringLiteral("blocked.conf"));
  // A folder at the file's path: a read finds nothing, and a write reports false without throwing.
  QVERIFY(QDir().mkpath(blocked));
  kestrin::QtSettingsStore store(blocked);
  QVERIFY(!store.read("passes").has_value());
  QVERIFY(!store.write("passes", "3"));
}

void WindowTest::standard_dialogs_speak_chinese() {
  QMessageBox box(QMessageBox::NoIcon, QStringLiteral("信息："), QStringLiteral("text"),
                  QMessageBox::Ok | QMessageBox::Cancel);
  QCOMPARE(box.button(QMessageBox::Ok)->text(), QStringLiteral("确定"));
  QCOMPARE(box.button(QMessageBox::Cancel)->text(), QStringLiteral("取消"));
  QFileDialog dialog(nullptr, QStringLiteral("请输入欲打开的文件："));
  // DontUseNativeDialog makes Qt build its own widgets, so lookInLabel and buttonBox exist to be
  // found by object name.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  const auto* look_in = dialog.findChild<QLabel*>(QStringLiteral("lookInLabel"));
  QVERIFY(look_in != nullptr);
  QVERIFY2(!look_in->text().contains(QStringLiteral("Look")), qPrintable(look_in->text()));
  const auto* buttons = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
  QVERIFY(buttons != nullptr && buttons->button(QDialogButtonBox::Cancel) != nullptr);
  QCOMPARE(buttons->button(QDialogButtonBox::Cancel)->text(), QStringLiteral("取消"));

  bool asked = false;
  // ask() blocks in the question's own event loop, so this zero timer fires while the box is up
  // and finds it as the active modal widget. If no box is found, asked stays false and the check
  // after ask() fails.
  QTimer::singleShot(0, [&asked] {
    auto* question = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (question == nullptr) return;
    asked = true;
    QStringList texts;
    for (QAbstractButton* button : question->buttons()) texts << button->text();
    // Sorted, so the comparison does not depend on the order of the buttons.
    texts.sort();
    QCOMPARE(texts, (QStringList{QStringLiteral("否"), QStringLiteral("是")}));
    // Wide enough for its whole title beside the frame's buttons.
    QVERIFY2(question->width() >= QFontMetrics(question->font()).horizontalAdvance(question->windowTitle()) + 150,
             qPrintable(QString::number(question->width())));
    // ask() returning false shows that the default button is 否.
    question->defaultButton()->click();  // 否
  });
  kestrin::QtBatchDialogs dialogs;
  QVERIFY(!dialogs.ask(QStringLiteral("信息："), QStringLiteral("继续吗？")));
  QVERIFY(asked);
}

void WindowTest::app_state_lifecycle() {
  kestrin::AppState state;
  kestrin::init_app_state(state);
  QVERIFY(state.import_files.empty());
  QVERIFY(state.save_directory.empty());
  state.import_files = {"/tmp/a.txt", "/tmp/b.txt"};
  state.save_directory = "/tmp/out";
  kestrin::release_app_state(state);
  QVERIFY(state.import_files.empty());
  // Release frees the vector's storage, not only its elements, so the capacity drops to zero.
  QCOMPARE(state.import_files.capacity(), std::size_t{0});
  QVERIFY(state.save_directory.empty());
  // Releasing an already released state leaves it empty and does not fail.
  kestrin::release_app_state(state);  // a second release changes nothing
  QVERIFY(state.import_files.empty());

  auto& window = open_window();
  // The window keeps a reference to the base's state object, not a copy of it.
  QCOMPARE(&window.app_state(), &this->state());
}

void WindowTest::site_button_opens_product_site() {
  auto& window = open_window();
  auto* tabs = control<kestrin::TabControl>(window, u"选择夹1");
  tabs->set_current_index(1);
  auto* article = control<QPlainTextEdit>(window, u"编辑框2");
  article->setPlainText(QStringLiteral("kept"));

  opened_.clear();
  // While the handler is set, every http address opened through QDesktopServices goes to
  // capture_url. It is unset right after the click, so nothing later reaches this object.
  QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "capture_url");
  QTest::mouseClick(control<QPushButton>(window, u"按钮5"), Qt::LeftButton);
  QDesktopServices::unsetUrlHandler(QStringLiteral("http"));

  QCOMPARE(opened_.size(), std::size_t{1});
  // Exactly one address, the site's root with a trailing slash. The page, the typed text and the
  // window all stay as they were.
  QCOMPARE(opened_.front(), QUrl(QStringLiteral("http://") + QString::fromStdString(site_host()) + u'/'));
  QCOMPARE(tabs->current_index(), 1);
  QCOMPARE(article->toPlainText(), QStringLiteral("kept"));
  QVERIFY(window.isVisible());
}

// 设置 and 历史记录 as a person uses them: a malformed proxy address is refused with its problem
// when the box is left, a good one is taken; the history page lists what the controller gives.
void WindowTest::settings_and_history_pages_reach_the_controller() {
  // With pre-answered dialogs, the refusal message is recorded in answers().messages instead of
  // showing a box.
  auto& window = open_window({.pre_answered_dialogs = true});
  auto* tabs = control<kestrin::TabControl>(window, u"选择夹1");
  tabs->set_current_index(4);
  auto* manual = control<QRadioButton>(window, u"单选框3");
  auto* address = control<QLineEdit>(window, u"编辑框6");
  QVERIFY(control<QRadioButton>(window, u"单选框1")->isChecked());
  QVERIFY(control<QCheckBox>(window, u"选择框1")->isChecked());
  QCOMPARE(control<QLineEdit>(window, u"编辑框7")->text(), QStringLiteral("1000"));
  // The address box is disabled until the manual proxy choice is clicked.
  QVERIFY(!address->isEnabled());
  QTest::mouseClick(manual, Qt::LeftButton);
  QVERIFY(address->isEnabled());
  address->setFocus();
  QTest::keyClicks(address, QStringLiteral("127.0.0.1:8080"));
  // An address without a scheme is refused on Return: one message starting with 代理地址有误：, and the
  // proxy stays on system.
  QTest::keyClick(address, Qt::Key_Return);
  QCOMPARE(answers().messages.size(), std::size_t{1});
  QVERIFY2(answers().messages[0].second.startsWith(QStringLiteral("代理地址有误：")), qPrintable(answers().messages[0].second));
  QCOMPARE(window.config().proxy.mode, kestrin::ProxyMode::system);
  address->setText(QStringLiteral("http://127.0.0.1:8080"));
  QTest::keyClick(address, Qt::Key_Return);
  QCOMPARE(window.config().proxy.mode, kestrin::ProxyMode::manual);
  QCOMPARE(window.config().proxy.address, std::string("http://127.0.0.1:8080"));

  tabs->set_current_index(5);  // no history store in the tests' window
  QCOMPARE(control<QLabel>(window, u"标签13")->text(), QStringLiteral("没有历史记录"));
  // The list has its five columns even with no history to fill it.
  QCOMPARE(control<QTableWidget>(window, u"历史列表")->columnCount(), 5);

  // The keyword list is taken as it is typed.
  tabs->set_current_index(4);
  auto* keywords = control<QPlainTextEdit>(window, u"编辑框9");
  keywords->setFocus();
  // type_keys is used because these characters are not ASCII; each one arrives as Key_unknown
  // carrying its text.
  type_keys(keywords, QStringLiteral("品牌"));
  QTest::keyClick(keywords, Qt::Key_Return);
  // The blanks around 北京大学 are trimmed: the list ends with two entries, one per line.
  type_keys(keywords, QStringLiteral(" 北京大学 "));
  QCOMPARE(window.config().keywords,
           (std::vector<kestrin::Utf8Text>{kestrin::Utf8Text("品牌"), kestrin::Utf8Text("北京大学")}));
}

// 查看改动 from 编辑框3's context menu: the boxes as they stand, the output's new characters on
// the mark colour, the local estimate; both sides scroll together.
void WindowTest::view_changes_marks_the_output_and_scrolls_together() {
  auto& window = open_window({.pre_answered_dialogs = true});
  control<kestrin::TabControl>(window, u"选择夹1")->set_current_index(1);
  QString article;
  QString output;
  for (int line = 0; line < 200; ++line) {
    article += QStringLiteral("第%1行：今天天气很好，我们一起去公园散步。\n").arg(line);
    output += line == 100 ? QStringLiteral("第100行：明日大雨，大家都留在家中读书。\n")
                          : QStringLiteral("第%1行：今天天气很好，我们一起去公园散步。\n").arg(line);
  }
  control<QPlainTextEdit>(window, u"编辑框2")->setPlainText(article);
  auto* output_box = control<QPlainTextEdit>(window, u"编辑框3");
  output_box->setPlainText(output);

  // The menu is the box's own, with 查看改动 after it; choosing it opens the view.
  QString entries;
  // The zero timer fires while the menu is open. It records each entry followed by '|', triggers
  // 查看改动, then closes the menu.
  QTimer::singleShot(0, [&entries] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (menu == nullptr) return;
    for (QAction* action : menu->actions()) {
      entries += action->text() + u'|';
      if (action->text() == QStringLiteral("查看改动")) action->trigger();
    }
    menu->close();
  });
  // Emitting the signal directly runs the box's menu handler, as a right click at (10, 10) would.
  emit output_box->customContextMenuRequested(QPoint(10, 10));
  // Ending with "|查看改动|" means the new entry is last, with the box's own entries before it.
  QVERIFY2(entries.endsWith(QStringLiteral("|查看改动|")), qPrintable(entries));
  QWidget* view = nullptr;
  // FindDirectChildrenOnly, because the view is a direct child of the window.
  QTRY_VERIFY((view = window.findChild<QWidget*>(QStringLiteral("查看改动"), Qt::FindDirectChildrenOnly)) != nullptr);
  QVERIFY(view->isVisible());
  QCOMPARE(view->windowTitle(), QStringLiteral("查看改动"));
  auto* left = control<QPlainTextEdit>(*view, u"对比原文");
  auto* right = control<QPlainTextEdit>(*view, u"对比结果");
  QVERIFY(left->isReadOnly() && right->isReadOnly());
  QCOMPARE(left->toPlainText(), article);
  QCOMPARE(right->toPlainText(), output);
  QCOMPARE(control<QLabel>(*view, u"本地估算")->text(), QStringLiteral("本地估算原创度：0%"));

  // Line 100's new words are marked; the lines around them are not.
  const QColor mark(255, 220, 130);
  // The +1 is needed because the format read is that of the character before the cursor.
  const auto background_at = [right](int position) {
    QTextCursor cursor(right->document());
    cursor.setPosition(position + 1);  // the format of the character before the cursor
    return cursor.charFormat().background().color();
  };
  const int changed = static_cast<int>(output.indexOf(QStringLiteral("明日大雨")));
  QCOMPARE(background_at(changed), mark);
  QVERIFY(background_at(changed - 40) != mark);
  QVERIFY(background_at(changed + 40) != mark);

  // Scrolled to the end on one side, the other follows; half way too.
  view->resize(900, 600);
  // Processing events lets the resize lay out both sides, so the scroll bar maxima are current
  // before they are read.
  QApplication::processEvents();
  QScrollBar* left_bar = left->verticalScrollBar();
  QScrollBar* right_bar = right->verticalScrollBar();
  QVERIFY(left_bar->maximum() > 0 && right_bar->maximum() > 0);
  // The sides follow each other by proportion: the end on the right moves the left to its end, and
  // the middle on the left moves the right to within one step of its middle.
  right_bar->setValue(right_bar->maximum());
  QCOMPARE(left_bar->value(), left_bar->maximum());
  left_bar->setValue(left_bar->maximum() / 2);
  QVERIFY(std::abs(right_bar->value() - right_bar->maximum() / 2) <= 1);

  // An empty 编辑框3 is said, not shown.
  view->close();
  // With 编辑框3 empty, show_output_changes only leaves a message, and the closed view stays hidden.
  output_box->clear();
  window.controller().show_output_changes();
  QCOMPARE(answers().messages.back().second, QStringLiteral("处理后的原创文章为空，没有可对比的改动"));
  QVERIFY(!view->isVisible());
}

// The first paint shows 软件首页 and the whole tab bar; the other pages' controls come right
// after it, the remembered choices with them, and a page chosen before then shows them.
void WindowTest::pages_are_made_right_after_the_first_paint() {
  // The window is built directly, not through open_window, with in-memory settings holding a pass
  // count of 7. The window is declared last, so it goes before the state and settings it uses.
  kestrin::AppState state;
  kestrin::init_app_state(state);
  kestrin::session::MemorySettings settings;
  QVERIFY(settings.write(kestrin::session::kPassesKey, "7"));
  kestrin::MainWindow window(state, kestrin::ui_test::loopback_config({}, {}), {}, nullptr, &settings);
  auto* tabs = control<kestrin::TabControl>(window, u"选择夹1");
  QCOMPARE(tabs->tab_bar()->count(), 6);
  // Before the first paint, only the tab bar exists; 编辑框2 is not made yet.
  QVERIFY(window.findChild<QPlainTextEdit*>(QStringLiteral("编辑框2")) == nullptr);
  // Page 1 is chosen before its controls exist. Once they are made after the first paint, they
  // must show on it.
  tabs->set_current_index(1);
  window.show();
  QTRY_VERIFY(window.findChild<QPlainTextEdit*>(QStringLiteral("编辑框2")) != nullptr);
  QTRY_VERIFY(control<QPlainTextEdit>(window, u"编辑框2")->isVisible());
  // The remembered pass count fills 编辑框5 when the page is made.
  QCOMPARE(control<QLineEdit>(window, u"编辑框5")->text(), QStringLiteral("7"));
  QVERIFY(control<QPushButton>(window, u"按钮12") != nullptr);
}

void WindowTest::input_is_refused_while_a_run_goes_on() {
  auto held = std::make_shared<HeldRun>();
  auto& window = open_window({.rewriter = held->rewriter()});
  auto* tabs = control<kestrin::TabControl>(window, u"选择夹1");
  tabs->set_current_index(1);
  auto* article = control<QPlainTextEdit>(window, u"编辑框2");
  auto* output = control<QPlainTextEdit>(window, u"编辑框3");
  auto* check = control<QPlainTextEdit>(window, u"编辑框4");
  auto* passes = control<QLineEdit>(window, u"编辑框5");
  auto* start = control<QPushButton>(window, u"按钮1");
  article->setPlainText(QStringLiteral("文章\n第二行"));
  output->setPlainText(QStringLiteral("old output"));
  check->setPlainText(QStringLiteral("old check"));
  // The leading blank is kept on purpose: the rewriter still receives 2 passes.
  passes->setText(QStringLiteral(" 2"));

  // A failing check must not leave the worker waiting: the window joins it when it goes.
  const std::unique_ptr<HeldRun, void (*)(HeldRun*)> let_go(held.get(), [](HeldRun* run) { run->release(); });
  // Kept in a shared_ptr that both lambdas hold, so the record lives as long as the connections;
  // it lists each box's text changes in order.
  auto writes = std::make_shared<QStringList>();
  connect(output, &QPlainTextEdit::textChanged, this, [writes] { *writes << QStringLiteral("编辑框3"); });
  connect(check, &QPlainTextEdit::textChanged, this, [writes] { *writes << QStringLiteral("编辑框4"); });
  QSignalSpy finished(&window, &kestrin::MainWindow::rewrite_finished);

  QTest::mouseClick(start, Qt::LeftButton);
  QVERIFY(window.rewrite_running());
  // QTRY is needed because the rewriter is called on the worker thread after the click has already
  // returned.
  QTRY_COMPARE(held->call_count(), 1);
  {
    // Locked because the worker may still touch these fields.
    std::lock_guard lock(held->mutex);
    // The article arrives as GBK with the box's line break as CR LF.
    QCOMPARE(bytes_of(held->article), QByteArray("\xCE\xC4\xD5\xC2\r\n\xB5\xDA\xB6\xFE\xD0\xD0"));
    QCOMPARE(held->passes, 2);
  }
  // Both result boxes are emptied at once (the check box then names the passes of a run on
  // the service; this rewriter shows none).
  QCOMPARE(output->toPlainText(), QString());
  QCOMPARE(check->toPlainText(), QString());
  QVERIFY(QApplication::overrideCursor() != nullptr);
  QCOMPARE(QApplication::overrideCursor()->shape(), Qt::BusyCursor);
  // 按钮1 stays usable, as the stop button.
  QCOMPARE(start->text(), QStringLiteral("停止"));
  QVERIFY(start->isEnabled());

  // Keys, clicks, the pass box and a second start are all refused...
  article->setFocus();
  // Typing, Return and a tab click are all refused while the run goes on.
  QTest::keyClicks(article, "typed");
  QTest::keyClick(article, Qt::Key_Return);
  QTest::keyClicks(passes, "9");
  QTest::mouseClick(tabs->tab_bar(), Qt::LeftButton, {}, tabs->tab_bar()->tabRect(2).center());
  // A direct start_rewrite is refused as well: call_count stays 1 and nothing finishes.
  window.start_rewrite();
  // The short wait lets any queued events take effect before the checks that nothing changed.
  QTest::qWait(50);
  QCOMPARE(article->toPlainText(), QStringLiteral("文章\n第二行"));
  QCOMPARE(passes->text(), QStringLiteral(" 2"));
  QCOMPARE(tabs->current_index(), 1);
  QVERIFY(window.isVisible());
  QCOMPARE(held->call_count(), 1);
  QCOMPARE(finished.count(), 0);

  // ...while the window goes on painting.
  PaintCounter counter;
  // update() queues a paint; counting one shows the event loop still runs during the run.
  window.installEventFilter(&counter);
  window.update();
  QTRY_VERIFY(counter.paints > 0);
  window.removeEventFilter(&counter);

  held->release();
  QTRY_COMPARE(finished.count(), 1);
  QVERIFY(!window.rewrite_running());
  QCOMPARE(output->toPlainText(), QStringLiteral("输出\nout"));
  QCOMPARE(check->toPlainText(), QStringLiteral("ck 99"));
  // Both boxes were cleared at the start, 编辑框3 then 编辑框4. The result then writes 编辑框4 before 编辑框3.
  QCOMPARE(*writes, QStringList({QStringLiteral("编辑框3"), QStringLiteral("编辑框4"), QStringLiteral("编辑框4"),
                                  QStringLiteral("编辑框3")}));
  // The busy cursor is gone, and 按钮1 reads 开始生成 again.
  QVERIFY(QApplication::overrideCursor() == nullptr);
  QCOMPARE(start->text(), QStringLiteral("开始生成"));

  // Input is taken again afterwards.
  article->setFocus();
  QTest::keyClicks(article, "!");
  // The "!" lands at the start, where the cursor stayed, so none of the earlier typing got in.
  QCOMPARE(article->toPlainText(), QStringLiteral("!文章\n第二行"));
  QTest::mouseClick(tabs->tab_bar(), Qt::LeftButton, {}, tabs->tab_bar()->tabRect(2).center());
  QCOMPARE(tabs->current_index(), 2);
}

// A folder without the module: the pane's place holds one line naming the file looked for.
// The start-up probe for the fully made window reports only when asked, only after the
// window's parts are made, and only once the window accepts input.
namespace {
// Counts reports across the test's steps. The test resets it at its start.
int fully_made_reports = 0;
}  // namespace

void WindowTest::fully_made_probe_waits_for_the_parts_and_for_input() {
  // The guard unsets the variable on every way out, failed checks included, so later windows see
  // no probe request.
  const auto restore = qScopeGuard([] { qunsetenv("KESTRIN_STARTUP_PROBE"); });
  const kestrin::FullyMadeProbe::Report count = [] { ++fully_made_reports; };
  fully_made_reports = 0;

  QWidget bare;
  bare.show();
  // Values other than "fully-made", the empty one included, make no report.
  for (const char* other : {"", "1", "first-paint"}) {
    qputenv("KESTRIN_STARTUP_PROBE", other);
    kestrin::FullyMadeProbe::parts_made_if_asked(bare, count);
  }
  QTest::qWait(50);
  QCOMPARE(fully_made_reports, 0);
  qputenv("KESTRIN_STARTUP_PROBE", "fully-made");
  // While an InputGate exists, the report is held back: 100 ms pass with none, and it comes once
  // the gate is reset.
  auto gate = std::make_unique<kestrin::InputGate>();
  kestrin::FullyMadeProbe::parts_made_if_asked(bare, count);
  QTest::qWait(100);
  QCOMPARE(fully_made_reports, 0);
  gate.reset();
  QTRY_COMPARE(fully_made_reports, 1);
  // A further wait shows the report came exactly once.
  QTest::qWait(50);
  QCOMPARE(fully_made_reports, 1);  // once

  // The main window: once its picture is decoded and both panes exist.
  auto& window = open_window({.show = false});
  // The window is opened hidden so the probe is attached before the first paint. Its second report
  // needs the decoded picture and both panes, within the 30 s bound.
  kestrin::FullyMadeProbe::attach_if_asked(window, &kestrin::MainWindow::browser_panes_created, count);
  window.show();
  QTRY_COMPARE_WITH_TIMEOUT(fully_made_reports, 2, 30000);
  QVERIFY(!control<kestrin::PictureBox>(window, u"图片框1")->picture().isNull());
  QVERIFY(control<QWidget>(window, u"超文本浏览框1") != nullptr);
  QVERIFY(control<QWidget>(window, u"超文本浏览框2") != nullptr);
}

void WindowTest::missing_browser_module_leaves_a_line() {
  QTemporaryDir empty;
  QWidget page;
  // Neither search folder holds the module, so a QLabel under page takes the pane's place.
  QWidget* pane = kestrin::create_browser_pane(&page, QStringLiteral("http://127.0.0.1:9/gg/index.html"),
                                               {empty.path(), empty.path() + QStringLiteral("/../lib/kestrinseo")});
  auto* line = qobject_cast<QLabel*>(pane);
  QVERIFY(line != nullptr);
  QCOMPARE(line->parentWidget(), &page);
  QCOMPARE(line->text(), QStringLiteral("浏览组件未找到：libkestrin_browser_pane.so"));
  // No QWebEngineView is made anywhere under the page.
  QVERIFY(page.findChild<QWebEngineView*>() == nullptr);
}

// The program itself, started with one bad host setting: it names the setting on standard
// error and ends with status 2 without a window (the offscreen platform shows no box).
void WindowTest::malformed_host_setting_ends_the_program_data() {
  // Each row sets one of the three host variables to a malformed value.
  QTest::addColumn<QString>("variable");
  QTest::addColumn<QString>("value");
  QTest::newRow("a path after the port") << "KESTRIN_PRIMARY_HOST" << "127.0.0.1:1/x";
  QTest::newRow("a space inside") << "KESTRIN_BATCH_HOST" << "batch host";
  QTest::newRow("a line feed inside") << "KESTRIN_PRIMARY_HOST" << "api\nevil";
  QTest::newRow("port 0") << "KESTRIN_BATCH_HOST" << "127.0.0.1:0";
  QTest::newRow("port past 65535") << "KESTRIN_SITE_HOST" << "127.0.0.1:65536";
  QTest::newRow("no host before the port") << "KESTRIN_SITE_HOST" << ":8080";
}

void WindowTest::malformed_host_setting_ends_the_program() {
  QFETCH(QString, variable);
  QFETCH(QString, value);
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // All three variables are removed from the inherited environment first, so only the row's value
  // is in play.
  for (const char* name : {"KESTRIN_PRIMARY_HOST", "KESTRIN_BATCH_HOST", "KESTRIN_SITE_HOST"}) {
    environment.remove(QString::fromLatin1(name));
  }
  environment.insert(variable, value);
  // The offscreen platform lets the program start without a display.
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  QProcess program;
  program.setProcessEnvironment(environment);
  // KESTRIN_APP_PATH is a macro expanding to the program's path as a string literal, as
  // QStringLiteral requires.
  program.start(QStringLiteral(KESTRIN_APP_PATH), {});
  QVERIFY2(program.waitForStarted(), qPrintable(program.errorString()));
  // The wait is bounded at 60 s. A program still running is killed before the check fails, so no
  // process is left behind.
  const bool ended = program.waitForFinished(60000);
  if (!ended) program.kill();
  QVERIFY2(ended, "the program did not end");
  // NormalExit together with code 2 tells a deliberate end apart from a crash.
  QCOMPARE(program.exitStatus(), QProcess::NormalExit);
  QCOMPARE(program.exitCode(), 2);
  const QString said = QString::fromUtf8(program.readAllStandardError());
  // Standard error must name the variable followed by '=' and mention "host".
  QVERIFY2(said.contains(variable + QStringLiteral("=")), qPrintable(said));
  QVERIFY2(said.contains(QStringLiteral("host")), qPrintable(said));
}

// Expands to the main that prepares the process and runs WindowTest.
KESTRIN_GUI_TEST_MAIN(WindowTest)

#include "window_test.moc"
