// The rule for showing outside text: which characters become escapes, in UTF-8 and in GBK,
// on one line or on many.
#include "text/shown_text.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrin {
namespace {

struct ShownCase {
  std::string text;
  ShownLines lines;
  std::string shown;
};

TEST(ShownTextTest, Utf8ControlsBecomeEscapes) {
  const ShownCase cases[] = {
      {"plain 原创度 97%", ShownLines::one, "plain 原创度 97%"},
      {"\x1b]0;title\x07", ShownLines::one, "\\x1b]0;title\\x07"},
      {"\x1b]52;c;aGk=\x1b\\", ShownLines::one, "\\x1b]52;c;aGk=\\x1b\\"},  // OSC 52
      {"\x1b[2J\x1b[H", ShownLines::one, "\\x1b[2J\\x1b[H"},
      {"a\tb", ShownLines::one, "a\tb"},
      {"a\r\nsummary: 0 failed", ShownLines::one, "a\\r\\nsummary: 0 failed"},
      {"a\r\nb\nc", ShownLines::many, "a\r\nb\nc"},
      {std::string("nul\0.", 5), ShownLines::many, "nul\\x00."},
      {"\x7f\x08\x0c", ShownLines::many, "\\x7f\\x08\\x0c"},
      {"\xc2\x9b" "31m \xc2\x80 \xc2\x9f \xc2\xa0", ShownLines::one, "\\x9b31m \\x80 \\x9f \xc2\xa0"},  // C1; NBSP stays
      {"\x9b" "2J", ShownLines::one, "\\x9b2J"},                      // a lone byte that is not UTF-8
      {"\xe5\x8e", ShownLines::one, "\\xe5\\x8e"},                    // a character cut short
      {"back\\x1b", ShownLines::one, "back\\x1b"},                    // a backslash stays
  };
  for (const ShownCase& c : cases) {
    EXPECT_EQ(escape_controls(c.text, c.lines), c.shown) << c.shown;
  }
}

TEST(ShownTextTest, GbkControlsBecomeEscapesAndCharactersStay) {
  const ShownCase cases[] = {
      {"\xd4\xad\xb4\xb4\xb6\xc8 97%", ShownLines::one, "\xd4\xad\xb4\xb4\xb6\xc8 97%"},  // 原创度
      {"\xd4\xad\x1b[2J", ShownLines::one, "\xd4\xad\\x1b[2J"},
      {"\x81\x40\xfe\xfe", ShownLines::one, "\x81\x40\xfe\xfe"},  // the ends of the pair ranges
      {"\x9b\x1b[m", ShownLines::one, "\\x9b\\x1b[m"},            // a lead byte before ESC
      {"\xd4", ShownLines::one, "\\xd4"},                         // a lead byte at the end
      {"a\r\nb", ShownLines::many, "a\r\nb"},
      {"a\r\nb", ShownLines::one, "a\\r\\nb"},
      {"\xff\x7f", ShownLines::one, "\\xff\\x7f"},
  };
  for (const ShownCase& c : cases) {
    EXPECT_EQ(escape_controls(Text(c.text), c.lines).str(), c.shown) << c.shown;
  }
}

}  // namespace
}  // namespace kestrin
