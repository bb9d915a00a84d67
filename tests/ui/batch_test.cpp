// The Qt window's part of the batch: 按钮2, 按钮4 and 按钮3 with pre-answered dialogs and a
// whole batch against the stand-in batch service, the settings of the real dialogs and of the
// message box, and closing the window while jobs are in flight. What each button does to the
// state, and the message of a missing save folder, are the window controller's, tested in
// tests/session/window_controller_test.cpp.
// The 批量处理进度 window: rows that end in the right state with their reasons, 重试失败,
// 关闭 and a second press, 打开保存目录, and 停止 during a stalled batch (with a single run
// going on, which leaves that window usable).
#include <QApplication>
#include <QByteArray>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QSignalSpy>
#include <QStringList>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gui_test_base.h"
#include "rewrite/batch.h"
#include "support/files.h"
#include "support/stand_in/stand_in.h"
#include "session/app_state.h"
#include "ui/main_window.h"
#include "ui/tab_control.h"

using kestrin::ui_test::control;
namespace fs = std::filesystem;
namespace support = kestrin::test_support;

namespace {

using kestrin::ui_test::Answers;
using kestrin::ui_test::FileList;
using kestrin::ui_test::PreAnswered;

constexpr int kRunTimeoutMs = 60000;

fs::path path_of(const QString& name) { return fs::path(name.toStdString()); }

using support::read_bytes;
using support::write_bytes;

// Readable forms for failure messages.
QString describe(const FileList& paths) {
  QStringList names;
  for (const auto& path : paths) names << QString::fromStdString(path.native());
  return "[" + names.join(", ") + "]";
}
QString describe(const std::map<std::string, std::string>& files) {
  QStringList entries;
  for (const auto& [name, content] : files) {
    entries << QString::fromStdString(name) + "=" + QString::fromLatin1(QByteArray::fromStdString(content).toHex());
  }
  return "{" + entries.join(", ") + "}";
}

// QCOMPARE for the values above.
#define COMPARE_VALUES(actual, expected)                                                          \
  QVERIFY2((actual) == (expected),                                                                \
           qPrintable(QStringLiteral("got ") + describe(actual) + QStringLiteral(", wanted ") + \
                      describe(expected)))

// Every file under `folder` with its content.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    files[entry.path().filename().native()] = read_bytes(entry.path()).value_or("<unreadable>");
  }
  return files;
}

// The 批量处理进度 window of the main window, nullptr before the first batch.
QWidget* progress_window(const QWidget& window) { return window.findChild<QWidget*>(QStringLiteral("批量处理进度")); }

// One row of the progress window's table.
struct Row {
  QString name, state, reason;
};
std::vector<Row> rows_of(const QWidget& progress) {
  const auto* table = control<QTableWidget>(progress, u"文件列表");
  std::vector<Row> rows;
  for (int row = 0; row < table->rowCount(); ++row) {
    rows.push_back({table->item(row, 0)->text(), table->item(row, 1)->text(), table->item(row, 2)->text()});
  }
  return rows;
}
// True when every row shows `state`.
bool all_rows(const QWidget& progress, const QString& state) {
  const auto rows = rows_of(progress);
  return std::all_of(rows.begin(), rows.end(), [&state](const Row& row) { return row.state == state; });
}
QString summary_of(const QWidget& progress) { return control<QLabel>(progress, u"汇总")->text(); }
void click_in(const QWidget& progress, const char16_t* name) {
  QTest::mouseClick(control<QPushButton>(progress, name), Qt::LeftButton);
}

// An input and an output folder inside a temporary folder of the test's own, removed with it.
struct TestFolders {
  TestFolders(const char* in_name, const char* out_name)
      : in(path_of(dir.path()) / in_name), out(path_of(dir.path()) / out_name) {
    fs::create_directories(in);
    fs::create_directories(out);
  }
  QTemporaryDir dir;  // first: the folders below are made inside it
  const fs::path in;
  const fs::path out;
};

// `count` input files named 文件NN.txt in `folder`, each with its own content.
FileList make_inputs(const fs::path& folder, int count) {
  FileList files;
  for (int i = 0; i < count; ++i) {
    const std::string number = (i < 10 ? "0" : "") + std::to_string(i);
    files.push_back(folder / ("文件" + number + ".txt"));
    write_bytes(files.back(), "第" + number + "篇文章。\r\n内容 " + number);
  }
  return files;
}

// Runs `act` on the next modal dialog of type Dialog once it is open; a dialog that never
// opens is given up after a while, and one that `act` left open is then closed, so that a
// failing test cannot hang in it.
template <typename Dialog>
void answer_next_dialog(std::function<void(Dialog*)> act) {
  auto* timer = new QTimer(qApp);
  auto elapsed = std::make_shared<QElapsedTimer>();
  elapsed->start();
  QObject::connect(timer, &QTimer::timeout, [timer, elapsed, act = std::move(act)] {
    if (auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget())) {
      timer->stop();
      timer->deleteLater();
      act(dialog);
      if (dialog->isVisible()) dialog->reject();
    } else if (elapsed->elapsed() > 20000) {
      timer->stop();
      timer->deleteLater();
    }
  });
  timer->start(20);
}

// The child mode of this program (see closing_with_jobs_in_flight_ends_the_process): the
// program's own start and way out around a window that imports every file of argv[2],
// chooses argv[3] and starts the batch on the services at argv[4], says "started", and
// closes when "close" arrives on standard input. Ends with 0 through the batch exit; 3 when
// that returned.
int run_exit_child(int argc, char** argv) {
  QApplication app(argc, argv);
  kestrin::AppState state;
  kestrin::init_app_state(state);
  Answers answers;
  FileList files;
  for (const auto& entry : fs::directory_iterator(argv[2])) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  answers.files.emplace_back(files);
  answers.folders.emplace_back(fs::path(argv[3]));

  kestrin::MainWindow window(state, kestrin::ui_test::loopback_config({}, argv[4]));
  window.set_batch_dialogs(std::make_unique<PreAnswered>(answers));
  window.show();
  QTimer::singleShot(0, &window, [&window] {
    window.build_pages();
    control<kestrin::TabControl>(window, u"选择夹1")->set_current_index(1);
    for (const char16_t* name : {u"按钮2", u"按钮4", u"按钮3"}) {
      QTest::mouseClick(control<QPushButton>(window, name), Qt::LeftButton);
    }
    std::fputs("started\n", stdout);
    std::fflush(stdout);
  });
  QSocketNotifier input(0, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, &window, [&window, &input] {
    char line[64] = {};
    if (std::fgets(line, sizeof line, stdin) == nullptr || std::string_view(line).starts_with("close")) {
      input.setEnabled(false);
      window.close();
    }
  });

  const int status = QApplication::exec();
  const bool joined = window.controller().shut_down();
  kestrin::release_app_state(state);
  if (!joined) kestrin::session::end_process_now(status);
  return status;
}

}  // namespace

class BatchTest : public kestrin::ui_test::GuiTestBase {
  Q_OBJECT

 public:
  BatchTest() : GuiTestBase({.site = true, .stand_in = true}) {}

 private slots:
  void start_writes_every_file_into_the_folder();
  void real_dialogs_have_their_settings();
  void progress_rows_end_right_and_retry_completes_them();
  void stop_during_a_stalled_batch_writes_nothing();
  void closing_with_jobs_in_flight_ends_the_process();

 public slots:
  void capture_url(const QUrl& url) { opened_.push_back(url); }

 private:
  // The main window on its page 原创生成 with, unless asked for the real ones, pre-answered
  // dialogs.
  kestrin::MainWindow& open_on_batch_page(bool real_dialogs = false) {
    return open_window({.page = 1, .pre_answered_dialogs = !real_dialogs});
  }

  std::vector<QUrl> opened_;
};

// The click returns with the jobs handed over; each file's result lands in the folder under
// the file's own name, and each upload carried that name in GBK and the file's bytes.
void BatchTest::start_writes_every_file_into_the_folder() {
  QVERIFY(stand_in().reset());
  const TestFolders folders("输入", "输出");
  const fs::path& in = folders.in;
  const fs::path& out = folders.out;
  // 乗 is 0x81 0x5C in GBK: its second byte is a backslash.
  const std::map<std::string, std::string> inputs = {{"原创文章.txt", "第一段。\r\n第二段。"},
                                                     {"乗 notes.txt", "plain ASCII text"}};
  FileList files;
  for (const auto& [name, content] : inputs) {
    write_bytes(in / name, content);
    files.push_back(in / name);
  }

  open_on_batch_page();
  answers().files.emplace_back(files);
  answers().folders.emplace_back(out);
  click(u"按钮2");
  click(u"按钮4");
  click(u"按钮3");
  COMPARE_VALUES(state().import_files, files);
  QCOMPARE(state().save_directory, out);
  QVERIFY(answers().messages.empty());

  QTRY_VERIFY_WITH_TIMEOUT(window().batch_jobs() == 0 && snapshot(out).size() == inputs.size(),
                           kRunTimeoutMs);
  std::map<std::string, std::string> expected;
  for (const auto& [name, content] : inputs) {
    expected[name] = std::string(support::kBatchMarkGbk) + support::gbk(content);
  }
  COMPARE_VALUES(snapshot(out), expected);
  COMPARE_VALUES(snapshot(in), inputs);

  std::map<std::string, std::string> uploaded;  // GBK name, content
  for (const auto& request : stand_in().requests()) {
    QCOMPARE(request.num, std::string("1"));
    uploaded[request.file_name] = request.content;
  }
  std::map<std::string, std::string> sent;
  for (const auto& [name, content] : inputs) sent[support::gbk(name)] = content;
  COMPARE_VALUES(uploaded, sent);
  QCOMPARE(stand_in().stats()->batch_requests, static_cast<long long>(inputs.size()));
}

// The real dialogs behind the buttons, opened non-natively: their titles, modes and folders,
// and the paths they give back, Chinese names included.
void BatchTest::real_dialogs_have_their_settings() {
  QTemporaryDir dir;
  const QString root = dir.path();
  const fs::path root_path = path_of(root);
  write_bytes(root_path / "甲.txt", "a");
  write_bytes(root_path / "乙 b.txt", "b");
  fs::create_directories(root_path / "输出");
  open_on_batch_page(true);

  struct Seen {
    QString title;
    QString folder;
    QFileDialog::FileMode mode = QFileDialog::AnyFile;
    QFileDialog::AcceptMode accept = QFileDialog::AcceptSave;
    QStringList filters;
    bool dirs_only = false;
    bool modal = false;
  };
  auto look = [](QFileDialog* dialog, Seen& seen) {
    seen = {dialog->windowTitle(),
            dialog->directory().absolutePath(),
            dialog->fileMode(),
            dialog->acceptMode(),
            dialog->nameFilters(),
            dialog->testOption(QFileDialog::ShowDirsOnly),
            dialog->isModal()};
  };
  auto type_names = [root](QFileDialog* dialog, const QString& names) {
    dialog->setDirectory(root);
    dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(names);
    static_cast<QDialog*>(dialog)->accept();  // the dialog checks the typed names
  };

  // 按钮2: two files typed into the name box, then OK.
  Seen files;
  answer_next_dialog<QFileDialog>([&](QFileDialog* dialog) {
    look(dialog, files);
    type_names(dialog, QStringLiteral("\"甲.txt\" \"乙 b.txt\""));
  });
  click(u"按钮2");
  QCOMPARE(files.title, QStringLiteral("请输入欲打开的文件："));
  // The first import opens in the documents folder (the home folder where there is none).
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  QCOMPARE(files.folder, QDir(QDir(documents).exists() ? documents : QDir::homePath()).absolutePath());
  QCOMPARE(files.mode, QFileDialog::ExistingFiles);
  QCOMPARE(files.accept, QFileDialog::AcceptOpen);
  QVERIFY2(files.filters.size() <= 1 && (files.filters.isEmpty() || files.filters[0].contains("(*)")),
           qPrintable(files.filters.join(';')));
  QVERIFY(files.modal);
  FileList got = state().import_files;
  std::sort(got.begin(), got.end());
  COMPARE_VALUES(got, (FileList{root_path / "乙 b.txt", root_path / "甲.txt"}));

  // 按钮4: a folder name typed into the name box, then OK.
  Seen folder;
  answer_next_dialog<QFileDialog>([&](QFileDialog* dialog) {
    look(dialog, folder);
    type_names(dialog, QStringLiteral("输出"));
  });
  click(u"按钮4");
  QCOMPARE(folder.title, QStringLiteral("请选择路径"));
  QCOMPARE(folder.mode, QFileDialog::Directory);
  QVERIFY(folder.dirs_only);
  QVERIFY(folder.modal);
  QCOMPARE(state().save_directory, root_path / "输出");

  // Cancelling either dialog empties what it chose.
  answer_next_dialog<QFileDialog>([](QFileDialog* dialog) { dialog->reject(); });
  click(u"按钮2");
  QVERIFY(state().import_files.empty());
  answer_next_dialog<QFileDialog>([](QFileDialog* dialog) { dialog->reject(); });
  click(u"按钮4");
  QVERIFY(state().save_directory.empty());

  // 按钮3 with no folder: the message box, closed with its one button.
  struct Box {
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::Information;
    QMessageBox::StandardButtons buttons;
    Qt::WindowModality modality = Qt::NonModal;
    bool owned = true;
  } box;
  answer_next_dialog<QMessageBox>([&box](QMessageBox* shown) {
    box = {shown->windowTitle(), shown->text(), shown->icon(), shown->standardButtons(), shown->windowModality(),
           shown->parentWidget() != nullptr};
    QTest::mouseClick(shown->button(QMessageBox::Ok), Qt::LeftButton);
  });
  click(u"按钮3");
  QCOMPARE(box.title, QStringLiteral("信息："));
  QCOMPARE(box.text, QStringLiteral("保存目录不能为空"));
  QCOMPARE(box.icon, QMessageBox::NoIcon);
  QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
  QCOMPARE(box.modality, Qt::ApplicationModal);
  QVERIFY(!box.owned);
}

// 50 files, three of them gone by the time their jobs run and every 7th upload answered with
// the service's own words instead of a result: each upload is tried up to three times, each row
// ends 完成 or 失败 with its own reason, and only the 完成 rows have an output. 重试失败, once
// the files are back and the fault is off, brings every row to 完成. 关闭 hides the window
// while the next press of 按钮3 shows it again with that batch's rows in place of these.
void BatchTest::progress_rows_end_right_and_retry_completes_them() {
  QVERIFY(stand_in().reset());
  QVERIFY(stand_in().configure({.fault = "quota", .fault_every = 7}));
  const TestFolders folders("输入", "输出");
  const fs::path& in = folders.in;
  const fs::path& out = folders.out;
  const FileList files = make_inputs(in, 50);
  const auto inputs = snapshot(in);
  const std::vector<std::string> gone = {"文件03.txt", "文件17.txt", "文件44.txt"};
  for (const auto& name : gone) fs::remove(in / name);

  open_on_batch_page();
  QVERIFY(progress_window(window()) == nullptr);  // nothing until a batch starts
  answers().files.emplace_back(files);
  answers().folders.emplace_back(out);
  click(u"按钮2");
  click(u"按钮4");
  click(u"按钮3");
  QWidget* progress = progress_window(window());
  QVERIFY(progress != nullptr);
  QVERIFY(progress->isVisible());
  QVERIFY(progress->isWindow() && progress->parentWidget() == &window() && !progress->isModal());
  QCOMPARE(progress->windowTitle(), QStringLiteral("批量处理进度"));
  QCOMPARE(rows_of(*progress).size(), std::size_t{50});
  auto* bar = control<QProgressBar>(*progress, u"进度条");
  QCOMPARE(bar->maximum(), 50);
  QTRY_COMPARE_WITH_TIMEOUT(bar->value(), 50, kRunTimeoutMs);
  QTRY_COMPARE_WITH_TIMEOUT(window().batch_jobs(), std::size_t{0}, kRunTimeoutMs);

  // Which files failed: those whose every upload got the fault (the stand-in's record names
  // each file); the others were retried into a result or never faulted.
  std::map<QString, std::pair<int, int>> tries;  // uploads, faulted uploads
  for (const auto& request : stand_in().requests()) {
    auto& [uploads, faulted] = tries[QString::fromStdString(support::utf8(request.file_name))];
    ++uploads;
    if (request.fault != "none") ++faulted;
  }
  QVERIFY(stand_in().stats()->batch_requests > 47);  // some faulted upload was retried
  int failed = 0;
  std::map<std::string, std::string> written;
  for (const Row& row : rows_of(*progress)) {
    const std::string name = row.name.toStdString();
    const bool missing = std::find(gone.begin(), gone.end(), name) != gone.end();
    const auto [uploads, faulted] = tries[row.name];
    if (missing || (uploads > 0 && faulted == uploads)) {
      ++failed;
      QCOMPARE(row.state, QStringLiteral("失败"));
      QCOMPARE(row.reason, missing ? QStringLiteral("无法读取文件") : QStringLiteral("服务没有返回结果：余额不足"));
      if (!missing) QCOMPARE(uploads, 3);
    } else {
      QCOMPARE(row.state, QStringLiteral("完成"));
      QCOMPARE(row.reason, QString());
      written[name] = std::string(support::kBatchMarkGbk) + support::gbk(inputs.at(name));
    }
  }
  COMPARE_VALUES(snapshot(out), written);
  QCOMPARE(summary_of(*progress), QStringLiteral("完成 %1 个，失败 %2 个").arg(50 - failed).arg(failed));
  QVERIFY(!control<QPushButton>(*progress, u"停止")->isEnabled());
  QVERIFY(control<QPushButton>(*progress, u"重试失败")->isEnabled());

  // The files come back and the fault goes: 重试失败 queues the failed rows' files again.
  for (const auto& name : gone) write_bytes(in / name, inputs.at(name));
  QVERIFY(stand_in().reset());
  click_in(*progress, u"重试失败");
  QTRY_VERIFY_WITH_TIMEOUT(all_rows(*progress, QStringLiteral("完成")), kRunTimeoutMs);
  QCOMPARE(stand_in().stats()->batch_requests, static_cast<long long>(failed));
  QCOMPARE(summary_of(*progress), QStringLiteral("完成 50 个，失败 0 个"));
  QCOMPARE(snapshot(out).size(), std::size_t{50});
  QVERIFY(!control<QPushButton>(*progress, u"重试失败")->isEnabled());

  // 打开保存目录 opens the folder the rows were saved into.
  opened_.clear();
  QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "capture_url");
  click_in(*progress, u"打开保存目录");
  QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
  QCOMPARE(opened_.size(), std::size_t{1});
  QCOMPARE(path_of(opened_.front().toLocalFile()), out);

  // 关闭 hides it; the next 按钮3 shows it again, with that batch's 50 rows in place of these.
  click_in(*progress, u"关闭");
  QVERIFY(!progress->isVisible());
  QVERIFY(window().isVisible());
  click(u"按钮3");
  QVERIFY(progress->isVisible());
  QCOMPARE(progress_window(window()), progress);
  QCOMPARE(rows_of(*progress).size(), std::size_t{50});
  QCOMPARE(bar->maximum(), 50);
  QTRY_VERIFY_WITH_TIMEOUT(all_rows(*progress, QStringLiteral("完成")), kRunTimeoutMs);
  QCOMPARE(summary_of(*progress), QStringLiteral("完成 50 个，失败 0 个"));
  QVERIFY(answers().questions.empty());
  QVERIFY(answers().messages.empty());
}

// Every upload stalls halfway through its answer, with a single run stalled as well. 停止 in
// the 批量处理进度 window, which takes input during the run, ends every job as stopped, and
// the output folder is exactly as it was: no file half-written, the old one intact, no
// temporary left. The run is stopped afterwards with 按钮1.
void BatchTest::stop_during_a_stalled_batch_writes_nothing() {
  QVERIFY(stand_in().reset());
  QVERIFY(stand_in().configure({.fault = "drip", .drip_ms = 1000}));
  const TestFolders folders("in", "out");
  const fs::path& in = folders.in;
  const fs::path& out = folders.out;
  // More files than run at once, so that some wait for a slot.
  const FileList files = make_inputs(in, static_cast<int>(kestrin::kMaxBatchJobs) + 18);
  write_bytes(out / "文件00.txt", "an earlier result");
  const auto before = snapshot(out);

  open_on_batch_page();
  answers().files.emplace_back(files);
  answers().folders.emplace_back(out);
  click(u"按钮2");
  click(u"按钮4");
  click(u"按钮3");
  QWidget* progress = progress_window(window());
  QVERIFY(progress != nullptr);
  // Every job that runs at once is at the service, with its answer under way.
  QTRY_VERIFY_WITH_TIMEOUT(stand_in().stats().value_or(support::StandInStats{}).batch_requests >=
                               static_cast<long long>(kestrin::kMaxBatchJobs),
                           kRunTimeoutMs);
  const auto processing = [progress] {
    const auto rows = rows_of(*progress);
    return static_cast<std::size_t>(
        std::count_if(rows.begin(), rows.end(), [](const Row& row) { return row.state == QStringLiteral("处理中"); }));
  };
  QTRY_COMPARE_WITH_TIMEOUT(processing(), kestrin::kMaxBatchJobs, kRunTimeoutMs);
  QCOMPARE(rows_of(*progress).back().state, QStringLiteral("等待"));

  control<QPlainTextEdit>(window(), u"编辑框2")->setPlainText(QStringLiteral("文章"));
  QSignalSpy finished(&window(), &kestrin::MainWindow::rewrite_finished);
  click(u"按钮1");
  QTRY_COMPARE_WITH_TIMEOUT(stand_in().stats().value_or(support::StandInStats{}).primary_requests, 1LL,
                            kRunTimeoutMs);
  QVERIFY(window().rewrite_running());

  click_in(*progress, u"停止");
  // Far above the second a stop takes: only catches jobs that do not stop.
  QTRY_VERIFY_WITH_TIMEOUT(all_rows(*progress, QStringLiteral("失败")), 5000);
  for (const Row& row : rows_of(*progress)) QCOMPARE(row.reason, QStringLiteral("已停止"));
  QCOMPARE(summary_of(*progress), QStringLiteral("完成 0 个，失败 %1 个").arg(files.size()));
  QCOMPARE(window().batch_jobs(), std::size_t{0});
  COMPARE_VALUES(snapshot(out), before);
  QVERIFY(window().rewrite_running());  // the single run is its own

  click(u"按钮1");
  QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 5000);
  QCOMPARE(control<QPlainTextEdit>(window(), u"编辑框4")->toPlainText(),
           QStringLiteral("已在第1次处理时停止。没有可显示的结果"));
  COMPARE_VALUES(snapshot(out), before);
}

// The program's way out, in a child process of its own: with a slow service, 40 files (more
// than run at once), the jobs at the service, the window closed. The process ends at once and
// cleanly, and the interrupted jobs leave the output folder and the inputs as they were.
void BatchTest::closing_with_jobs_in_flight_ends_the_process() {
  QVERIFY(stand_in().reset());
  QVERIFY(stand_in().configure({.delay_ms = 120000}));
  const TestFolders folders("in", "out");
  const fs::path& in = folders.in;
  const fs::path& out = folders.out;
  for (int i = 0; i < static_cast<int>(kestrin::kMaxBatchJobs) + 8; ++i) {
    write_bytes(in / ("文件" + std::to_string(i) + ".txt"), "content " + std::to_string(i));
  }
  const auto inputs = snapshot(in);

  QProcess child;
  child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--exit-child"), QString::fromStdString(in.native()), QString::fromStdString(out.native()),
               QString::fromStdString(stand_in().host())});
  QVERIFY2(child.waitForStarted(), qPrintable(child.errorString()));
  QElapsedTimer waited;
  waited.start();
  bool started = false;
  while (!started && child.state() == QProcess::Running && waited.elapsed() < kRunTimeoutMs) {
    if (!child.canReadLine()) {
      child.waitForReadyRead(100);
      continue;
    }
    started = child.readLine().trimmed() == "started";
  }
  QVERIFY2(started, "the child did not start its batch");

  // Until every running job is at the service.
  QTRY_COMPARE_WITH_TIMEOUT(stand_in().stats().value_or(support::StandInStats{}).in_flight,
                            static_cast<long long>(kestrin::kMaxBatchJobs), kRunTimeoutMs);
  child.write("close\n");
  // Far less than the service's delay: a process that waited for its jobs would still run.
  const bool ended = child.waitForFinished(30000);
  if (!ended) child.kill();
  QVERIFY2(ended, "the program did not end after its window was closed");
  QCOMPARE(child.exitStatus(), QProcess::NormalExit);
  QCOMPARE(child.exitCode(), 0);
  QVERIFY(snapshot(out).empty());
  COMPARE_VALUES(snapshot(in), inputs);
}

int main(int argc, char** argv) {
  if (argc == 5 && std::string_view(argv[1]) == "--exit-child") {
    kestrin::ui_test::prepare_gui_test_process(argc, argv);
    return run_exit_child(argc, argv);
  }
  return kestrin::ui_test::run_gui_test(argc, argv, [] { return std::unique_ptr<QObject>(std::make_unique<BatchTest>()); });
}

#include "batch_test.moc"
