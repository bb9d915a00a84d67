// The single run's states and result boxes.
#include "session/run_session.h"

#include <utility>

#include "session/layout.h"
#include "session/wording.h"

#include "text/codecs.h"
#include "text/shown_text.h"
#include "text/text_ops.h"

namespace kestrin::session {

// Control characters (below 0x20, and DEL 0x7F) are let through so that Backspace and the
// clipboard keys keep working. For example, U'\b' (0x08) is taken and U'a' (0x61) is refused.
bool passes_box_takes(char32_t typed) noexcept {
  const bool control = typed < 0x20 || typed == 0x7F;
  return control || (typed >= U'0' && typed <= U'9') || typed == U'-';
}

std::string_view RunSession::main_button_label() const noexcept {
  return busy() ? layout::kStopCaption : layout::kRewriteButton.caption;
}

// Only a press while idle empties output_, so the last run's output stays until the next run
// starts. A press while stopping gives none, so the worker is asked to stop only once.
RunSession::Action RunSession::press_main_button() {
  switch (state_) {
    case State::idle:
      state_ = State::running;
      output_ = Text();
      return Action::start;
    case State::running:
      state_ = State::stopping;
      return Action::stop;
    case State::stopping:
      break;
  }
  return Action::none;
}

// Esc never starts a run, and it does nothing while a stop is already under way.
RunSession::Action RunSession::press_escape() {
  if (state_ != State::running) return Action::none;
  state_ = State::stopping;
  return Action::stop;
}

// close_waiting_ is set while running and while stopping, so finish returns close once the run
// ends. While stopping, the stop was asked for already, so none is returned.
RunSession::Action RunSession::request_close() {
  if (state_ == State::idle) return Action::close;
  close_waiting_ = true;
  if (state_ == State::running) {
    state_ = State::stopping;
    return Action::stop;
  }
  return Action::none;
}

// failed_pass is 1, so the line that finish builds names the first pass.
RewriteResult run_not_carried_out(const char* why) {
  RewriteResult result;
  result.failed_pass = 1;
  result.outcome = {Failure::exchange_failed, why};
  return result;
}

RunSession::Action RunSession::finish(const RewriteResult& result) {
  state_ = State::idle;
  // The output is taken whether or not the run went well, so the box keeps the output of the last
  // good pass.
  output_ = result.output;
  if (result.ok()) {
    check_ = escape_controls(result.check_data, ShownLines::many);
  } else {
    const std::string line = result.outcome.failure == Failure::stopped
                                 ? stopped_pass_line(result.failed_pass)
                                 : failed_pass_line(result.failed_pass, failure_reason(result.outcome));
    check_ = utf8_to_gbk(Utf8Text(line));
    // The check data is added after CR LF only when there is some, so a run with no good pass
    // shows the line alone.
    if (!result.check_data.empty()) check_ = join_texts({check_, "\r\n", escape_controls(result.check_data, ShownLines::many)});
  }
  // std::exchange clears the flag, so a later run does not close the window when it ends.
  return std::exchange(close_waiting_, false) ? Action::close : Action::none;
}

}  // namespace kestrin::session
