// Refusing user input application-wide while a long operation runs on another thread:
// mouse, wheel, keys, touch, drag and drop and requests to close a window are swallowed,
// while painting, timers and everything else go on. A few openings stay: widgets that keep
// taking input as usual (the stop button, a window of its own), windows whose close requests
// still reach them, and Esc in one window, which calls back instead of reaching a control.
// A busy cursor shows meanwhile.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <vector>

class QWindow;

namespace kestrin {

class InputGate : public QObject {
 public:
  struct Openings {
    // These widgets and everything inside them (in their own window) take input as usual,
    // close requests included.
    std::vector<QPointer<QWidget>> open;
    // Windows whose close requests reach them (their closeEvent decides).
    std::vector<QPointer<QWidget>> closable;
    // A press of Esc anywhere in this window calls on_escape; the key reaches no control.
    QPointer<QWidget> escape_window;
    std::function<void()> on_escape;
  };

  // Starts refusing input, but for `openings`, and shows the busy cursor, until destroyed.
  explicit InputGate(Openings openings = {});
  ~InputGate() override;
  InputGate(const InputGate&) = delete;
  InputGate& operator=(const InputGate&) = delete;

  // True for the kinds of event the gate swallows.
  [[nodiscard]] static bool is_refused(int event_type);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  [[nodiscard]] bool is_open(const QWidget* widget, int event_type) const;
  [[nodiscard]] bool is_escape(QObject* watched, const QEvent* event) const;

  Openings openings_;
};

}  // namespace kestrin
