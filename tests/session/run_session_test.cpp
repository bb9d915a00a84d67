// The single run: button, Esc and close through a run, and the result boxes.
#include "session/run_session.h"

#include <gtest/gtest.h>

#include "text/codecs.h"

namespace kestrin::session {
namespace {

using Action = RunSession::Action;
using State = RunSession::State;

// Converts a UTF-8 literal to the GBK Text that the boxes hold, so expectations are compared in
// GBK.
Text gbk(const char* utf8) { return utf8_to_gbk(Utf8Text(utf8)); }

// passes_done is one less than the failed pass, because every earlier pass finished: failed_at(2,
// …) leaves the output of pass 1.
RewriteResult failed_at(int pass, Failure failure, const char* output, const char* check) {
  RewriteResult result;
  result.output = gbk(output);
  result.check_data = gbk(check);
  result.passes_done = pass - 1;
  result.failed_pass = pass;
  result.outcome = {failure, "detail"};
  return result;
}

TEST(RunSessionTest, ButtonEscapeAndCloseThroughARun) {
  RunSession run;
  EXPECT_EQ(run.main_button_label(), "开始生成");
  EXPECT_EQ(run.press_escape(), Action::none);
  EXPECT_EQ(run.press_main_button(), Action::start);
  EXPECT_TRUE(run.busy());
  EXPECT_EQ(run.main_button_label(), "停止");
  EXPECT_EQ(run.press_main_button(), Action::stop);
  EXPECT_EQ(run.state(), State::stopping);
  EXPECT_EQ(run.press_main_button(), Action::none);  // asked once
  EXPECT_EQ(run.press_escape(), Action::none);
  // finish after a stop gives none when no close was asked for, and the run goes back to idle.
  EXPECT_EQ(run.finish(failed_at(2, Failure::stopped, "a", "ck1")), Action::none);
  EXPECT_FALSE(run.busy());
  EXPECT_EQ(run.main_button_label(), "开始生成");

  EXPECT_EQ(run.press_main_button(), Action::start);
  // Esc during a run stops it, as the main button does.
  EXPECT_EQ(run.press_escape(), Action::stop);
  EXPECT_EQ(run.state(), State::stopping);

  RunSession closing;
  EXPECT_EQ(closing.request_close(), Action::close);  // idle: at once
  EXPECT_EQ(closing.press_main_button(), Action::start);
  // A close during a run first asks the run to stop; a second close adds nothing, and finish then
  // gives the pending close.
  EXPECT_EQ(closing.request_close(), Action::stop);
  EXPECT_EQ(closing.request_close(), Action::none);
  EXPECT_EQ(closing.finish(failed_at(1, Failure::stopped, "", "")), Action::close);
}

TEST(RunSessionTest, BoxesAfterSuccessFailureAndStop) {
  const struct {
    RewriteResult result;
    const char* output;
    // A failure puts "第N次处理失败：" with its reason before the last good pass's check data, joined by
    // CR LF; at pass 1 there is nothing to show, so the check data is left out.
    const char* check;
  } table[] = {
      {{gbk("改写\r\n后"), gbk("原创度 97%"), 2, 0, {}}, "改写\r\n后", "原创度 97%"},
      {failed_at(2, Failure::connect_timed_out, "第一次", "原创度 90%"), "第一次",
       "第2次处理失败：连接服务超时。上方为第1次的结果\r\n原创度 90%"},
      {failed_at(1, Failure::refused, "", ""), "", "第1次处理失败：服务拒绝连接。没有可显示的结果"},
      {failed_at(3, Failure::stopped, "第二次", "原创度 95%"), "第二次",
       "已在第3次处理时停止。上方为第2次的结果\r\n原创度 95%"},
      {run_not_carried_out("no thread to run on"), "", "第1次处理失败：与服务通信失败。没有可显示的结果"},
      // The service's check data shows its control characters escaped, its lines kept.
      {{gbk("改写"), gbk("原创度\x1b]0;t\a\r\n97%"), 1, 0, {}}, "改写", "原创度\\x1b]0;t\\x07\r\n97%"},
      {failed_at(2, Failure::reply_cut_off, "第一次", "\x1b[2J原创度 90%"), "第一次",
       "第2次处理失败：服务返回的内容不完整。上方为第1次的结果\r\n\\x1b[2J原创度 90%"},
  };
  // Each row gets a fresh session; the Action that finish returns is not needed here.
  for (const auto& row : table) {
    RunSession run;
    ASSERT_EQ(run.press_main_button(), Action::start);
    (void)run.finish(row.result);
    EXPECT_EQ(run.output_box(), gbk(row.output));
    EXPECT_EQ(run.check_box(), gbk(row.check)) << gbk_to_utf8(run.check_box()).view();
  }
}

}  // namespace
}  // namespace kestrin::session

namespace kestrin::session {
namespace {

// Only ASCII digits and minus are taken as text; control codes such as backspace, 0x16, 0x03 and
// DEL also pass, while full-width digits and CJK numerals are refused.
TEST(PassesBoxTest, TakesDigitsMinusAndControlCharactersOnly) {
  for (const char32_t c : {U'0', U'5', U'9', U'-', U'\b', U'\x16', U'\x03', U'\x7f'}) {
    EXPECT_TRUE(passes_box_takes(c)) << static_cast<unsigned>(c);
  }
  for (const char32_t c : {U'a', U'.', U'+', U' ', U'/', U':', U'１', U'二', U'\U0001F600'}) {
    EXPECT_FALSE(passes_box_takes(c)) << static_cast<unsigned>(c);
  }
}

}  // namespace
}  // namespace kestrin::session
