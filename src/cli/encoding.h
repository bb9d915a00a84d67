// How the command-line tool reads and writes a text in the user's encoding: line-break
// styles, and the characters that would be lost on the way to GBK. The UTF-8 checks,
// decoding and encoding it uses (first_invalid_utf8, decode_utf8, encode_utf8) are the text
// library's, in text/utf8.h.
//
// The rewriting pipeline works on GBK text with CR LF line breaks; these operations take the
// user's bytes there and back. Pure functions on byte strings; none of them fails.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "text/gbk_losses.h"
#include "text/utf8.h"

namespace kestrin::cli {

enum class Encoding { kAuto, kGbk, kUtf8 };
enum class LineBreaks { kCrLf, kLf };

inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// kCrLf when the text has at least one CR LF and no LF without a CR before it; kLf otherwise
// (a text without any line break included).
[[nodiscard]] LineBreaks detect_line_breaks(std::string_view text);
// Every LF without a CR before it becomes CR LF; everything else stays.
[[nodiscard]] std::string lf_to_crlf(std::string_view text);
// Every CR LF becomes LF; lone CR and lone LF stay.
[[nodiscard]] std::string crlf_to_lf(std::string_view text);

// The losses on the way to GBK are the text library's (text/gbk_losses.h).
using kestrin::gbk_losses_of_utf8;
using kestrin::Losses;
using kestrin::undecodable_gbk;

}  // namespace kestrin::cli
