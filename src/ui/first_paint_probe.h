// Start-up probes, asked for by the environment variable KESTRIN_STARTUP_PROBE. Set to
// "fully-made", the window reports the moment it is fully made; set to anything else, its
// first paint. The probe asked for writes "first-paint" or "fully-made" on standard output and
// ends the event loop; the other does nothing. Header-only, so a bare comparison window can use
// them as they are.
#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <cstdio>

namespace kestrin {

// Which moment KESTRIN_STARTUP_PROBE asks to be reported.
enum class StartupMoment { none, first_paint, fully_made };

[[nodiscard]] inline StartupMoment startup_moment_asked() {
  const QString asked = qEnvironmentVariable("KESTRIN_STARTUP_PROBE");
  if (asked.isEmpty()) return StartupMoment::none;
  return asked == QLatin1String("fully-made") ? StartupMoment::fully_made : StartupMoment::first_paint;
}

namespace probe_detail {

// Writes `line` and a newline on standard output at once and ends the event loop.
inline void report(const char* line) {
  std::fputs(line, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  QCoreApplication::exit(0);
}

}  // namespace probe_detail

class FirstPaintProbe : public QObject {
 public:
  // Watches `window` when its first paint is asked for; does nothing otherwise.
  static void attach_if_asked(QWidget& window) {
    if (startup_moment_asked() != StartupMoment::first_paint) return;
    window.installEventFilter(new FirstPaintProbe(&window));
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && !fired_) {
      fired_ = true;
      // Runs after the paint that is about to happen has been finished and flushed.
      QTimer::singleShot(0, [] { probe_detail::report("first-paint"); });
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  explicit FirstPaintProbe(QObject* parent) : QObject(parent) {}
  bool fired_ = false;
};

// The window is fully made once its parts are (the window says so) and it accepts input: a key
// release posted to it then gets through whatever refuses input application-wide and reaches
// the window's own event filters.
class FullyMadeProbe : public QObject {
 public:
  // When the fully made window is asked for, reports it after `made` (a signal of `window`
  // emitted once its parts are made) has been emitted and the window has accepted input;
  // does nothing otherwise.
  template <typename Window, typename Signal>
  static void attach_if_asked(Window& window, Signal made) {
    if (startup_moment_asked() != StartupMoment::fully_made) return;
    auto* probe = new FullyMadeProbe(&window);
    QObject::connect(&window, made, probe, [probe, &window] { probe->parts_made(window); });
  }

  // The same for a window that calls this itself once its parts are made.
  static void parts_made_if_asked(QWidget& window) {
    if (startup_moment_asked() != StartupMoment::fully_made) return;
    (new FullyMadeProbe(&window))->parts_made(window);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event == posted_) {
      posted_ = nullptr;
      probe_detail::report("fully-made");
      return true;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  explicit FullyMadeProbe(QObject* parent) : QObject(parent) {}

  void parts_made(QWidget& window) {
    if (posted_ != nullptr || reported_) return;
    reported_ = true;
    window.installEventFilter(this);
    // A key no control acts on; the event loop owns and deletes it.
    posted_ = new QKeyEvent(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier);
    QCoreApplication::postEvent(&window, posted_);
  }

  QEvent* posted_ = nullptr;
  bool reported_ = false;
};

}  // namespace kestrin
