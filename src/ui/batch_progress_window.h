// The 批量处理进度 window: a modeless window owned by the main window that shows a batch's
// rows (file, state, reason), a progress bar of the files ended, the summary line, and the
// buttons 停止, 重试失败, 打开保存目录 and 关闭. It only displays a BatchSession and forwards the
// buttons as signals; the main window decides what they do.
#pragma once

#include <QWidget>
#include <cstddef>

#include "session/batch_session.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;

namespace kestrin {

class BatchProgressWindow : public QWidget {
  Q_OBJECT

 public:
  // A window of its own owned by `owner` (destroyed with it; a window manager keeps it above
  // its owner), modeless and hidden until shown.
  explicit BatchProgressWindow(QWidget* owner);

  // Shows the whole session afresh: every row, the bar, the summary and the buttons' states.
  void show_session(const session::BatchSession& batch);
  // Shows row `row` of the session again (after a report of the runner), and the counts.
  void show_row(const session::BatchSession& batch, std::size_t row);

 signals:
  void stop_requested();
  void retry_requested();
  void open_folder_requested();

 private:
  void show_counts(const session::BatchSession& batch);

  QProgressBar* bar_ = nullptr;
  QTableWidget* table_ = nullptr;
  QLabel* summary_ = nullptr;
  QPushButton* stop_ = nullptr;
  QPushButton* retry_ = nullptr;
};

}  // namespace kestrin
