// The changed runs of a rewrite's output, and the protected keywords' placeholders.
#include "rewrite/changes.h"
#include "rewrite/keywords.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/stand_in/stand_in.h"

namespace kestrin {
namespace {

// Builds a vector of Utf8Text from string literals, one element for each item and in the given
// order. Empty and repeated items are kept, so tests can pass keyword lists that hold them.
std::vector<Utf8Text> words(std::initializer_list<std::string_view> list) {
  std::vector<Utf8Text> out;
  for (const std::string_view w : list) out.emplace_back(w);
  return out;
}

// The ChangedRun fields run first character, end character, first byte, end byte, each end
// exclusive. In "all new", 5 Chinese characters of 3 UTF-8 bytes each give {0, 5, 0, 15}. In
// "moved phrase", only the "。" at character 5 lies in no 4-character sequence of the input, so the
// run is {5, 6, 15, 18}. An output shorter than 4 characters is kept only when it appears whole in
// the input.
TEST(ChangedRuns, MarkWhatNoSequenceOfTheInputCovers) {
  struct Case {
    std::string name, input, output;
    std::vector<ChangedRun> runs;
  };
  const std::vector<Case> cases = {
      {"all kept", "今天天气很好，我们去公园。", "今天天气很好，我们去公园。", {}},
      {"all new", "一二三四五", "甲乙丙丁戊", {{0, 5, 0, 15}}},
      // Both halves are sequences of the input; only the joint between them is new.
      {"moved phrase", "天气很好。我们去公园", "我们去公园。天气很好", {{5, 6, 15, 18}}},
      {"changed middle", "ABCDEFGHIJ", "ABCDXYGHIJ", {{4, 6, 4, 6}}},
      // A character is kept only inside a whole 4-character sequence of the input.
      {"three-character tail", "ABCDEFGHIJ", "ABCDXYZHIJ", {{4, 10, 4, 10}}},
      {"two runs", "ABCDEFGHIJKL", "ABCDxEFGHyIJKL", {{4, 5, 4, 5}, {9, 10, 9, 10}}},
      {"empty output", "ABCD", "", {}},
      {"empty input", "", "ABCD", {{0, 4, 0, 4}}},
      {"short output found", "XABY", "AB", {}},
      {"short output not found", "XABY", "BA", {{0, 2, 0, 2}}},
      {"short input", "ABC", "ABCD", {{0, 4, 0, 4}}},
      // Characters beyond U+FFFF are one character each, four bytes each.
      {"emoji kept", "😀😁😂🤣好", "😀😁😂🤣坏", {{4, 5, 16, 19}}},
      {"emoji new", "一二三四五", "一二三四😀", {{4, 5, 12, 16}}},
      {"ill-formed byte", "ABCD", "\xFF" "ABCD", {{0, 1, 0, 1}}},
  };
  // SCOPED_TRACE adds the case name to any failure message, so a failing row can be found in the
  // table.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(changed_runs(c.input, c.output), c.runs);
  }
}

TEST(ChangedRuns, OneCharacterChangedInALargeTextIsMarkedNarrowly) {
  // 1 MiB of distinct-ish text against itself with one character changed in the middle.
  std::string input;
  // The size is checked before each append, so the loop ends just past 1 MiB with a piece ending
  // in "字". The growing numbers keep the pieces unlike one another.
  for (int i = 0; input.size() < (std::size_t{1} << 20); ++i) input += std::to_string(i * 7919) + "字";
  std::string output = input;
  // This is the first "字" at or after the halfway byte. Its UTF-8 form is 3 bytes, the same as
  // "词", so byte offsets after it match in both texts.
  const std::size_t middle = input.find("字", input.size() / 2);
  output.replace(middle, 3, "词");
  const std::vector<ChangedRun> runs = changed_runs(input, output);
  ASSERT_FALSE(runs.empty());
  // Each run must cover the bytes [middle, middle + 3) of the swapped character and span at most 7
  // characters. A single change must not spread into the rest of the megabyte.
  for (const ChangedRun& run : runs) {
    EXPECT_LE(run.first_byte, middle);
    EXPECT_GE(run.end_byte, middle + 3);
    EXPECT_LE(run.end_char - run.first_char, 7u);
  }
}

// Placeholders are "KWQ", letters for the keyword's index, then "QWK", with A to J standing for
// digits 0 to 9. So keyword index 10 ("k") becomes "BA". Longer keywords are matched first, so
// "北京大学" (index 1, B) is not split by "北京" (A). When the text or a keyword holds the stem, a "V"
// is added on each side: the text's "KWQ" forces "KWQV…VQWK", and a keyword "KWQ" next to a text
// "KWQV" forces "KWQVV…VVQWK".
TEST(Keywords, ShieldingHidesEveryKeywordAndRestoringGivesTheTextBack) {
  struct Case {
    std::string name, text;
    std::vector<Utf8Text> keywords;
    std::string shielded;
  };
  const std::vector<Case> cases = {
      {"at start and end", "品牌好用的品牌", words({"品牌"}), "KWQAQWK好用的KWQAQWK"},
      {"longest first", "北京大学在北京", words({"北京", "北京大学"}), "KWQBQWK在KWQAQWK"},
      {"regex characters are plain", "学C++和a.b*c", words({"C++", "a.b*"}), "学KWQAQWK和KWQBQWKc"},
      {"absent, empty and repeated keywords", "没有", words({"品牌", "", "品牌"}), "没有"},
      {"eleven keywords", "k", words({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k"}), "KWQBAQWK"},
      // The stem grows until neither the text nor a keyword holds it.
      {"stem in the text", "KWQ品牌", words({"品牌"}), "KWQKWQVAVQWK"},
      {"stem in a keyword", "AKWQVB", words({"KWQ"}), "AKWQVVAVVQWKVB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Restoring the shielded text with its own placeholders must report success and give back the
    // original text byte for byte.
    const ShieldedText shielded = shield_keywords(c.text, c.keywords);
    EXPECT_EQ(shielded.text, c.shielded);
    const RestoredText restored = restore_keywords(shielded.text, shielded);
    EXPECT_TRUE(restored.ok());
    EXPECT_EQ(restored.text, c.text);
    // The placeholders are GBK's as they are: ASCII upper-case letters only.
    for (const std::string& p : shielded.placeholders) {
      // Converting to GBK must leave each placeholder byte-for-byte the same.
      EXPECT_EQ(test_support::gbk(p), p);
      EXPECT_EQ(p.find_first_not_of("ABCDEFGHIJKQVW"), std::string::npos) << p;
    }
  }
}

TEST(Keywords, AReplyThatLosesDuplicatesOrAltersAPlaceholderLosesItsKeyword) {
  // "产品" gets A and "品牌" gets B. B occurs twice in the shielded text.
  const ShieldedText shielded = shield_keywords("品牌和产品，品牌", words({"产品", "品牌"}));
  ASSERT_EQ(shielded.text, "KWQBQWK和KWQAQWK，KWQBQWK");
  struct Case {
    std::string name, reply;
    std::ptrdiff_t lost;
    // restored is compared only when no keyword is lost, so failing cases leave it empty.
    std::string restored = {};
  };
  // lost is the index of a lost keyword, or -1 when none is lost. Every placeholder must come back
  // exactly as many times as it was sent, in any order. Dropping one of the two B's loses index 1,
  // and an extra A loses index 0. Spacing, case, width or letter changes make A unfindable. With
  // both lost ("all gone"), the result is 0.
  const std::vector<Case> cases = {
      {"kept, moved about", "【改】KWQAQWK与KWQBQWK；KWQBQWK", -1, "【改】产品与品牌；品牌"},
      {"one of two missing", "KWQBQWK和KWQAQWK", 1},
      {"duplicated", "KWQBQWK和KWQAQWKKWQAQWK，KWQBQWK", 0},
      {"split by a space", "KWQBQWK和KWQ AQWK，KWQBQWK", 0},
      {"lower case", "KWQBQWK和kwqaqwk，KWQBQWK", 0},
      {"full-width", "KWQBQWK和ＫＷＱＡＱＷＫ，KWQBQWK", 0},
      {"number altered", "KWQBQWK和KWQCQWK，KWQBQWK", 0},
      {"all gone", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RestoredText restored = restore_keywords(c.reply, shielded);
    EXPECT_EQ(restored.lost, c.lost);
    // Only a reply that lost nothing has text worth comparing.
    if (c.lost < 0) {
      EXPECT_EQ(restored.text, c.restored);
    }
  }
}

TEST(Keywords, CountsAndKeywordFiles) {
  // Counts follow keyword order and use the same longest-first matching. The "北京" inside "北京大学" is
  // not counted, which gives {2, 1}.
  EXPECT_EQ(count_keywords("北京大学在北京，北京", words({"北京", "北京大学"})), (std::vector<std::size_t>{2, 1}));
  // A keyword that is not UTF-8 could match inside a character: it is dropped.
  EXPECT_EQ(usable_keywords(words({"\xB8\xAD", "中"})), words({"中"}));

  struct Case {
    std::string name, bytes;
    std::vector<Utf8Text> keywords;
  };
  // A file's keywords come one per line. A leading byte-order mark is removed, CR LF and LF both
  // end lines, and surrounding blanks are trimmed. Blank lines and later duplicates are dropped. A
  // GBK file reads as the same keywords in UTF-8, and a file of only blanks gives none.
  const std::vector<Case> cases = {
      {"UTF-8 with a mark and CR LF", "\xEF\xBB\xBF品牌\r\n\r\n  C++ \r\n品牌\n", words({"品牌", "C++"})},
      {"GBK", test_support::gbk("品牌\n产品名"), words({"品牌", "产品名"})},
      {"blank", " \n\t\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(keywords_from_file_text(c.bytes), c.keywords);
  }
}

}  // namespace
}  // namespace kestrin
