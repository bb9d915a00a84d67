/*
 * Builds the batch progress window and keeps it in step with a session::BatchProgress.
 * show_progress rebuilds every table row, then calls show_counts for the bar, the summary and the
 * button states. show_row rewrites one row's state and reason, and falls back to show_progress
 * when the table's row count no longer matches the batch. The buttons only emit the class's
 * signals or hide the window.
 */
#include "ui/batch_progress_window.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <limits>
#include <string_view>

#include "session/layout.h"

namespace kestrin {
namespace {

namespace layout = session::layout;


QString from_utf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Qt takes row counts and bar values as int, so a larger count is held at INT_MAX instead of
// wrapping to a negative number.
int clamped(std::size_t count) {
  return static_cast<int>(std::min<std::size_t>(count, std::numeric_limits<int>::max()));
}

// A push button whose caption is its object name.
QPushButton* named_button(std::string_view caption, QWidget* parent) {
  // Caption and object name are the same text, so findChild can find the button by what it shows.
  auto* button = new QPushButton(from_utf8(caption), parent);
  button->setObjectName(from_utf8(caption));
  return button;
}

QTableWidgetItem* cell(const QString& text) {
  auto* item = new QTableWidgetItem(text);
  // Without Qt::ItemIsEditable a cell stays read-only whatever the table's edit triggers are.
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
  return item;
}

}  // namespace

BatchProgressWindow::BatchProgressWindow(QWidget* owner) : QWidget(owner, Qt::Window) {
  setObjectName(from_utf8(layout::kBatchWindowTitle));
  setWindowTitle(from_utf8(layout::kBatchWindowTitle));
  resize(layout::kBatchWindowWidth, layout::kBatchWindowHeight);

  bar_ = new QProgressBar(this);
  bar_->setObjectName(from_utf8(layout::kBatchBarName));
  // Shows value over maximum, e.g. "3 / 10" for three of ten.
  bar_->setFormat(QStringLiteral("%v / %m"));

  table_ = new QTableWidget(0, 3, this);
  table_->setObjectName(from_utf8(layout::kBatchListName));
  table_->setHorizontalHeaderLabels({from_utf8(layout::kBatchColumns[0]), from_utf8(layout::kBatchColumns[1]),
                                    from_utf8(layout::kBatchColumns[2])});
  table_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
  table_->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
  table_->verticalHeader()->setVisible(false);
  table_->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 8);  // one text line a row
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);

  summary_ = new QLabel(this);
  summary_->setObjectName(from_utf8(layout::kBatchSummaryName));

  stop_ = named_button(layout::kBatchStopCaption, this);
  retry_ = named_button(layout::kBatchRetryCaption, this);
  auto* open_folder = named_button(layout::kBatchOpenFolderCaption, this);
  auto* hide_button = named_button(layout::kBatchHideCaption, this);
  // With auto-default off, none of these buttons becomes the one that Enter presses.
  for (QPushButton* button : {stop_, retry_, open_folder, hide_button}) button->setAutoDefault(false);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(summary_, 1);
  buttons->addWidget(stop_);
  buttons->addWidget(retry_);
  buttons->addWidget(open_folder);
  buttons->addWidget(hide_button);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(bar_);
  layout->addWidget(table_, 1);
  layout->addLayout(buttons);

  connect(stop_, &QPushButton::clicked, this, &BatchProgressWindow::stop_requested);
  connect(retry_, &QPushButton::clicked, this, &BatchProgressWindow::retry_requested);
  connect(open_folder, &QPushButton::clicked, this, &BatchProgressWindow::open_folder_requested);
  connect(hide_button, &QPushButton::clicked, this, &QWidget::hide);  // the jobs go on
}

void BatchProgressWindow::show_progress(const session::BatchProgress& batch) {
  const std::size_t rows = batch.row_count();
  // setRowCount drops extra rows and adds missing ones, and the loop then replaces every cell, so
  // nothing of an earlier batch survives.
  table_->setRowCount(clamped(rows));
  for (std::size_t row = 0; row < rows; ++row) {
    const session::BatchProgress::Row shown = batch.row(row);
    table_->setItem(clamped(row), 0, cell(from_utf8(shown.name)));
    table_->setItem(clamped(row), 1, cell(from_utf8(shown.state)));
    table_->setItem(clamped(row), 2, cell(from_utf8(shown.reason)));
  }
  show_counts(batch);
}

void BatchProgressWindow::show_row(const session::BatchProgress& batch, std::size_t row) {
  if (row >= batch.row_count()) return;
  // A changed row count means rows were added or removed since the last full show, and item()
  // below could then return nullptr, so the whole batch is shown instead.
  if (table_->rowCount() != clamped(batch.row_count())) {
    show_progress(batch);
    return;
  }
  const session::BatchProgress::Row shown = batch.row(row);
  // The name column keeps the text that the last show_progress put there.
  table_->item(clamped(row), 1)->setText(from_utf8(shown.state));
  table_->item(clamped(row), 2)->setText(from_utf8(shown.reason));
  show_counts(batch);
}

void BatchProgressWindow::reveal_row(std::size_t row) {
  // item() is nullptr for a row the table lacks, so an out-of-range index scrolls nothing.
  if (QTableWidgetItem* item = table_->item(clamped(row), 0); item != nullptr) table_->scrollToItem(item);
}

void BatchProgressWindow::show_counts(const session::BatchProgress& batch) {
  // A range of 0 to 0 turns a Qt progress bar into a busy indicator, so the maximum is at least 1
  // and an empty batch shows "0 / 1".
  bar_->setRange(0, std::max(1, clamped(batch.bar_maximum())));
  bar_->setValue(clamped(batch.bar_value()));
  summary_->setText(from_utf8(batch.summary()));
  stop_->setEnabled(batch.can_stop());
  retry_->setEnabled(batch.can_retry());
}

}  // namespace kestrin
