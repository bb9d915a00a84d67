// Number texts: the engine's plain form, the document's "%.13g" form, and reading numbers.
#include "json/number_text.h"

#include <gtest/gtest.h>

#include <limits>
#include <utility>
#include <vector>

#include "json/text_printer.h"

namespace kestrin {
namespace {

// The plain form keeps at most 15 significant digits (1/3 gives fifteen 3s; 123456789012345678
// rounds to 12345678901234568 and is padded with a zero), prints both zeros as "0", and switches
// to exponent form, with at least two exponent digits, at 1e21 and at 1e-7.
TEST(NumberTextTest, PlainForm) {
  const std::vector<std::pair<double, const char*>> cases = {
      {85, "85"},
      {-3, "-3"},
      {0.0, "0"},
      {-0.0, "0"},
      {0.5, "0.5"},
      {1.0 / 3, "0.333333333333333"},
      {123456789012345678.0, "123456789012345680"},
      {1e21, "1e+21"},
      {1e-7, "1e-07"},
      {std::numeric_limits<double>::infinity(), "Infinity"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(number_to_plain_text(value), Text(expected)) << expected;
}

// Thirteen significant digits decide the form: 1234567890123 has 13 and stays plain, while
// 12345678901234 has 14 and becomes 1.234567890123e+013. Exponents are padded to three digits, and
// infinities and NaN print in lower case.
TEST(NumberTextTest, ThirteenDigitFormWithThreeDigitExponent) {
  const std::vector<std::pair<double, const char*>> cases = {
      {85, "85"},
      {0.5, "0.5"},
      {1.0 / 3, "0.3333333333333"},
      {1e20, "1e+020"},
      {1e-5, "1e-005"},
      {0.0001, "0.0001"},
      {1234567890123.0, "1234567890123"},
      {12345678901234.0, "1.234567890123e+013"},
      {-2.5e-300, "-2.5e-300"},
      {0.0, "0"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(number_to_g13_text(value), Text(expected)) << expected;
}

// Surrounding whitespace and a leading sign are accepted. Empty, partial, comma, hexadecimal,
// infinity, NaN and out-of-range texts all read as 0, so a result of 0 cannot tell a real zero
// from a refused text.
TEST(NumberTextTest, TextToNumberReadsOnlyWholeDecimalNumbers) {
  const std::vector<std::pair<const char*, double>> cases = {
      {"85", 85},   {" -2.5e1 ", -25}, {"+.5", 0.5}, {"1.", 1},  {"", 0},    {"-", 0},
      {".", 0},     {"1e", 0},         {"1,5", 0},   {"inf", 0}, {"nan", 0}, {"1e999", 0},
      {"\t7\n", 7}, {"0x1A", 0},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(text_to_number(Text(text)), expected) << text;
}

}  // namespace
}  // namespace kestrin
