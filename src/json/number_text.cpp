/*
 * Converts between doubles and text using to_chars and from_chars, which never consult the C
 * locale, so '.' is always the decimal point. number_to_plain_text gives script-style spellings,
 * number_to_g13_text copies printf's "%.13g" with the exponent padded to three digits, and
 * text_to_number parses trimmed decimal text and gives 0 for anything it cannot read in full.
 */
#include "json/number_text.h"

#include <charconv>
#include <cmath>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace kestrin {

Text number_to_plain_text(double value) {
  if (std::isnan(value)) return Text("NaN");
  if (std::isinf(value)) return Text(value > 0 ? "Infinity" : "-Infinity");
  // This also catches -0, because -0 == 0, so negative zero prints as "0".
  if (value == 0) return Text("0");
  char buffer[64];
  std::to_chars_result written{};
  // Integers under 1e21 print with no fraction digits, so 1e20 becomes twenty-one digits; 1e21
  // falls to general form and gives "1e+21".
  if (std::trunc(value) == value && std::fabs(value) < 1e21) {
    written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 0);
  } else {
    written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
  }
  // If to_chars reports an error, the result is an empty Text.
  if (written.ec != std::errc()) return Text();
  return Text(std::string_view(buffer, static_cast<std::size_t>(written.ptr - buffer)));
}

Text number_to_g13_text(double value) {
  if (std::isnan(value)) return Text("nan");
  if (std::isinf(value)) return Text(value > 0 ? "inf" : "-inf");
  char buffer[64];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 13);
  if (written.ec != std::errc()) return Text();
  std::string text(buffer, written.ptr);
  if (const auto e = text.find('e'); e != std::string::npos) {
    // This counts the exponent digits after the 'e' and its sign. For "1e+20" that is 2, so one
    // '0' is inserted, giving "1e+020".
    const std::size_t digits = text.size() - (e + 2);  // after the letter and its sign
    if (digits < 3) text.insert(e + 2, 3 - digits, '0');
  }
  return Text(std::move(text));
}

double text_to_number(const Text& text) {
  std::string_view s = text.view();
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // The sign is removed first because from_chars rejects a leading '+'. This test also turns away
  // "inf" and "nan", which from_chars would accept, so "Infinity" gives 0.
  const bool starts_like_number =
      !s.empty() && ((s[0] >= '0' && s[0] <= '9') || (s[0] == '.' && s.size() > 1 && s[1] >= '0' && s[1] <= '9'));
  if (!starts_like_number) return 0;
  double value = 0;
  const auto read = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
  // Trailing text ("12abc") and out-of-range input ("1e400") both give 0.
  if (read.ec != std::errc() || read.ptr != s.data() + s.size()) return 0;
  return negative ? -value : value;
}

}  // namespace kestrin
