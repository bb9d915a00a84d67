// The failure wording table and the result-box lines.
#include "session/wording.h"

namespace kestrin::session {
namespace {

// What the line adds after the pass that failed or stopped: where the result shown comes from.
std::string shown_result(int pass) {
  // A pass of 1 or less has no earlier pass to show; otherwise the line names the pass before,
  // e.g. pass 4 gives "上方为第3次的结果".
  if (pass <= 1) return "没有可显示的结果";
  return "上方为第" + std::to_string(pass - 1) + "次的结果";
}

}  // namespace

std::string_view failure_wording(Failure failure) {
  switch (failure) {
    case Failure::none: return "完成";
    case Failure::bad_url: return "服务地址无效";
    case Failure::refused: return "服务拒绝连接";
    case Failure::name_not_resolved: return "找不到服务器";
    case Failure::connect_timed_out: return "连接服务超时";
    case Failure::closed_without_reply: return "服务未回复就断开了连接";
    case Failure::not_http_reply: return "服务的回复不是HTTP回复";
    case Failure::stalled: return "服务长时间没有响应";
    case Failure::deadline_passed: return "处理超过时限";
    case Failure::reply_too_large: return "服务返回的内容过大";
    case Failure::reply_cut_off: return "服务返回的内容不完整";
    case Failure::redirect_refused: return "服务要求转到其他地址，已拒绝";
    case Failure::tls: return "安全连接失败";
    case Failure::stopped: return "已停止";
    case Failure::exchange_failed: return "与服务通信失败";
    case Failure::reply_not_utf8: return "服务返回的内容编码有误";
    case Failure::reply_not_json: return "服务返回的内容无法识别";
    case Failure::reply_too_complex: return "服务返回的内容过于复杂";
    case Failure::no_str: return "服务没有返回结果";
    case Failure::empty_str: return "服务返回了空结果";
    case Failure::str_has_nul: return "服务返回的结果含有空字符";
    case Failure::str_not_text: return "服务返回的结果不是文本";
    case Failure::input_unreadable: return "无法读取文件";
    case Failure::input_too_large: return "文件太大";
    case Failure::write_failed: return "无法写入保存目录";
    case Failure::keyword_lost: return "关键词未能保留";
  }
  // Reached only by a Failure value that no case above names, such as one cast from an integer
  // outside the enumerators.
  return "未知错误";
}

// A lost keyword whose name is in detail replaces the phrase outright, so service_words are not
// added in that case; with an empty detail it falls through to the plain phrase "关键词未能保留".
std::string failure_reason(const Outcome& outcome) {
  // The keyword lost is named in the phrase itself: 关键词“品牌”未能保留.
  if (outcome.failure == Failure::keyword_lost && !outcome.detail.empty()) {
    return "关键词“" + outcome.detail + "”未能保留";
  }
  std::string reason(failure_wording(outcome.failure));
  // With no service words only the phrase is returned, e.g. Failure::stalled gives "服务长时间没有响应".
  if (!outcome.service_words.empty()) reason += "：" + outcome.service_words;
  return reason;
}

std::string failed_pass_line(int pass, std::string_view reason) {
  // Pass 2 with reason "处理超过时限" gives "第2次处理失败：处理超过时限。上方为第1次的结果".
  return "第" + std::to_string(pass) + "次处理失败：" + std::string(reason) + "。" + shown_result(pass);
}

std::string local_estimate_line(int percent) {
  // The percent is written as given, with no clamping to 0–100.
  return "本地估算原创度：" + std::to_string(percent) + "%";
}

std::string stopped_pass_line(int pass) {
  return "已在第" + std::to_string(pass) + "次处理时停止。" + shown_result(pass);
}

std::string run_progress_line(int pass, int passes) {
  // Pass and passes are printed as given; pass is not checked against passes.
  return "正在进行第" + std::to_string(pass) + "次处理（共" + std::to_string(passes) + "次）…";
}

}  // namespace kestrin::session
