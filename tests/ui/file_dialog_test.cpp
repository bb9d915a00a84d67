// The open-file dialog of 按钮2, driven through its own widgets as a person drives it: a
// folder's path pasted into the name box and Return, then the names pasted and Return; a
// range picked with the mouse; Ctrl+A in the list. Each way imports exactly the files chosen.
#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QListView>
#include <QTreeView>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "gui_test_base.h"
#include "support/files.h"

using kestrin::ui_test::control;
namespace fs = std::filesystem;

namespace {

constexpr int kWaitMs = 30000;

// Runs `act` on the file dialog once it is the active modal widget; a dialog that `act`
// leaves open is then cancelled, and one that never opens is given up, so that a failing
// test cannot hang.
void on_next_dialog(std::function<void(QFileDialog*)> act) {
  auto* timer = new QTimer(qApp);
  auto waited = std::make_shared<QElapsedTimer>();
  waited->start();
  QObject::connect(timer, &QTimer::timeout, [timer, waited, act = std::move(act)] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr || !dialog->isVisible()) {
      if (waited->elapsed() > kWaitMs) {
        timer->stop();
        timer->deleteLater();
      }
      return;
    }
    timer->stop();
    timer->deleteLater();
    act(dialog);
    if (dialog->isVisible()) dialog->reject();
  });
  timer->start(20);
}

// Pastes `text` into the name box with Ctrl+V.
void paste(QLineEdit* name_box, const QString& text) {
  QGuiApplication::clipboard()->setText(text);
  name_box->setFocus();
  name_box->selectAll();
  QTest::keyClick(name_box, Qt::Key_V, Qt::ControlModifier);
}

// The centre of the row of `name` in the view, once the view lists the folder whole and
// sorted, as `listing` (a person waits for that before clicking); a null point when it never
// does.
QPoint row_centre(QAbstractItemView* view, const QStringList& listing, const QString& name) {
  QElapsedTimer waited;
  waited.start();
  while (waited.elapsed() < kWaitMs) {
    const QModelIndex root = view->rootIndex();
    QStringList shown;
    for (int row = 0; row < view->model()->rowCount(root); ++row) {
      shown << view->model()->index(row, 0, root).data(QFileSystemModel::FileNameRole).toString();
    }
    if (shown == listing) {
      const QRect place = view->visualRect(view->model()->index(int(listing.indexOf(name)), 0, root));
      if (place.isValid() && view->viewport()->rect().contains(place.center())) return place.center();
    }
    QTest::qWait(20);
  }
  return {};
}

}  // namespace

class FileDialogTest : public kestrin::ui_test::GuiTestBase {
  Q_OBJECT

 public:
  FileDialogTest() : GuiTestBase({.site = false}) {}

 private slots:
  void every_way_imports_the_files_chosen_data();
  void every_way_imports_the_files_chosen();
};

void FileDialogTest::every_way_imports_the_files_chosen_data() {
  QTest::addColumn<QString>("way");
  QTest::addColumn<QStringList>("expected");
  const QStringList three = {"a.txt", "b.txt", "c.txt"};
  QTest::newRow("names pasted after the folder's path") << "typed" << three;
  QTest::newRow("one name pasted after the folder's path") << "typed one" << QStringList{"甲 文章.txt"};
  QTest::newRow("a range picked with the mouse") << "mouse" << three;
  QTest::newRow("Ctrl+A in the list") << "all" << QStringList{"a.txt", "b.txt", "c.txt", "d.txt", "甲 文章.txt"};
  // Open on a folder picked in the list goes into it; Esc then imports nothing.
  QTest::newRow("Open on a folder") << "folder" << QStringList{};
}

void FileDialogTest::every_way_imports_the_files_chosen() {
  QFETCH(QString, way);
  QFETCH(QStringList, expected);

  QTemporaryDir dir;
  const QString folder = QDir(dir.path()).absolutePath();
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt", "甲 文章.txt"}) {
    kestrin::test_support::write_bytes(fs::path(folder.toStdString()) / name, name);
  }
  QVERIFY(QDir(folder).mkdir(QStringLiteral("sub")));  // a folder among the files

  auto& window = open_window({.page = 1});
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  state().import_files = {"/an/earlier/import.txt"};

  bool acted = false;
  on_next_dialog([&](QFileDialog* dialog) {
    auto* name_box = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    // The files are shown in a list or in a detailed tree, whichever the dialog's view mode is;
    // both share one selection.
    QAbstractItemView* list = dialog->findChild<QListView*>(QStringLiteral("listView"));
    if (list != nullptr && !list->isVisible()) list = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
    auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    QVERIFY(name_box != nullptr && list != nullptr && buttons != nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(dialog->isActiveWindow(), kWaitMs);

    // The folder's path, pasted into the name box, and Return.
    paste(name_box, folder);
    QTRY_COMPARE(name_box->text(), folder);
    QTest::keyClick(name_box, Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(dialog->directory().absolutePath(), folder, kWaitMs);
    QVERIFY(dialog->isVisible());

    QPushButton* open = buttons->button(QDialogButtonBox::Open);
    if (way.startsWith(QStringLiteral("typed"))) {
      const QString names = expected.size() == 1 ? expected.front() : u'"' + expected.join(QStringLiteral("\" \"")) + u'"';
      paste(name_box, names);
      QTRY_COMPARE(name_box->text(), names);
      QTest::keyClick(name_box, Qt::Key_Return);
    } else {
      const QStringList listing = {"sub", "a.txt", "b.txt", "c.txt", "d.txt", "甲 文章.txt"};
      if (way == QStringLiteral("folder")) {
        const QPoint sub = row_centre(list, listing, QStringLiteral("sub"));
        QVERIFY(!sub.isNull());
        list->setFocus(Qt::MouseFocusReason);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, sub);
        QVERIFY(open != nullptr && open->isEnabled());
        QTest::mouseClick(open, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(dialog->directory().absolutePath(), folder + QStringLiteral("/sub"), kWaitMs);
        QVERIFY(dialog->isVisible());
        QTest::keyClick(dialog, Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->isVisible(), kWaitMs);
        acted = true;
        return;
      }
      const QPoint first = row_centre(list, listing, QStringLiteral("a.txt"));
      const QPoint last = row_centre(list, listing, QStringLiteral("c.txt"));
      QVERIFY(!first.isNull() && !last.isNull());
      list->setFocus(Qt::MouseFocusReason);  // as the press of a real mouse does
      QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, first);
      if (way == QStringLiteral("mouse")) {
        // A pause between the clicks, so that they are not taken for a double click.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ShiftModifier, last,
                          QApplication::doubleClickInterval() + 100);
        QTRY_COMPARE(name_box->text(), QStringLiteral("\"a.txt\" \"b.txt\" \"c.txt\""));
      } else {
        QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
        QTRY_COMPARE(name_box->text().count(u'"'), 2 * 5);
      }
      QVERIFY(open != nullptr && open->isEnabled());
      QTest::mouseClick(open, Qt::LeftButton);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!dialog->isVisible(), kWaitMs);
    acted = true;
  });
  QTest::mouseClick(control<QPushButton>(window, u"按钮2"), Qt::LeftButton);
  QVERIFY2(acted, "the dialog was not driven to its end");

  std::vector<fs::path> wanted;
  for (const QString& name : expected) wanted.push_back(fs::path(folder.toStdString()) / name.toStdString());
  std::vector<fs::path> got = state().import_files;
  std::sort(got.begin(), got.end());
  std::sort(wanted.begin(), wanted.end());
  QStringList seen;
  for (const auto& path : got) seen << QString::fromStdString(path.string());
  QVERIFY2(got == wanted, qPrintable(QStringLiteral("imported: ") + seen.join(QStringLiteral(", "))));
}

KESTRIN_GUI_TEST_MAIN(FileDialogTest)

#include "file_dialog_test.moc"
