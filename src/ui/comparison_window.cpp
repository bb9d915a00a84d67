/*
 * Shows two read-only boxes side by side, input and output, with a bold estimate line and a close
 * button, filled from a session::Comparison. show_comparison sets both texts, paints the marked
 * spans of the output, scrolls both boxes to the top and shows the window. It centres the window
 * over its owner only when the window was hidden. The two vertical scroll bars follow each other
 * by proportion through follow, whose following_ flag stops the echo.
 */
#include "ui/comparison_window.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>
#include <algorithm>
#include <string_view>

#include "session/layout.h"

namespace kestrin {
namespace {

namespace layout = session::layout;

QString from_utf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QPlainTextEdit* read_only_box(std::string_view name, QWidget* parent) {
  auto* box = new QPlainTextEdit(parent);
  box->setObjectName(from_utf8(name));
  box->setReadOnly(true);
  box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  box->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  // This wrap mode lets a long run with no space in it break at the box width.
  box->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  return box;
}

}  // namespace

ComparisonWindow::ComparisonWindow(QWidget* owner) : QWidget(owner, Qt::Window) {
  setObjectName(from_utf8(layout::kComparisonTitle));
  setWindowTitle(from_utf8(layout::kComparisonTitle));
  resize(layout::kComparisonWidth, layout::kComparisonHeight);

  input_ = read_only_box(layout::kComparisonInputName, this);
  output_ = read_only_box(layout::kComparisonOutputName, this);
  estimate_ = new QLabel(this);
  estimate_->setObjectName(from_utf8(layout::kComparisonEstimateName));
  QFont bold = estimate_->font();
  bold.setBold(true);
  estimate_->setFont(bold);
  auto* close = new QPushButton(from_utf8(layout::kComparisonCloseCaption), this);
  close->setObjectName(from_utf8(layout::kComparisonCloseCaption));

  auto* boxes = new QGridLayout;
  boxes->addWidget(new QLabel(from_utf8(layout::kComparisonInputCaption), this), 0, 0);
  boxes->addWidget(new QLabel(from_utf8(layout::kComparisonOutputCaption), this), 0, 1);
  boxes->addWidget(input_, 1, 0);
  boxes->addWidget(output_, 1, 1);
  boxes->setColumnStretch(0, 1);
  boxes->setColumnStretch(1, 1);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(estimate_, 1);
  bottom->addWidget(close);
  auto* whole = new QVBoxLayout(this);
  whole->addLayout(boxes, 1);
  whole->addLayout(bottom);

  connect(close, &QPushButton::clicked, this, &QWidget::close);
  connect(input_->verticalScrollBar(), &QScrollBar::valueChanged, this,
          [this] { follow(input_->verticalScrollBar(), output_->verticalScrollBar()); });
  connect(output_->verticalScrollBar(), &QScrollBar::valueChanged, this,
          [this] { follow(output_->verticalScrollBar(), input_->verticalScrollBar()); });
}

void ComparisonWindow::show_comparison(const session::Comparison& comparison) {
  input_->setPlainText(from_utf8(comparison.input));
  output_->setPlainText(from_utf8(comparison.output));
  // The marks count UTF-16 units with one a line break, as the document's positions do.
  QTextCharFormat marked;
  marked.setBackground(QColor(layout::kChangeMark.red, layout::kChangeMark.green, layout::kChangeMark.blue));
  QTextCursor cursor(output_->document());
  // characterCount includes the document's closing paragraph separator, so end counts only the
  // positions that hold text; e.g. "ab" gives 3 - 1 = 2.
  const int end = output_->document()->characterCount() - 1;
  cursor.beginEditBlock();
  for (const session::ComparisonMark& mark : comparison.marks) {
    // A mark that starts at or past the end stops the loop, and every later mark is skipped with
    // it.
    if (mark.first >= static_cast<std::size_t>(end)) break;
    const int first = static_cast<int>(mark.first);
    // A mark that runs past the end is cut there: first 5 and length 10 with end 8 gives the span
    // 5 to 8.
    const int last = static_cast<int>(std::min<std::size_t>(mark.first + mark.length, static_cast<std::size_t>(end)));
    cursor.setPosition(first);
    cursor.setPosition(last, QTextCursor::KeepAnchor);
    cursor.mergeCharFormat(marked);
  }
  cursor.endEditBlock();
  // Clearing the stacks leaves the document nothing to undo, so undo cannot take the marks away.
  output_->document()->clearUndoRedoStacks();
  estimate_->setText(from_utf8(comparison.estimate));
  input_->verticalScrollBar()->setValue(0);
  output_->verticalScrollBar()->setValue(0);
  // Placement happens only when the window is not already visible, so a window that was moved
  // stays where it is for later comparisons.
  if (!isVisible()) place_over_owner();
  show();
  raise();
  activateWindow();
}

void ComparisonWindow::place_over_owner() {
  const QWidget* owner = parentWidget();
  const QScreen* on = owner != nullptr ? owner->screen() : QGuiApplication::primaryScreen();
  if (on == nullptr) return;
  const QRect area = on->availableGeometry();
  // Before the first show the frame can be reported smaller than the widget, so expandedTo keeps
  // it at least the widget's size.
  QRect frame(QPoint(), frameGeometry().size().expandedTo(size()));
  frame.moveCenter(owner != nullptr ? owner->frameGeometry().center() : area.center());
  // Whole on the owner's screen where it fits; its top-left corner on it where it does not.
  frame.moveLeft(std::max(area.left(), std::min(frame.left(), area.right() + 1 - frame.width())));
  frame.moveTop(std::max(area.top(), std::min(frame.top(), area.bottom() + 1 - frame.height())));
  move(frame.topLeft());
}

void ComparisonWindow::follow(const QScrollBar* from, QScrollBar* to) {
  // Moving the other bar fires its valueChanged, which calls follow back; the flag makes that
  // second call return at once instead of recursing.
  if (following_) return;
  following_ = true;
  const int range = from->maximum() - from->minimum();
  // A bar that cannot scroll, or one at its top, puts the other at its top, and one at its bottom
  // puts the other at its bottom, so both ends line up despite rounding.
  if (range <= 0 || from->value() <= from->minimum()) {
    to->setValue(to->minimum());
  } else if (from->value() >= from->maximum()) {
    to->setValue(to->maximum());
  } else {
    // Between the ends the same share of the range is used: 30 in 0..60 is 0.5, and a target range
    // of 0..101 gets int(50.5 + 0.5) = 51.
    const double share = static_cast<double>(from->value() - from->minimum()) / range;
    to->setValue(to->minimum() + static_cast<int>(share * (to->maximum() - to->minimum()) + 0.5));
  }
  following_ = false;
}

void ComparisonWindow::keyPressEvent(QKeyEvent* event) {
  // Escape closes the window, and every other key goes to QWidget's own handling.
  if (event->key() == Qt::Key_Escape) {
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace kestrin
