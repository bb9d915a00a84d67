/*
 * Refuses input application-wide for as long as the gate lives, and shows a busy override cursor
 * meanwhile. The constructor installs the gate as an event filter on the application, and the
 * destructor removes it. For each event, is_refused first sorts out the kinds of input. A refused
 * event is then checked for Esc in the escape window, which calls on_escape. Otherwise it is
 * passed on if it is addressed to a QWindow, or to a widget inside an open widget, or is a Close
 * to a closable window. Anything left is ignored and reported as handled.
 */
#include "ui/input_gate.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QKeyEvent>
#include <QWindow>
#include <utility>

namespace kestrin {

InputGate::InputGate(Openings openings) : openings_(std::move(openings)) {
  // The arrow beside the hourglass: the window is busy, yet its stop button takes a click.
  QApplication::setOverrideCursor(QCursor(Qt::BusyCursor));
  // The filter sees events for every object before they arrive. The destructor removes it again,
  // paired with the cursor restore.
  qApp->installEventFilter(this);
}

InputGate::~InputGate() {
  qApp->removeEventFilter(this);
  QApplication::restoreOverrideCursor();
}

// Close is in this list so that a window cannot be closed while the gate stands, unless it is
// listed in open or closable.
bool InputGate::is_refused(int event_type) {
  switch (static_cast<QEvent::Type>(event_type)) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::NonClientAreaMouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::InputMethod:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::NativeGesture:
    case QEvent::Close:
      return true;
    default:
      return false;
  }
}

bool InputGate::is_open(const QWidget* widget, int event_type) const {
  for (const QPointer<QWidget>& open : openings_.open) {
    // A QPointer turns null once its widget is destroyed, so a deleted opening is skipped rather
    // than dereferenced.
    if (open != nullptr && (open == widget || open->isAncestorOf(widget))) return true;
  }
  if (event_type == QEvent::Close) {
    for (const QPointer<QWidget>& window : openings_.closable) {
      if (window != nullptr && window == widget) return true;
    }
  }
  return false;
}

bool InputGate::is_escape(QObject* watched, const QEvent* event) const {
  if (event->type() != QEvent::KeyPress || openings_.escape_window == nullptr || !openings_.on_escape) return false;
  if (static_cast<const QKeyEvent*>(event)->key() != Qt::Key_Escape) return false;
  // A widget matches by its top-level window. A QWindow matches when it is the escape window's
  // native window handle.
  if (watched->isWidgetType()) return static_cast<QWidget*>(watched)->window() == openings_.escape_window;
  return watched == openings_.escape_window->windowHandle();
}

bool InputGate::eventFilter(QObject* watched, QEvent* event) {
  if (!is_refused(event->type())) return QObject::eventFilter(watched, event);
  // Esc is taken where it is first seen (the window, or the control it went to directly).
  if (is_escape(watched, event)) {
    event->accept();
    openings_.on_escape();
    return true;
  }
  // A window hands its input on to the control it is for; the gate decides there.
  if (watched->isWindowType()) return QObject::eventFilter(watched, event);
  if (watched->isWidgetType() && is_open(static_cast<QWidget*>(watched), event->type())) {
    return QObject::eventFilter(watched, event);
  }
  // The event is marked ignored as well as filtered, so it counts as neither handled by nor
  // delivered to its target.
  event->ignore();
  return true;
}

}  // namespace kestrin
