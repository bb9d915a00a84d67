// The single-article run as the window sees it: whether a run is going on, what 按钮1 reads,
// what a press of it, Esc or a close of the window does, and what the two result boxes show
// once the run has ended. Single-threaded: the front-end feeds it on its GUI thread.
#pragma once

#include <string_view>

#include "rewrite/article.h"
#include "text/types.h"

namespace kestrin::session {

// 编辑框5 (the pass count) takes a typed character when it is a digit 0 to 9 or "-", or a
// control character (Backspace, the clipboard keys); every other typed character is refused.
// Pasted text is not filtered.
[[nodiscard]] bool passes_box_takes(char32_t typed) noexcept;

// The result of a run that could not be carried out at all (no thread to run on, memory run
// out on the way): its first pass failed with Failure::exchange_failed, `why` as the detail.
[[nodiscard]] RewriteResult run_not_carried_out(const char* why);

class RunSession {
 public:
  enum class State { idle, running, stopping };
  // What the front-end does after an input.
  enum class Action {
    none,   // nothing
    start,  // empty 编辑框3, read the article and the passes, run them on a worker
    stop,   // ask the worker's exchange to stop (it ends within a second)
    close,  // close the window now
  };

  [[nodiscard]] State state() const noexcept { return state_; }
  // True while a run is going on: every input but 按钮1 and Esc is refused.
  [[nodiscard]] bool busy() const noexcept { return state_ != State::idle; }
  // 按钮1's caption: its fixed one ("开始生成") when idle, "停止" during a run.
  [[nodiscard]] std::string_view main_button_label() const noexcept;

  // 按钮1: starts a run when idle, asks the run to stop while it goes on (once).
  [[nodiscard]] Action press_main_button();
  // Esc: asks a running run to stop; nothing otherwise.
  [[nodiscard]] Action press_escape();
  // A close of the window: close when idle; during a run, stop it and close once it has ended.
  [[nodiscard]] Action request_close();

  // The worker's result, on the GUI thread. Ends the run: the boxes take their new content.
  // close when a close of the window waited for the run, none otherwise.
  [[nodiscard]] Action finish(const RewriteResult& result);

  // 编辑框3 after the last run: the output of its last good pass (CR LF line breaks).
  [[nodiscard]] const Text& output_box() const noexcept { return output_; }
  // 编辑框4 after the last run: the check data when every pass was good; otherwise the line
  // naming the pass and the reason (or the stop), then CR LF and the last good check data.
  [[nodiscard]] const Text& check_box() const noexcept { return check_; }

 private:
  State state_ = State::idle;
  bool close_waiting_ = false;
  Text output_;
  Text check_;
};

}  // namespace kestrin::session
