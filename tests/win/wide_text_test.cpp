// The text boundary of the Win32 window: what crosses between the controls' wide strings,
// Text (GBK) and the session's UTF-8 words.
#include "win/wide_text.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrin::win {
namespace {

TEST(WideText, GbkRoundTripsThroughTheControls) {
  // "春眠不觉晓" and a CR LF, in GBK.
  const Text gbk("\xB4\xBA\xC3\xDF\xB2\xBB\xBE\xF5\xCF\xFE\r\nSEO");
  const std::wstring wide = wide_from_text(gbk);
  EXPECT_EQ(wide, L"春眠不觉晓\r\nSEO");
  EXPECT_EQ(text_from_wide(wide), gbk);
  EXPECT_EQ(wide_from_text(Text()), L"");
  EXPECT_EQ(text_from_wide(L""), Text());
}

TEST(WideText, WhatGbkLacksBecomesAQuestionMark) {
  EXPECT_EQ(text_from_wide(L"a\U0001F600b"), Text("a?b"));
  // A zero unit ends the text.
  EXPECT_EQ(text_from_wide(std::wstring(L"ab\0cd", 5)), Text("ab"));
}

TEST(WideText, Utf8WordsBothWays) {
  EXPECT_EQ(wide_from_utf8("完成 3 个，失败 0 个"), L"完成 3 个，失败 0 个");
  EXPECT_EQ(utf8_from_wide(L"第 三 篇.txt"), "第 三 篇.txt");
  EXPECT_EQ(wide_from_utf8("a\xFF" "b"), L"a?b");
}

TEST(WideText, LineBreaksBecomeCrLf) {
  const struct {
    const wchar_t* in;
    const wchar_t* out;
  } cases[] = {
      {L"", L""},
      {L"a\nb", L"a\r\nb"},
      {L"a\r\nb", L"a\r\nb"},
      {L"a\rb", L"a\r\nb"},
      {L"\n\n", L"\r\n\r\n"},
      {L"a\r\n\nb\r", L"a\r\n\r\nb\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(with_crlf_breaks(c.in), c.out) << testing::PrintToString(std::wstring(c.in));
}

}  // namespace
}  // namespace kestrin::win
