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

// Characters that a conversion would lose: how many, and the 1-based line of the first
// (lines end at LF). count 0 means nothing is lost, and first_line is then 0.
struct Losses {
  std::size_t count = 0;
  std::size_t first_line = 0;
  friend bool operator==(const Losses&, const Losses&) = default;
};

// The characters of UTF-8 text that GBK cannot represent (they would become "?"). Each
// ill-formed sequence counts as one lost character, as the conversion writes one "?" for it.
[[nodiscard]] Losses gbk_losses_of_utf8(std::string_view utf8);
// The byte sequences of GBK text that do not decode (a stray lead byte, 0x80, 0xFF, an
// unmapped pair): each would become "?" in the UTF-8 form the services receive.
[[nodiscard]] Losses undecodable_gbk(std::string_view gbk);

}  // namespace kestrin::cli
