// The 批量处理进度 window: a modeless window owned by the main window that shows a batch's
// rows (file, state, reason), a progress bar of the files ended, the summary line, and the
// buttons 停止, 重试失败, 打开保存目录 and 关闭. It only displays a batch's progress and forwards
// the buttons as signals; the window controller decides what they do.
#pragma once

#include <QWidget>
#include <cstddef>

#include "session/window_view.h"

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

  // Shows the whole batch afresh: every row, the bar, the summary and the buttons' states.
  void show_progress(const session::BatchProgress& batch);
  // Shows row `row` of the batch again (after a report of the runner), and the counts.
  void show_row(const session::BatchProgress& batch, std::size_t row);
  // Scrolls the list so that row `row` is in view.
  void reveal_row(std::size_t row);

 signals:
  void stop_requested();
  void retry_requested();
  void open_folder_requested();

 private:
  void show_counts(const session::BatchProgress& batch);

  QProgressBar* bar_ = nullptr;
  QTableWidget* table_ = nullptr;
  QLabel* summary_ = nullptr;
  QPushButton* stop_ = nullptr;
  QPushButton* retry_ = nullptr;
};

}  // namespace kestrin
