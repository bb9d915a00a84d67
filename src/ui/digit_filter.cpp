/*
 * Keeps a box to the characters session::passes_box_takes accepts. A key press or an input-method
 * commit that carries any other character is swallowed by returning true, and every other event
 * goes on to the box.
 */
#include "ui/digit_filter.h"

#include <QEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>

#include "session/run_session.h"

namespace kestrin {
namespace {

// Empty text counts as typable, so keys that type nothing, such as the arrows or Backspace, still
// reach the box.
bool typable(const QString& typed) {
  for (const char32_t c : typed.toUcs4()) {
    if (!session::passes_box_takes(c)) return false;
  }
  return true;
}

}  // namespace

bool DigitKeyFilter::lets_through(const QKeyEvent& key) {
  // Chords with Ctrl or Meta pass unchecked, so shortcuts like paste are not blocked here.
  if (key.modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) return true;
  return typable(key.text());
}

bool DigitKeyFilter::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && !lets_through(*static_cast<QKeyEvent*>(event))) return true;
  // Text composed with an input method is typed text too.
  if (event->type() == QEvent::InputMethod && !typable(static_cast<QInputMethodEvent*>(event)->commitString())) {
    return true;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace kestrin
