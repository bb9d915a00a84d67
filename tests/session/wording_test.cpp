// The failure wording: every reason has its own phrase, and the result-box lines.
#include "session/wording.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace kestrin::session {
namespace {

// Each row pairs a reason with the phrase failure_wording must give. The loop also checks that no
// two rows share a phrase, and the count check after it ties the number of rows to the last
// enumerator's value plus one.
TEST(WordingTest, EveryFailureHasItsOwnPhrase) {
  const struct {
    Failure failure;
    const char* phrase;
  } table[] = {
      {Failure::none, "完成"},
      {Failure::bad_url, "服务地址无效"},
      {Failure::refused, "服务拒绝连接"},
      {Failure::name_not_resolved, "找不到服务器"},
      {Failure::connect_timed_out, "连接服务超时"},
      {Failure::closed_without_reply, "服务未回复就断开了连接"},
      {Failure::not_http_reply, "服务的回复不是HTTP回复"},
      {Failure::stalled, "服务长时间没有响应"},
      {Failure::deadline_passed, "处理超过时限"},
      {Failure::reply_too_large, "服务返回的内容过大"},
      {Failure::reply_cut_off, "服务返回的内容不完整"},
      {Failure::redirect_refused, "服务要求转到其他地址，已拒绝"},
      {Failure::tls, "安全连接失败"},
      {Failure::stopped, "已停止"},
      {Failure::exchange_failed, "与服务通信失败"},
      {Failure::reply_not_utf8, "服务返回的内容编码有误"},
      {Failure::reply_not_json, "服务返回的内容无法识别"},
      {Failure::reply_too_complex, "服务返回的内容过于复杂"},
      {Failure::no_str, "服务没有返回结果"},
      {Failure::empty_str, "服务返回了空结果"},
      {Failure::str_has_nul, "服务返回的结果含有空字符"},
      {Failure::str_not_text, "服务返回的结果不是文本"},
      {Failure::input_unreadable, "无法读取文件"},
      {Failure::input_too_large, "文件太大"},
      {Failure::write_failed, "无法写入保存目录"},
      {Failure::keyword_lost, "关键词未能保留"},
  };
  std::set<std::string> seen;
  for (const auto& row : table) {
    // failure_name labels a failing row with the reason's name.
    EXPECT_EQ(failure_wording(row.failure), row.phrase) << failure_name(row.failure);
    // set::insert gives false as second when the phrase is already in the set, so a repeated
    // phrase fails here.
    EXPECT_TRUE(seen.insert(row.phrase).second) << "two reasons share " << row.phrase;
  }
  // The table above covers every reason up to the last one.
  EXPECT_EQ(std::size(table), static_cast<std::size_t>(Failure::keyword_lost) + 1);
}

TEST(WordingTest, PassLinesNameThePassAndWhatIsShown) {
  // The line names pass 2 and refers to the result of pass 1. Of the fields given to
  // failure_reason, the detail "after 10 s" does not appear in it.
  EXPECT_EQ(failed_pass_line(2, failure_reason({Failure::connect_timed_out, "after 10 s", {}})),
            "第2次处理失败：连接服务超时。上方为第1次的结果");
  // The third field is appended to the phrase after a colon, while the detail "status 402" stays
  // out of the line.
  EXPECT_EQ(failed_pass_line(3, failure_reason({Failure::no_str, "status 402", "余额不足"})),
            "第3次处理失败：服务没有返回结果：余额不足。上方为第2次的结果");
  EXPECT_EQ(run_progress_line(2, 10), "正在进行第2次处理（共10次）…");
  // Pass 1 has no earlier result, so the line ends differently. A plain phrase can also be passed
  // where failure_reason's output goes.
  EXPECT_EQ(failed_pass_line(1, failure_wording(Failure::refused)), "第1次处理失败：服务拒绝连接。没有可显示的结果");
  // Stopping follows the same pattern: it refers to the previous pass's result, or to none on pass
  // 1.
  EXPECT_EQ(stopped_pass_line(3), "已在第3次处理时停止。上方为第2次的结果");
  EXPECT_EQ(stopped_pass_line(1), "已在第1次处理时停止。没有可显示的结果");
  // A lost keyword is named in the line.
  EXPECT_EQ(failed_pass_line(3, failure_reason({Failure::keyword_lost, "品牌"})),
            "第3次处理失败：关键词“品牌”未能保留。上方为第2次的结果");
}

TEST(WordingTest, LocalEstimateLine) {
  // The percentage is printed as given, including the ends 0 and 100.
  EXPECT_EQ(local_estimate_line(85), "本地估算原创度：85%");
  EXPECT_EQ(local_estimate_line(0), "本地估算原创度：0%");
  EXPECT_EQ(local_estimate_line(100), "本地估算原创度：100%");
}

}  // namespace
}  // namespace kestrin::session
