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
// release posted to it gets through whatever refuses input application-wide and reaches the
// window's own event filters. One is posted every millisecond until one gets through.
class FullyMadeProbe : public QObject {
 public:
  using Report = void (*)();

  // Writes "fully-made" and ends the event loop.
  static void report_fully_made() { probe_detail::report("fully-made"); }

  // When the fully made window is asked for, calls `report` once `made` (a signal of `window`
  // emitted when its parts are made) has been emitted and the window accepts input; does
  // nothing otherwise.
  template <typename Window, typename Signal>
  static void attach_if_asked(Window& window, Signal made, Report report = report_fully_made) {
    if (startup_moment_asked() != StartupMoment::fully_made) return;
    auto* probe = new FullyMadeProbe(window, report);
    QObject::connect(&window, made, probe, [probe] { probe->parts_made(); });
  }

  // The same for a window that calls this itself once its parts are made.
  static void parts_made_if_asked(QWidget& window, Report report = report_fully_made) {
    if (startup_moment_asked() != StartupMoment::fully_made) return;
    (new FullyMadeProbe(window, report))->parts_made();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event == posted_ && !reported_) {
      reported_ = true;
      knocking_.stop();
      report_();
      return true;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  FullyMadeProbe(QWidget& window, Report report) : QObject(&window), window_(window), report_(report) {
    knocking_.setInterval(1);
    QObject::connect(&knocking_, &QTimer::timeout, this, [this] { knock(); });
  }

  void parts_made() {
    if (knocking_.isActive() || reported_) return;
    window_.installEventFilter(this);
    knock();
    knocking_.start();
  }

  // Posts a key that no control acts on; the event loop owns and deletes it.
  void knock() {
    auto* key = new QKeyEvent(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier);
    posted_ = key;
    QCoreApplication::postEvent(&window_, key);
  }

  QWidget& window_;
  Report report_;
  QTimer knocking_;
  const QEvent* posted_ = nullptr;
  bool reported_ = false;
};

}  // namespace kestrin
