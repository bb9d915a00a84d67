// The window's words for what happened: one Chinese phrase per failure reason, and the lines
// that the result boxes show when a run fails or is stopped. Texts are UTF-8.
#pragma once

#include <string>
#include <string_view>

#include "rewrite/failure.h"

namespace kestrin::session {

// The phrase for a failure reason, e.g. "连接服务超时" for Failure::connect_timed_out;
// "完成" for Failure::none.
[[nodiscard]] std::string_view failure_wording(Failure failure);

// The reason of a failed outcome as the window shows it: its phrase, then what the service
// said when it said something ("服务没有返回结果：余额不足"); for a lost keyword the phrase
// names it from the outcome's detail: "关键词“品牌”未能保留".
[[nodiscard]] std::string failure_reason(const Outcome& outcome);

// The line shown when pass `pass` (1-based) of a run failed for `reason`:
// "第2次处理失败：连接服务超时。上方为第1次的结果"; for the first pass the line says that
// there is no result: "第1次处理失败：连接服务超时。没有可显示的结果".
[[nodiscard]] std::string failed_pass_line(int pass, std::string_view reason);

// 编辑框4 while pass `pass` of `passes` is under way: "正在进行第2次处理（共10次）…".
[[nodiscard]] std::string run_progress_line(int pass, int passes);

// The local originality estimate (novelty_percent) as the window shows it, never as the
// service's check data: "本地估算原创度：85%".
[[nodiscard]] std::string local_estimate_line(int percent);

// The line shown when a run was stopped during pass `pass`:
// "已在第3次处理时停止。上方为第2次的结果"; for the first pass "已在第1次处理时停止。没有可显示的结果".
[[nodiscard]] std::string stopped_pass_line(int pass);

}  // namespace kestrin::session
