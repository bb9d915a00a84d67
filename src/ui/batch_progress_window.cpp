#include "ui/batch_progress_window.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <limits>

namespace kestrin {
namespace {

QString from_utf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

int clamped(std::size_t count) {
  return static_cast<int>(std::min<std::size_t>(count, std::numeric_limits<int>::max()));
}

QTableWidgetItem* cell(const QString& text) {
  auto* item = new QTableWidgetItem(text);
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
  return item;
}

}  // namespace

BatchProgressWindow::BatchProgressWindow(QWidget* owner) : QWidget(owner, Qt::Window) {
  setObjectName(QStringLiteral("批量处理进度"));
  setWindowTitle(QStringLiteral("批量处理进度"));
  resize(560, 420);

  bar_ = new QProgressBar(this);
  bar_->setObjectName(QStringLiteral("进度条"));
  bar_->setFormat(QStringLiteral("%v / %m"));

  table_ = new QTableWidget(0, 3, this);
  table_->setObjectName(QStringLiteral("文件列表"));
  table_->setHorizontalHeaderLabels({QStringLiteral("文件"), QStringLiteral("状态"), QStringLiteral("原因")});
  table_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
  table_->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
  table_->verticalHeader()->setVisible(false);
  table_->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 8);  // one text line a row
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);

  summary_ = new QLabel(this);
  summary_->setObjectName(QStringLiteral("汇总"));

  stop_ = new QPushButton(QStringLiteral("停止"), this);
  stop_->setObjectName(QStringLiteral("停止"));
  retry_ = new QPushButton(QStringLiteral("重试失败"), this);
  retry_->setObjectName(QStringLiteral("重试失败"));
  auto* open_folder = new QPushButton(QStringLiteral("打开保存目录"), this);
  open_folder->setObjectName(QStringLiteral("打开保存目录"));
  auto* hide_button = new QPushButton(QStringLiteral("关闭"), this);
  hide_button->setObjectName(QStringLiteral("关闭"));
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

void BatchProgressWindow::show_session(const session::BatchSession& batch) {
  const auto& rows = batch.rows();
  table_->setRowCount(clamped(rows.size()));
  for (std::size_t row = 0; row < rows.size(); ++row) {
    table_->setItem(clamped(row), 0, cell(from_utf8(rows[row].name)));
    table_->setItem(clamped(row), 1, cell(from_utf8(session::row_state_label(rows[row].state))));
    table_->setItem(clamped(row), 2, cell(from_utf8(rows[row].reason)));
  }
  show_counts(batch);
}

void BatchProgressWindow::show_row(const session::BatchSession& batch, std::size_t row) {
  const auto& rows = batch.rows();
  if (row >= rows.size()) return;
  if (table_->rowCount() != clamped(rows.size())) {
    show_session(batch);
    return;
  }
  table_->item(clamped(row), 1)->setText(from_utf8(session::row_state_label(rows[row].state)));
  table_->item(clamped(row), 2)->setText(from_utf8(rows[row].reason));
  show_counts(batch);
}

void BatchProgressWindow::show_counts(const session::BatchSession& batch) {
  bar_->setRange(0, std::max(1, clamped(batch.queued())));
  bar_->setValue(clamped(batch.ended()));
  summary_->setText(from_utf8(batch.summary_line()));
  stop_->setEnabled(batch.active());
  retry_->setEnabled(batch.failed() > 0);
}

}  // namespace kestrin
