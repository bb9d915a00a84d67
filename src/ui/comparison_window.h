// The comparison view (查看改动): a modeless window owned by the main window with a rewrite's
// input on the left and its output on the right, the output's changed runs on a coloured
// background, and the local estimate under them. Both boxes are read-only and scroll
// together. It shows what the window controller made (session::Comparison) and decides
// nothing.
#pragma once

#include <QWidget>

#include "session/comparison.h"

class QLabel;
class QPlainTextEdit;
class QScrollBar;

namespace kestrin {

class ComparisonWindow : public QWidget {
  Q_OBJECT

 public:
  // A window of its own owned by `owner` (destroyed with it), hidden until shown.
  explicit ComparisonWindow(QWidget* owner);

  // Replaces both texts, the marks and the estimate, scrolls both boxes to their start, and
  // shows and raises the window; a window that was hidden opens centred over its owner.
  void show_comparison(const session::Comparison& comparison);

 protected:
  void keyPressEvent(QKeyEvent* event) override;  // Esc closes

 private:
  // Centres the window over its owner, kept on the owner's screen.
  void place_over_owner();
  // Moves `to` to the same share of its range as `from` has of its own.
  void follow(const QScrollBar* from, QScrollBar* to);

  QPlainTextEdit* input_ = nullptr;
  QPlainTextEdit* output_ = nullptr;
  QLabel* estimate_ = nullptr;
  bool following_ = false;  // a scroll made by follow(), not to be echoed back
};

}  // namespace kestrin
