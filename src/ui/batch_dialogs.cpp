#include "ui/batch_dialogs.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFont>
#include <QFontMetrics>
#include <QGridLayout>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>
#include <QStandardPaths>
#include <QStringList>
#include <algorithm>
#include <string>

namespace kestrin {
namespace {

// The multi-select open-file dialog, deciding itself which files were chosen.
//
// Qt's own dialog answers selectedFiles() from the selection of its list view whenever that
// holds anything, and takes the names in the name box only when it is empty. That selection
// is not always what the person chose. Typing a folder's path selects the folder's row (the
// name box auto-selects every typed name that the model knows), and moving into the folder
// leaves that row selected, outside the folder now shown. Names typed or pasted next are
// auto-selected beside it, and the same auto-selection then toggles the rows selected
// before off again, which takes the first typed name's row with the folder's: of "a.txt"
// "b.txt" "c.txt" only b.txt and c.txt came back. Files picked with the mouse came back
// with the stale folder among them, and the dialog, meeting a folder, moved into it and
// emptied the name box instead of closing.
//
// The name box always shows the choice: what was typed, or what the dialog wrote there for a
// selection made in the list (files only, quoted when more than one). So the files chosen
// are the list's selected files within the folder shown when the name box shows exactly
// those, and the typed names otherwise.
class FilePicker final : public QFileDialog {
 public:
  using QFileDialog::QFileDialog;

  // The files of the accepted choice, as full paths.
  [[nodiscard]] QStringList chosen() const { return chosen_.isEmpty() ? selectedFiles() : chosen_; }

  void accept() override {
    auto* name_box = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    auto* list = findChild<QListView*>(QStringLiteral("listView"));
    if (name_box == nullptr || list == nullptr || list->selectionModel() == nullptr) {
      QFileDialog::accept();  // a dialog of the platform's own: it knows its choice
      return;
    }
    const QDir folder = directory();
    QStringList files = listed_files(*list, folder);
    if (name_box->text() != name_box_text(files)) files = typed_files(name_box->text(), folder);
    if (files.isEmpty()) {
      // Open on a folder selected in the list goes into it, as Enter and a double-click do.
      const QModelIndexList rows = list->selectionModel()->selectedRows();
      if (rows.size() == 1) {
        const QFileInfo info(rows.front().data(QFileSystemModel::FilePathRole).toString());
        if (info.isDir()) {
          list->selectionModel()->clear();
          setDirectory(info.absoluteFilePath());
          name_box->clear();
        }
      }
      return;
    }

    for (const QString& file : files) {
      const QFileInfo info(file);
      if (info.isDir()) {  // a folder named: go into it, as the dialog does
        list->selectionModel()->clear();
        setDirectory(info.absoluteFilePath());
        name_box->clear();
        return;
      }
      if (!info.exists()) {
        QMessageBox::warning(this, windowTitle(),
                             QStringLiteral("%1\n找不到文件。\n请检查文件名是否正确。").arg(info.fileName()));
        return;
      }
    }
    chosen_ = files;
    QDialog::accept();  // not QFileDialog::accept(), which would choose again from the list
  }

 private:
  // The selected files (not folders) of the list that lie in `folder`, in the list's order.
  static QStringList listed_files(const QListView& list, const QDir& folder) {
    QStringList files;
    const auto* model = qobject_cast<const QFileSystemModel*>(list.model());
    for (const QModelIndex& row : list.selectionModel()->selectedRows()) {
      const QFileInfo info(row.data(QFileSystemModel::FilePathRole).toString());
      if (info.isDir() || (model != nullptr && model->isDir(row))) continue;
      if (QDir(info.absolutePath()) != folder) continue;
      files << info.absoluteFilePath();
    }
    return files;
  }

  // What the dialog writes into the name box for a selection of `files`.
  static QString name_box_text(const QStringList& files) {
    if (files.size() == 1) return QFileInfo(files.front()).fileName();
    QStringList names;
    for (const QString& file : files) names << u'"' + QFileInfo(file).fileName() + u'"';
    return names.join(u' ');
  }

  // The names in the name box as full paths: every quoted name when there is a quote, the
  // whole text otherwise; a relative name lies in `folder`.
  static QStringList typed_files(const QString& text, const QDir& folder) {
    QStringList names;
    if (text.contains(u'"')) {
      const QStringList parts = text.split(u'"');
      for (qsizetype i = 1; i < parts.size(); i += 2) {
        if (!parts[i].isEmpty()) names << parts[i];
      }
    } else if (!text.trimmed().isEmpty()) {
      names << text;
    }
    QStringList files;
    for (const QString& name : names) files << QDir::cleanPath(folder.absoluteFilePath(name));
    return files;
  }

  QStringList chosen_;
};

// Where the folder chooser opens: the desktop, or the home folder when there is none.
QString chooser_start() {
  const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
  return !desktop.isEmpty() && QDir(desktop).exists() ? desktop : QDir::homePath();
}

}  // namespace

void keep_title_whole(QMessageBox& box) {
  // Room for the title in a bold caption font and for the frame's buttons and icon.
  QFont caption = box.font();
  caption.setBold(true);
  const int wanted = QFontMetrics(caption).horizontalAdvance(box.windowTitle()) + 160;
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
    grid->addItem(new QSpacerItem(std::max(wanted, 260), 0, QSizePolicy::Minimum, QSizePolicy::Expanding),
                  grid->rowCount(), 0, 1, grid->columnCount());
  }
}

QString path_to_qt(const std::filesystem::path& path) {
  return QFile::decodeName(QByteArray::fromStdString(path.native()));
}

std::filesystem::path path_from_qt(const QString& name) {
  const QByteArray bytes = QFile::encodeName(name);
  return std::filesystem::path(std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

std::optional<std::vector<std::filesystem::path>> QtBatchDialogs::open_files(QWidget* owner, const QString& title,
                                                                             const QString& start_folder) {
  FilePicker dialog(owner, title, start_folder);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFiles);  // several files, each of which must exist
  dialog.setWindowModality(Qt::WindowModal);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  std::vector<std::filesystem::path> files;
  const QStringList chosen = dialog.chosen();
  files.reserve(static_cast<std::size_t>(chosen.size()));
  for (const QString& name : chosen) files.push_back(path_from_qt(name));
  return files;
}

std::optional<std::filesystem::path> QtBatchDialogs::choose_folder(QWidget* owner, const QString& instruction,
                                                                   const QString& start_folder) {
  const bool start_there = !start_folder.isEmpty() && QDir(start_folder).exists();
  QFileDialog dialog(owner, instruction, start_there ? start_folder : chooser_start());
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::Directory);  // the name box takes a typed folder name
  dialog.setOption(QFileDialog::ShowDirsOnly, true);
  dialog.setWindowModality(Qt::WindowModal);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty()) return std::filesystem::path();
  return path_from_qt(chosen.front());
}

void QtBatchDialogs::show_message(const QString& title, const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok);
  box.setWindowModality(Qt::ApplicationModal);
  keep_title_whole(box);
  box.exec();
}

bool QtBatchDialogs::ask(const QString& title, const QString& question) {
  QMessageBox box(QMessageBox::Question, title, question, QMessageBox::NoButton);
  QPushButton* yes = box.addButton(QStringLiteral("是"), QMessageBox::YesRole);
  QPushButton* no = box.addButton(QStringLiteral("否"), QMessageBox::NoRole);
  box.setDefaultButton(no);
  box.setEscapeButton(no);
  box.setWindowModality(Qt::ApplicationModal);
  keep_title_whole(box);
  box.exec();
  return box.clickedButton() == yes;
}

}  // namespace kestrin
