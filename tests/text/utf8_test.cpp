// The UTF-8 decoder in both modes: well-formed and ill-formed sequences with the offset of
// the first bad one and one replacement per bad sequence, the encoders, and recoding between
// UTF-8 and the script engine's CESU-8.
#include "text/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrin {
namespace {

constexpr std::size_t npos = std::string_view::npos;

std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

struct DecodeCase {
  std::string bytes;
  Utf8Mode mode;
  std::size_t first_invalid;
  std::u32string decoded;  // with "?" as the replacement
};

TEST(Utf8Test, DecodesWellFormedAndReplacesEachIllFormedSequenceOnce) {
  constexpr Utf8Mode kStrict = Utf8Mode::kStrict;
  constexpr Utf8Mode kCesu8 = Utf8Mode::kCesu8;
  const std::vector<DecodeCase> cases = {
      {"", kStrict, npos, U""},
      {"plain ascii", kStrict, npos, U"plain ascii"},
      {"\xC2\x80\xDF\xBF", kStrict, npos, U"\u0080\u07FF"},               // two-byte bounds
      {"\xE0\xA0\x80\xEF\xBF\xBF", kStrict, npos, U"\u0800\uFFFF"},       // three-byte bounds
      {"\xED\x9F\xBF\xEE\x80\x80", kStrict, npos, U"\uD7FF\uE000"},       // around surrogates
      {"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", kStrict, npos, U"\U00010000\U0010FFFF"},
      {"\xE4\xB8\xAD\xE6\x96\x87", kStrict, npos, U"\u4E2D\u6587"},       // 中文
      // Ill-formed: the maximal subpart is one sequence, a byte that starts none is one.
      {"\xC0\x80", kStrict, 0, U"??"},                                      // overlong NUL
      {"\xC1\xBF", kStrict, 0, U"??"},
      {"\xE0\x80\xAF", kStrict, 0, U"???"},                                 // overlong slash
      {"\xF0\x8F\xBF\xBF", kStrict, 0, U"????"},                            // overlong U+FFFF
      {"a\xED\xA0\x80" "b", kStrict, 1, U"a???b"},                          // a surrogate
      {"\xED\xA0\xBD\xED\xB8\x80", kStrict, 0, U"??????"},                  // a CESU-8 pair
      {"\xF4\x90\x80\x80", kStrict, 0, U"????"},                            // above U+10FFFF
      {"\xF5\x80\x80\x80", kStrict, 0, U"????"},
      {"ab\xE4\xB8", kStrict, 2, U"ab?"},                                   // cut off at the end
      {"\xF0\x9F\x98" "x", kStrict, 0, U"?x"},                              // cut short mid-text
      {"\xE4" "a\xE4\xB8\xE4\xB8\xAD", kStrict, 0, U"?a?\u4E2D"},
      {"\x80\xBF", kStrict, 0, U"??"},                                      // lone continuations
      {"ok\xFF\xFE", kStrict, 2, U"ok??"},
      {"\xD6\xD0\xCE\xC4", kStrict, 0, U"????"},                            // 中文 in GBK
      {"0123456789abcdef\xFF", kStrict, 16, U"0123456789abcdef?"},          // past a long ASCII run
      {"0123456\xE4\xB8\xAD" "01234567\x80", kStrict, 18, U"0123456\u4E2D01234567?"},
      // CESU-8: a pair is one character; four-byte forms are taken as well.
      {"\xED\xA0\xBD\xED\xB8\x80", kCesu8, npos, U"\U0001F600"},
      {"\xED\xAF\xBF\xED\xBF\xBF", kCesu8, npos, U"\U0010FFFF"},
      {"\xED\xA0\x80\xED\xB0\x80", kCesu8, npos, U"\U00010000"},
      {"\xF0\x9F\x98\x80", kCesu8, npos, U"\U0001F600"},
      {"\xE4\xB8\xAD\xED\x9F\xBF", kCesu8, npos, U"\u4E2D\uD7FF"},
      {"a\xED\xA0\x80" "b", kCesu8, 1, U"a?b"},                            // a lone high surrogate
      {"\xED\xB0\x80", kCesu8, 0, U"?"},                                    // a lone low one
      {"\xED\xB8\x80\xED\xA0\xBD", kCesu8, 0, U"??"},                      // low before high
      {"\xED\xA0\xBD\xED\xA0\xBD", kCesu8, 0, U"??"},                      // two high
      {"\xED\xA0\xBD\xED\xB8", kCesu8, 0, U"??"},                          // the low one cut short
      {"x\xED\xA0\xBD\xE4\xB8\xAD", kCesu8, 1, U"x?\u4E2D"},
      {"\xC0\x80", kCesu8, 0, U"??"},                                       // still overlong
      {"\xF4\x90\x80\x80", kCesu8, 0, U"????"},
  };
  for (const DecodeCase& c : cases) {
    EXPECT_EQ(first_invalid_utf8(c.bytes, c.mode), c.first_invalid) << hex(c.bytes);
    EXPECT_EQ(decode_utf8(c.bytes, U'?', c.mode), c.decoded) << hex(c.bytes);
  }
}

TEST(Utf8Test, SequenceLengthLetsDecodingResumeAtTheNextPossibleStart) {
  struct Case {
    std::string bytes;
    Utf8Mode mode;
    Utf8Sequence expected;
  };
  const std::vector<Case> cases = {
      {"a", Utf8Mode::kStrict, {U'a', 1, true}},
      {"\xE4\xB8\xAD", Utf8Mode::kStrict, {0x4E2D, 3, true}},
      {"\xF0\x9F\x98\x80", Utf8Mode::kStrict, {0x1F600, 4, true}},
      {"\xED\xA0\xBD\xED\xB8\x80", Utf8Mode::kCesu8, {0x1F600, 6, true}},
      {"\xF0\x9F\x98", Utf8Mode::kStrict, {0, 3, false}},
      {"\xE4\xB8" "a", Utf8Mode::kStrict, {0, 2, false}},
      {"\xED\xA0\x80", Utf8Mode::kStrict, {0, 1, false}},
      {"\xED\xA0\x80", Utf8Mode::kCesu8, {0, 3, false}},
      {"\xFF", Utf8Mode::kStrict, {0, 1, false}},
  };
  for (const Case& c : cases) {
    const Utf8Sequence got = decode_utf8_sequence(c.bytes, 0, c.mode);
    EXPECT_EQ(got.well_formed, c.expected.well_formed) << hex(c.bytes);
    EXPECT_EQ(got.length, c.expected.length) << hex(c.bytes);
    if (c.expected.well_formed) {
      EXPECT_EQ(got.code_point, c.expected.code_point) << hex(c.bytes);
    }
  }
  EXPECT_EQ(decode_utf8("\xE4\xB8"), std::u32string(1, kReplacementCharacter));  // the default
}

TEST(Utf8Test, EncodesInBothFormsAndReplacesWhatIsNoCharacter) {
  struct Case {
    char32_t code_point;
    std::string utf8;
    std::string cesu8;
  };
  const std::vector<Case> cases = {
      {U'A', "A", "A"},
      {0xE9, "\xC3\xA9", "\xC3\xA9"},
      {0x4E2D, "\xE4\xB8\xAD", "\xE4\xB8\xAD"},
      {0xFFFF, "\xEF\xBF\xBF", "\xEF\xBF\xBF"},
      {0x1F600, "\xF0\x9F\x98\x80", "\xED\xA0\xBD\xED\xB8\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF", "\xED\xAF\xBF\xED\xBF\xBF"},
      {0xD800, "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
      {0xDFFF, "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
      {0x110000, "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    std::string cesu8;
    append_cesu8(cesu8, c.code_point);
    EXPECT_EQ(hex(encode_utf8(c.code_point)), hex(c.utf8)) << static_cast<unsigned>(c.code_point);
    EXPECT_EQ(hex(cesu8), hex(c.cesu8)) << static_cast<unsigned>(c.code_point);
  }
}

TEST(Utf8Test, EveryCharacterSurvivesBothFormsAndBack) {
  std::string utf8;
  std::string cesu8;
  std::u32string all;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    all.push_back(c);
    append_utf8(utf8, c);
    append_cesu8(cesu8, c);
  }
  EXPECT_EQ(first_invalid_utf8(utf8), npos);
  EXPECT_EQ(first_invalid_utf8(cesu8, Utf8Mode::kCesu8), npos);
  EXPECT_TRUE(decode_utf8(utf8) == all);
  EXPECT_TRUE(decode_utf8(cesu8, U'?', Utf8Mode::kCesu8) == all);
  EXPECT_TRUE(recode_utf8(utf8, Utf8Mode::kStrict, Utf8Mode::kCesu8, "?") == cesu8);
  EXPECT_TRUE(recode_utf8(cesu8, Utf8Mode::kCesu8, Utf8Mode::kStrict, "?") == utf8);
}

TEST(Utf8Test, RecodeRewritesOnlyWhatTheTargetFormLacks) {
  struct Case {
    std::string bytes;
    Utf8Mode from;
    Utf8Mode to;
    std::string expected;
  };
  constexpr Utf8Mode kStrict = Utf8Mode::kStrict;
  constexpr Utf8Mode kCesu8 = Utf8Mode::kCesu8;
  const std::vector<Case> cases = {
      {"", kStrict, kCesu8, ""},
      {"abc \xE4\xB8\xAD", kStrict, kCesu8, "abc \xE4\xB8\xAD"},
      {"a\xF0\x9F\x98\x80" "b", kStrict, kCesu8, "a\xED\xA0\xBD\xED\xB8\x80" "b"},
      {"x\xFFy\xE4\xB8", kStrict, kCesu8, "x?y?"},
      {"\xED\xA0\xBD\xED\xB8\x80", kStrict, kCesu8, "??????"},   // a pair is not UTF-8
      {"a\xED\xA0\xBD\xED\xB8\x80" "b", kCesu8, kStrict, "a\xF0\x9F\x98\x80" "b"},
      {"\xED\xA0\x80x\xED\xB0\x80", kCesu8, kStrict, "?x?"},       // lone surrogates
      {"\xF0\x9F\x98\x80", kCesu8, kStrict, "\xF0\x9F\x98\x80"},
      {"\xF0\x9F\x98\x80", kCesu8, kCesu8, "\xED\xA0\xBD\xED\xB8\x80"},
      {"ok\xC0\x80\xE4\xB8\xAD", kStrict, kStrict, "ok??\xE4\xB8\xAD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hex(recode_utf8(c.bytes, c.from, c.to, "?")), hex(c.expected)) << hex(c.bytes);
  }
  EXPECT_EQ(recode_utf8("a\xFF" "b", kStrict, kStrict, "\xEF\xBF\xBD"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(recode_utf8("a\xFF" "b", kStrict, kStrict, ""), "ab");
}

// The first byte at or above a bound, at every place in and after the eight-byte blocks, and
// bytes just below the bound (which must not be taken for it) all around.
TEST(Utf8Test, FirstByteFromFindsOnlyBytesAtTheBound) {
  for (const unsigned char least : {0x80, 0xA4, 0xEE, 0xF0, 0xFF}) {
    for (std::size_t size = 0; size <= 19; ++size) {
      const std::string below(size, static_cast<char>(least - 1));
      EXPECT_EQ(first_byte_from(below, least), std::string_view::npos) << int{least} << " " << size;
      EXPECT_EQ(first_byte_from(std::string(size, 'a'), least), std::string_view::npos);
      for (std::size_t at = 0; at < size; ++at) {
        std::string bytes = below;
        bytes[at] = static_cast<char>(least);
        if (at + 1 < size) bytes[at + 1] = static_cast<char>(0xFF);
        EXPECT_EQ(first_byte_from(bytes, least), at) << int{least} << " " << size << " " << at;
      }
    }
  }
}

}  // namespace
}  // namespace kestrin
