/*
 * Detects line-break style and converts between LF and CR LF, each in one pass over the bytes.
 */
#include "cli/encoding.h"

namespace kestrin::cli {

LineBreaks detect_line_breaks(std::string_view text) {
  bool crlf = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n') continue;
    // The first LF without a CR before it decides kLf at once, so "a\r\nb\n" is kLf and only a
    // text like "a\r\nb\r\n" gives kCrLf.
    if (i == 0 || text[i - 1] != '\r') return LineBreaks::kLf;
    crlf = true;
  }
  return crlf ? LineBreaks::kCrLf : LineBreaks::kLf;
}

std::string lf_to_crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An LF that already follows a CR is left alone, so "a\r\nb\n" becomes "a\r\nb\r\n" and a
    // second call changes nothing.
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

std::string crlf_to_lf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

}  // namespace kestrin::cli
