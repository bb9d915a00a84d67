// The comparison view's texts and marks: line breaks made uniform, marks counted in UTF-16
// units of the text the box shows.
#include "session/comparison.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrin::session {
namespace {

using Marks = std::vector<ComparisonMark>;

TEST(Comparison, MarksCountTheUnitsABoxShows) {
  const struct {
    const char* name;
    std::string input;
    std::string output;
    std::string shown_output;
    Marks marks;
  } table[] = {
      {"unchanged", "今天天气很好，我们去公园", "今天天气很好，我们去公园", "今天天气很好，我们去公园", {}},
      {"a phrase moved counts as unchanged", "我们去公园。今天天气很好", "今天天气很好。我们去公园",
       "今天天气很好。我们去公园", {{6, 1}}},
      {"a new word in the middle", "今天天气很好我们去公园散步", "今天天气很好他们去公园散步",
       "今天天气很好他们去公园散步", {{6, 1}}},
      // CR LF is one unit, as the box holds it: the mark after it starts at 6, not 7.
      {"CR LF before a change", "第一行文字\r\n第二行文字", "第一行文字\r\n全新的内容",
       "第一行文字\n全新的内容", {{6, 5}}},
      {"lone CR", "甲乙丙丁\r戊己庚辛", "甲乙丙丁\r新新新新", "甲乙丙丁\n新新新新", {{5, 4}}},
      // A character above U+FFFF is two units.
      {"a character above U+FFFF before a change", "😀😀前面相同的文字", "😀😀前面相同的文字改动",
       "😀😀前面相同的文字改动", {{11, 2}}},
      {"an ill-formed byte is one U+FFFD", "原来的文章内容", "原来的文章内容\xff", "原来的文章内容\xEF\xBF\xBD",
       {{7, 1}}},
      {"empty input: all of the output", "", "全新的文章", "全新的文章", {{0, 5}}},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    const Comparison comparison = make_comparison(row.input, row.output);
    EXPECT_EQ(comparison.output, row.shown_output);
    EXPECT_EQ(comparison.marks, row.marks);
    EXPECT_EQ(comparison.input.find('\r'), std::string::npos);
  }
}

TEST(Comparison, EstimateIsTheLocalOneAndNamedSo) {
  EXPECT_EQ(make_comparison("今天天气很好我们去公园", "今天天气很好我们去公园").estimate, "本地估算原创度：0%");
  EXPECT_EQ(make_comparison("今天天气很好", "明日雨水较多").estimate, "本地估算原创度：100%");
}

}  // namespace
}  // namespace kestrin::session
