// The pure pieces of kestrinseo-cli: encodings and line breaks, lost characters, the
// similarity estimate, JSON strings, the command line, the run's configuration and the
// progress texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/arguments.h"
#include "cli/cli.h"
#include "cli/encoding.h"
#include "cli/json_text.h"
#include "cli/progress.h"
#include "rewrite/similarity.h"

namespace kestrin::cli {
namespace {

// Expected offset for input with no ill-formed sequence, matching what first_invalid_utf8 returns
// then.
constexpr std::size_t npos = std::string_view::npos;

// ----- UTF-8 -----

TEST(Utf8, FirstInvalidSequence) {
  // Each case pairs raw bytes with the offset of the first byte of the first ill-formed sequence,
  // or npos when every sequence is well formed.
  struct Case {
    std::string bytes;
    std::size_t expected;
  };
  // The offset is where the bad sequence starts, not where decoding notices it: in "a\xED\xA0\x80"
  // the 'a' is fine and the surrogate begins at 1, and in "ab\xE4\xB8" the cut-off character is
  // reported at its lead byte, 2. Overlong forms, surrogates and values above U+10FFFF all count
  // as ill-formed, as does GBK text read as UTF-8.
  const Case cases[] = {
      {"", npos},
      {"plain ascii", npos},
      {"中文，标点。", npos},
      {"\xF0\x9F\x98\x80", npos},           // U+1F600, four bytes
      {"\xF4\x8F\xBF\xBF", npos},           // U+10FFFF, the last code point
      {"\xC0\x80", 0},                      // overlong NUL
      {"\xE0\x80\xAF", 0},                  // overlong slash
      {"a\xED\xA0\x80", 1},                 // a surrogate
      {"\xF4\x90\x80\x80", 0},              // above U+10FFFF
      {"ab\xE4\xB8", 2},                    // cut off at the end
      {"\x80", 0},                          // a lone continuation byte
      {"ok\xFF", 2},
      {"\xD6\xD0\xCE\xC4", 0},              // 中文 in GBK
  };
  for (const Case& c : cases) {
    // Streaming the bytes makes a failure show which case broke.
    EXPECT_EQ(first_invalid_utf8(c.bytes), c.expected) << c.bytes;
  }
}

TEST(Utf8, DecodeReplacesEachBadSequenceOnceAndEncodeRoundTrips) {
  // The literal is split after "\xFE" because a hex escape would otherwise swallow the following
  // 'b'. Each of the two bad bytes becomes its own U+FFFD, while in the next line a lead byte plus
  // one continuation byte that stops at the end becomes a single U+FFFD.
  EXPECT_EQ(decode_utf8("a\xFF\xFE" "b"), std::u32string(U"a\uFFFD\uFFFDb"));
  EXPECT_EQ(decode_utf8("\xE4\xB8"), std::u32string(U"\uFFFD"));  // one cut-off character
  // One code point of each encoded length, from one to four bytes, up to the last valid one, must
  // survive encode then decode unchanged.
  for (char32_t c : {U'a', U'\u00E9', U'\u4E2D', U'\U0001F600', U'\U0010FFFF'}) {
    EXPECT_EQ(decode_utf8(encode_utf8(c)), std::u32string(1, c));
  }
  // A surrogate and a value past U+10FFFF are not encodable; both come out as EF BF BD, the UTF-8
  // form of U+FFFD.
  EXPECT_EQ(encode_utf8(0xD800), "\xEF\xBF\xBD");
  EXPECT_EQ(encode_utf8(0x110000), "\xEF\xBF\xBD");
}

// ----- line breaks -----

TEST(LineBreaks, StyleOfInput) {
  struct Case {
    std::string text;
    LineBreaks expected;
  };
  // In these cases CRLF is reported only when the text has at least one LF and every LF has a CR
  // before it; no break at all, any bare LF among CRLFs, or a lone CR all give LF.
  const Case cases[] = {
      {"", LineBreaks::kLf},           {"no break", LineBreaks::kLf},
      {"a\nb\n", LineBreaks::kLf},     {"a\r\nb\r\n", LineBreaks::kCrLf},
      {"a\r\n", LineBreaks::kCrLf},    {"a\r\nb\n", LineBreaks::kLf},  // mixed: LF
      {"\nb\r\n", LineBreaks::kLf},    {"a\rb", LineBreaks::kLf},      // lone CR: no break
  };
  // The text is streamed so a failing case can be found.
  for (const Case& c : cases) EXPECT_EQ(detect_line_breaks(c.text), c.expected) << c.text;
}

TEST(LineBreaks, ConversionsTouchOnlyTheirPairs) {
  // lf_to_crlf adds a CR only before an LF that lacks one, so the existing CRLF and the lone CR in
  // "c\rd" stay as they are and each of the final two LFs becomes its own CRLF.
  EXPECT_EQ(lf_to_crlf("a\nb\r\nc\rd\n\n"), "a\r\nb\r\nc\rd\r\n\r\n");
  EXPECT_EQ(lf_to_crlf("\n"), "\r\n");
  // crlf_to_lf drops a CR only when an LF follows it: in "c\r\r\n" the first CR stays and the pair
  // after it becomes LF, and the trailing lone CR is kept.
  EXPECT_EQ(crlf_to_lf("a\r\nb\nc\r\r\n\r"), "a\nb\nc\r\n\r");
  // For text with only bare LFs the two conversions undo each other.
  EXPECT_EQ(crlf_to_lf(lf_to_crlf("x\ny\n")), "x\ny\n");
}

// ----- characters lost on the way to GBK -----

TEST(Losses, Utf8CharactersGbkLacks) {
  struct Case {
    std::string utf8;
    Losses expected;
  };
  const Case cases[] = {
      {"", {}},
      {"中文，英文 ASCII?", {}},                             // a real "?" is no loss
      {"a\xF0\x9F\x98\x80" "b", {1, 1}},                      // an emoji
      {"第一行\n第二行 \xF0\x9F\x98\x80 x \xF0\x9F\x98\x80\n第三行\xF0\x9F\x98\x81", {3, 2}},
      {"ok\n\nbad \xFF", {1, 3}},                             // an ill-formed byte
      {"\xE0\xB8\x81", {1, 1}},                               // Thai ko kai
  };
  for (const Case& c : cases) {
    // The UTF-8 input is streamed so a failing case is named.
    EXPECT_EQ(gbk_losses_of_utf8(c.utf8), c.expected) << c.utf8;
  }
}

TEST(Losses, GbkSequencesThatDoNotDecode) {
  struct Case {
    std::string gbk;
    Losses expected;
  };
  const Case cases[] = {
      {"", {}},
      {"\xD6\xD0\xCE\xC4\r\n\xA1\xA3?", {}},  // 中文 CR LF 。 and a real "?"
      {"a\n\xFF", {1, 2}},                    // 0xFF is never GBK
      {"abc\xD6", {1, 1}},                    // a lead byte cut off at the end
      {"\xD6\n\xD6\n", {2, 1}},               // lead bytes before a line break
  };
  for (const Case& c : cases) {
    // The GBK input is streamed so a failing case is named.
    EXPECT_EQ(undecodable_gbk(c.gbk), c.expected) << c.gbk;
  }
}

// ----- preparing the input and restoring the output -----

TEST(PrepareInput, EncodingAndLineBreaksSurviveTheRoundTrip) {
  // Each case gives the raw file bytes, the encoding asked for, the encoding and line-break style
  // prepare_input must settle on, and the bytes handed on.
  struct Case {
    std::string raw;
    Encoding requested;
    Encoding encoding;
    LineBreaks breaks;
    std::string gbk;  // what the pipeline gets
  };
  // Whatever the input, the bytes handed on are GBK with CRLF breaks; under kAuto bytes that are
  // not valid UTF-8 are taken as GBK, a leading byte order mark is removed, and empty input counts
  // as UTF-8 with LF. Every case here is free of losses.
  const Case cases[] = {
      {"第一行\n第二行\n", Encoding::kAuto, Encoding::kUtf8, LineBreaks::kLf,
       "\xB5\xDA\xD2\xBB\xD0\xD0\r\n\xB5\xDA\xB6\xFE\xD0\xD0\r\n"},
      {"第一行\r\n第二行", Encoding::kUtf8, Encoding::kUtf8, LineBreaks::kCrLf,
       "\xB5\xDA\xD2\xBB\xD0\xD0\r\n\xB5\xDA\xB6\xFE\xD0\xD0"},
      {"\xB5\xDA\xD2\xBB\xD0\xD0\n", Encoding::kAuto, Encoding::kGbk, LineBreaks::kLf,
       "\xB5\xDA\xD2\xBB\xD0\xD0\r\n"},
      {"\xB5\xDA\xD2\xBB\xD0\xD0\r\n", Encoding::kGbk, Encoding::kGbk, LineBreaks::kCrLf,
       "\xB5\xDA\xD2\xBB\xD0\xD0\r\n"},
      {"plain\n", Encoding::kAuto, Encoding::kUtf8, LineBreaks::kLf, "plain\r\n"},
      {"\xEF\xBB\xBF" "bom\n", Encoding::kAuto, Encoding::kUtf8, LineBreaks::kLf, "bom\r\n"},
      {"", Encoding::kAuto, Encoding::kUtf8, LineBreaks::kLf, ""},
  };
  for (const Case& c : cases) {
    const PreparedInput p = prepare_input(c.raw, c.requested);
    // ASSERT stops this test at the first case that fails to prepare, since the remaining fields
    // would mean nothing then.
    ASSERT_EQ(p.error, "") << c.raw;
    EXPECT_EQ(p.encoding, c.encoding) << c.raw;
    EXPECT_EQ(p.line_breaks, c.breaks) << c.raw;
    EXPECT_EQ(p.gbk, c.gbk) << c.raw;
    EXPECT_EQ(p.losses, Losses{}) << c.raw;
    // Restoring with true must give back the raw bytes exactly, so the original encoding, the
    // line-break style and the byte order mark are all kept in the PreparedInput and put back.
    EXPECT_EQ(restore_output(p.gbk, p, true), c.raw) << "round trip of " << c.raw;
  }
}

TEST(PrepareInput, MixedBreaksComeBackAsLfAndGbkIsForcedByRequest) {
  // Mixed breaks are detected as LF, yet the handed-on text still has CRLF everywhere, so
  // restoring turns the original CRLF into LF as well: "a\r\nb\nc" comes back as "a\nb\nc".
  const PreparedInput mixed = prepare_input("a\r\nb\nc", Encoding::kAuto);
  EXPECT_EQ(mixed.gbk, "a\r\nb\r\nc");
  EXPECT_EQ(restore_output(mixed.gbk, mixed, true), "a\nb\nc");

  // UTF-8 bytes taken as GBK when asked: passed through unchanged.
  const PreparedInput forced = prepare_input("中", Encoding::kGbk);
  EXPECT_EQ(forced.encoding, Encoding::kGbk);
  EXPECT_EQ(forced.gbk, "中");
}

TEST(PrepareInput, RefusesWhatWouldBeLostSilently) {
  struct Case {
    std::string raw;
    Encoding requested;
    std::string error_part;
  };
  // A zero byte is refused with its offset: in the UTF-16 sample the two mark bytes and 'h' come
  // first, so the first zero is at offset 3. Asking for UTF-8 on bytes that are not UTF-8 is
  // refused rather than falling back to GBK.
  const Case cases[] = {
      {std::string("ab\0cd", 5), Encoding::kAuto, "zero byte at offset 2"},
      {std::string("\xFF\xFEh\0i\0", 6), Encoding::kAuto, "zero byte at offset 3"},  // UTF-16
      {"\xD6\xD0\xCE\xC4", Encoding::kUtf8, "not valid UTF-8 (at byte offset 0)"},
  };
  for (const Case& c : cases) {
    // Google Test evaluates the streamed message only when the expectation fails, so the second
    // prepare_input call runs just to show the error.
    EXPECT_NE(prepare_input(c.raw, c.requested).error.find(c.error_part), std::string::npos)
        << prepare_input(c.raw, c.requested).error;
  }
  const PreparedInput lossy = prepare_input("x\n\xF0\x9F\x98\x80", Encoding::kAuto);
  EXPECT_EQ(lossy.error, "");
  EXPECT_EQ(lossy.losses, (Losses{1, 2}));
}

// ----- similarity -----

TEST(Similarity, IgnoredCharacters) {
  // ASCII white space and punctuation, the ideographic space, the no-break space, CJK and
  // fullwidth punctuation, curly quotes, the em dash and the ellipsis are all left out when texts
  // are compared.
  for (char32_t c : {U' ', U'\t', U'\n', U'\r', U'.', U',', U'-', U'"', U'$', U'\u3000',
                     U'\u00A0', U'\u3002', U'\uFF0C', U'\u3001', U'\uFF1B', U'\uFF1A',
                     U'\uFF1F', U'\uFF01', U'\u201C', U'\u201D', U'\uFF08', U'\uFF09',
                     U'\u300A', U'\u300B', U'\u3010', U'\u3011', U'\u2014', U'\u2026'}) {
    // char32_t cannot be streamed to an ostream since C++20, so the code point is shown as a
    // number.
    EXPECT_TRUE(is_ignored_for_similarity(c)) << static_cast<unsigned>(c);
  }
  // Letters, digits, ideographs, accented letters, the fullwidth letter U+FF21 and emoji are all
  // counted, so the fullwidth block is not skipped wholesale.
  for (char32_t c : {U'a', U'Z', U'0', U'\u4E2D', U'\u00E9', U'\uFF21', U'\U0001F600'}) {
    EXPECT_FALSE(is_ignored_for_similarity(c)) << static_cast<unsigned>(c);
  }
}

TEST(Similarity, KnownTexts) {
  struct Case {
    std::string input;
    std::string output;
    int expected;
  };
  // The result is the rounded share of the output's 4-grams of code points, after ignored
  // characters are dropped, that do not occur in the input. "abcdefgXYZ" has 7 4-grams, of which
  // efgX, fgXY and gXYZ are new: 3 of 7 is 42.9, so 43; 1 new of 8 is 12.5 and becomes 13.
  // Brackets are dropped from 【改】, leaving 9 code points, 6 4-grams, 1 new: 17. An output under
  // four counted characters is compared character by character: "aZ" has 1 new of 2, so 50.
  const Case cases[] = {
      {"今天天气很好，我们去公园散步。", "今天天气很好，我们去公园散步。", 0},  // identical
      {"今天天气很好", "明日有雨无风", 100},                                  // nothing shared
      {"今天天气很好", "今天，天气 很好。\n", 0},  // punctuation and white space left out
      {"abcdefgh", "abcdefgXYZ", 43},              // 3 of 7 new: 42.9
      {"abcdefghij", "abcdefghijZ", 13},           // 1 of 8 new: 12.5 rounds up
      {"abcdefgh", "\xE3\x80\x90\xE6\x94\xB9\xE3\x80\x91" "abcdefgh", 17},  // 【改】: 1 of 6
      {"ABCD", "abcd", 100},                       // case counts
      {"一二三四", "一二三", 0},                    // short output: by characters
      {"abc", "aZ", 50},
      {"ab", "abcd", 100},                         // the input has no 4-gram at all
      {"任何文字", "，。！？", 0},                    // nothing counted in the output
      {"", "", 0},
  };
  for (const Case& c : cases) {
    // Both texts are streamed so the failing pair is shown.
    EXPECT_EQ(novelty_percent(c.input, c.output), c.expected) << c.input << " -> " << c.output;
  }
}

TEST(Similarity, CountsCodePointsNotBytes) {
  // As bytes, these share 4-byte runs (both are CJK in the same block); as code points
  // they share no 4-gram.
  EXPECT_EQ(novelty_percent("一二三四五", "二三四六"), 100);
  EXPECT_EQ(novelty_percent("一二三四五", "二三四五"), 0);
}

// ----- JSON strings -----

TEST(JsonString, EscapesAndStaysValidUtf8) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"a\"b\\c/d", R"("a\"b\\c/d")"},
      {"\r\n\t\b\f", R"("\r\n\t\b\f")"},
      {std::string("\x01\x1F\x7F\0", 4), R"("\u0001\u001F\u007F\u0000")"},
      {"\xC2\x80\xC2\x9B\xC2\x9F\xC2\xA0", "\"\\u0080\\u009B\\u009F\xC2\xA0\""},  // C1; U+00A0 stays
      {"中文“引号”", "\"中文“引号”\""},
      {"\xFF", "\"\xEF\xBF\xBD\""},
  };
  for (const Case& c : cases) EXPECT_EQ(json_string(c.in), c.out);
}

// ----- the command line -----

ParsedArguments parse(std::vector<std::string> args) { return parse_arguments(args, 32); }

TEST(Arguments, RewriteForms) {
  struct Case {
    std::vector<std::string> args;
    int passes;
    std::string file;
    bool json;
    bool similarity;
    Encoding encoding;
  };
  // Without -n a rewrite makes one pass, and an empty file means none was named. -n takes its
  // value separately or attached as "-n3", "--passes=" works too, "-" is kept as a file name, the
  // encoding name ignores case and accepts "utf8" and "utf-8", and after "--" even "-n" is a file.
  const Case cases[] = {
      {{"rewrite"}, 1, "", false, false, Encoding::kAuto},
      {{"rewrite", "-n", "3", "a.txt"}, 3, "a.txt", false, false, Encoding::kAuto},
      {{"rewrite", "a.txt", "-n3"}, 3, "a.txt", false, false, Encoding::kAuto},
      {{"rewrite", "--passes=12", "-"}, 12, "-", false, false, Encoding::kAuto},
      {{"rewrite", "--json", "--similarity", "x"}, 1, "x", true, true, Encoding::kAuto},
      {{"rewrite", "--encoding", "GBK"}, 1, "", false, false, Encoding::kGbk},
      {{"rewrite", "--encoding=utf8"}, 1, "", false, false, Encoding::kUtf8},
      {{"rewrite", "--encoding", "utf-8"}, 1, "", false, false, Encoding::kUtf8},
      {{"rewrite", "--", "-n"}, 1, "-n", false, false, Encoding::kAuto},
  };
  for (const Case& c : cases) {
    const ParsedArguments p = parse(c.args);
    // The last argument tells the cases apart in a failure message.
    ASSERT_EQ(p.error, "") << c.args.back();
    EXPECT_EQ(p.invocation.command, Command::kRewrite);
    EXPECT_EQ(p.invocation.rewrite.passes, c.passes);
    EXPECT_EQ(p.invocation.rewrite.file, c.file);
    EXPECT_EQ(p.invocation.rewrite.json, c.json);
    EXPECT_EQ(p.invocation.rewrite.similarity, c.similarity);
    EXPECT_EQ(p.invocation.rewrite.encoding, c.encoding);
  }
}

TEST(Arguments, KeywordsAndDiff) {
  // --keep and --keep-file may repeat, in separate and "=" forms, and their values pile up in
  // order.
  ParsedArguments p = parse({"rewrite", "--keep", "品牌", "--keep=C++", "--keep-file", "k.txt", "--diff"});
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.invocation.overrides.keep, (std::vector<std::string>{"品牌", "C++"}));
  EXPECT_EQ(p.invocation.overrides.keep_files, (std::vector<std::string>{"k.txt"}));
  EXPECT_TRUE(p.invocation.rewrite.diff);
  // In batch --keep takes exactly one word, so the "f" after it is a file.
  p = parse({"batch", "-o", "out", "--keep", "a", "f", "--keep-file", "k.txt"});
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.invocation.overrides.keep, (std::vector<std::string>{"a"}));
  EXPECT_EQ(p.invocation.batch.files, (std::vector<std::string>{"f"}));

  // An empty keyword or keep file is refused; --keep before the command is unknown there, --diff
  // belongs to rewrite only, and --diff with --json is refused. The expected messages are matched
  // whole.
  const std::pair<std::vector<std::string>, std::string> errors[] = {
      {{"rewrite", "--keep", ""}, "option --keep needs a word"},
      {{"rewrite", "--keep-file="}, "option --keep-file needs a file"},
      {{"--keep", "a", "rewrite"}, "unknown option '--keep'"},
      {{"batch", "-o", "out", "--diff", "f"}, "unknown option '--diff'"},
      {{"rewrite", "--diff", "--json"}, "--diff and --json cannot be combined"},
  };
  for (const auto& [args, error] : errors) EXPECT_EQ(parse(args).error, error);
}

TEST(Arguments, BatchFormsAndHostsAnywhere) {
  // A host option before the command is taken. Batch defaults checked here: jobs 0 when -j is
  // absent, a value the parser refuses when given with -j; 2 retries, a 500 ms pause between tries
  // and existing outputs not skipped. A host not given stays unset.
  ParsedArguments p = parse({"--batch-host", "h:1", "batch", "-o", "out", "a", "b"});
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.invocation.command, Command::kBatch);
  EXPECT_EQ(p.invocation.batch.output_dir, "out");
  EXPECT_EQ(p.invocation.batch.files, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(p.invocation.batch.jobs, 0);
  EXPECT_EQ(p.invocation.batch.retries, 2);
  EXPECT_EQ(p.invocation.batch.retry_pause_ms, 500);
  EXPECT_FALSE(p.invocation.batch.skip_existing);
  EXPECT_EQ(p.invocation.overrides.batch, "h:1");
  EXPECT_FALSE(p.invocation.overrides.primary.has_value());

  // Options may follow the files, -j takes an attached value, the --retry-pause value lands
  // unchanged in milliseconds, and a host may carry a port.
  p = parse({"batch", "a", "--output=o", "-j4", "--retries", "0", "--retry-pause", "10",
             "--skip-existing", "--primary-host=127.0.0.1:9"});
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.invocation.batch.output_dir, "o");
  EXPECT_EQ(p.invocation.batch.jobs, 4);
  EXPECT_EQ(p.invocation.batch.retries, 0);
  EXPECT_EQ(p.invocation.batch.retry_pause_ms, 10);
  EXPECT_TRUE(p.invocation.batch.skip_existing);
  EXPECT_EQ(p.invocation.overrides.primary, "127.0.0.1:9");
}

TEST(Arguments, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string error_part;
  };
  // The jobs limit of 32 comes from the second argument parse passes to parse_arguments. -n must
  // be a whole number of at least 1 that fits, checked against the whole text, so "2x" and a
  // number too large are refused; batch refuses "-" since it cannot read stdin.
  const Case cases[] = {
      {{}, "no command given"},
      {{"frob"}, "unknown command 'frob'"},
      {{"--frob", "rewrite"}, "unknown option '--frob'"},
      {{"rewrite", "--frob"}, "unknown option '--frob'"},
      {{"rewrite", "-x"}, "unknown option '-x'"},
      {{"rewrite", "-n"}, "option -n needs a value"},
      {{"rewrite", "-n", "0"}, "whole number from 1"},
      {{"rewrite", "-n", "-1"}, "whole number from 1"},
      {{"rewrite", "-n", "two"}, "not 'two'"},
      {{"rewrite", "-n", "2x"}, "not '2x'"},
      {{"rewrite", "-n", "99999999999"}, "whole number"},
      {{"rewrite", "--encoding", "latin1"}, "auto, gbk or utf-8"},
      {{"rewrite", "a", "b"}, "at most one FILE"},
      {{"rewrite", "--json=yes"}, "takes no value"},
      {{"batch", "a"}, "-o DIR"},
      {{"batch", "-o", "out"}, "at least one FILE"},
      {{"batch", "-o", "out", "-j", "33", "a"}, "from 1 to 32"},
      {{"batch", "-o", "out", "-j", "0", "a"}, "from 1 to 32"},
      {{"batch", "-o", "out", "--retries", "101", "a"}, "from 0 to 100"},
      {{"batch", "-o", "out", "-"}, "not stdin"},
      {{"--primary-host", "", "rewrite"}, "needs a host"},
      {{"rewrite", "--batch-host=a/b"}, "needs a host"},
      {{"--primary-host"}, "needs a value"},
      {{"rewrite", "--timeout"}, "option --timeout needs a value"},
      {{"batch", "-o", "o", "a", "--timeout", "0"}, "option --timeout needs a number of seconds"},
  };
  for (const Case& c : cases) {
    const ParsedArguments p = parse(c.args);
    // Only part of each message is checked, and the failure shows both what was got and what was
    // wanted.
    EXPECT_NE(p.error.find(c.error_part), std::string::npos)
        << "error: '" << p.error << "', wanted: " << c.error_part;
    // Every usage error must fit on one line.
    EXPECT_EQ(p.error.find('\n'), std::string::npos);
  }
}

TEST(Arguments, MalformedHostsAreUsageErrorsNamingTheOption) {
  struct Case {
    std::vector<std::string> args;
    std::string option;
    std::string shown;  // the value as the message shows it
  };
  // Each value breaks one rule: a path, a space, a control character, port 0 or past 65535, an
  // empty port or host, or a scheme. Control characters appear escaped as \r or \n so the message
  // keeps to one line.
  const Case cases[] = {
      {{"--primary-host", "127.0.0.1:1/x", "rewrite"}, "--primary-host", "'127.0.0.1:1/x'"},
      {{"rewrite", "--primary-host=a b"}, "--primary-host", "'a b'"},
      {{"rewrite", "--primary-host", "host\r"}, "--primary-host", "'host\\r'"},
      {{"batch", "-o", "o", "a", "--batch-host", "a\nb"}, "--batch-host", "'a\\nb'"},
      {{"--batch-host", "h:0", "batch", "-o", "o", "a"}, "--batch-host", "'h:0'"},
      {{"rewrite", "--batch-host", "h:65536"}, "--batch-host", "'h:65536'"},
      {{"rewrite", "--primary-host", "h:"}, "--primary-host", "'h:'"},
      {{"rewrite", "--primary-host", ":80"}, "--primary-host", "':80'"},
      {{"rewrite", "--primary-host", "http://h"}, "--primary-host", "'http://h'"},
  };
  for (const Case& c : cases) {
    const ParsedArguments p = parse(c.args);
    // Only the message up to " (" is fixed; what follows the parenthesis is not checked here.
    EXPECT_TRUE(p.error.starts_with("option " + c.option + " needs a host or host:port, not " +
                                    c.shown + " ("))
        << p.error;
    EXPECT_EQ(p.error.find_first_of("\r\n"), std::string::npos) << p.error;
  }
  // 65535, the highest port, is accepted and stored as given.
  const ParsedArguments good = parse({"rewrite", "--primary-host", "127.0.0.1:65535"});
  EXPECT_EQ(good.error, "");
  EXPECT_EQ(good.invocation.overrides.primary, "127.0.0.1:65535");
}

TEST(Arguments, TimeoutInSecondsEverywhere) {
  using std::chrono::milliseconds;
  struct Case {
    std::string value;
    std::optional<milliseconds> deadline;
  };
  // Seconds are plain decimal digits with at most one point and a digit on at least one side of
  // it, so "2." and ".25" pass while ".", a sign, an exponent, "inf", "nan", hex, white space and
  // a unit are refused. The result must be above zero and at most 86400 s: 0.001 gives 1 ms,
  // 0.0004 comes to less than a millisecond and is refused, and 86400.5 is too long.
  const Case cases[] = {
      {"30", milliseconds(30'000)}, {"0.5", milliseconds(500)},  {"1.25", milliseconds(1250)},
      {"0.001", milliseconds(1)},   {"007", milliseconds(7000)}, {"86400", milliseconds(86'400'000)},
      {"2.", milliseconds(2000)},   {".25", milliseconds(250)},
      {"0", std::nullopt},          {"0.0", std::nullopt},       {"0.0004", std::nullopt},
      {"-1", std::nullopt},         {"+1", std::nullopt},        {"86400.5", std::nullopt},
      {"1e3", std::nullopt},        {"inf", std::nullopt},       {"nan", std::nullopt},
      {"", std::nullopt},           {".", std::nullopt},         {"1.2.3", std::nullopt},
      {"5s", std::nullopt},         {" 5", std::nullopt},        {"0x10", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(timeout_from_seconds(c.value), c.deadline) << "'" << c.value << "'";
  }
  // Before the command, after either command, and in its "=" form.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--timeout", "2.5", "rewrite"},
           {"rewrite", "-n", "2", "--timeout=2.5"},
           {"batch", "--timeout", "2.5", "-o", "o", "a"}}) {
    const ParsedArguments p = parse(args);
    ASSERT_EQ(p.error, "") << args.back();
    EXPECT_EQ(p.invocation.overrides.timeout, milliseconds(2500));
  }
  // Without --timeout the override stays unset, so the configuration keeps its default deadline.
  EXPECT_FALSE(parse({"rewrite"}).invocation.overrides.timeout.has_value());
  const ParsedArguments bad = parse({"rewrite", "--timeout", "soon"});
  EXPECT_EQ(bad.error, "option --timeout needs a number of seconds above 0, at most 86400, not 'soon'");
}

TEST(Arguments, HelpEverywhere) {
  struct Case {
    std::vector<std::string> args;
    Command command;
  };
  // -h or --help before the command asks for the top-level help even when a command follows; "help
  // NAME" and -h after a command select that command's help. Asking for help skips checks that
  // would fail otherwise, such as batch's -o or a history action.
  const Case cases[] = {
      {{"--help"}, Command::kNone},           {{"-h", "rewrite"}, Command::kNone},
      {{"help"}, Command::kNone},             {{"help", "batch"}, Command::kBatch},
      {{"rewrite", "--help"}, Command::kRewrite},
      {{"rewrite", "-n", "2", "-h"}, Command::kRewrite},
      {{"batch", "--help"}, Command::kBatch},  // no -o needed for help
      {{"history", "-h"}, Command::kHistory},  // no action needed for help
      {{"help", "history"}, Command::kHistory},
  };
  for (const Case& c : cases) {
    const ParsedArguments p = parse(c.args);
    EXPECT_EQ(p.error, "");
    EXPECT_TRUE(p.invocation.help);
    EXPECT_EQ(p.invocation.command, c.command);
  }
  // The help texts must state how the similarity figure is defined, show the jobs range and
  // default built from the argument passed, mention --timeout SECONDS in every place that takes
  // it, and say which failures are not retried.
  EXPECT_NE(rewrite_help().find("share of the output's 4-grams"), std::string::npos);
  EXPECT_NE(batch_help(32).find("1 to 32 (default 32)"), std::string::npos);
  for (const std::string& help : {top_level_help(), rewrite_help(), batch_help(32)}) {
    EXPECT_NE(help.find("--timeout SECONDS"), std::string::npos) << help;
  }
  EXPECT_NE(batch_help(32).find("are never retried"), std::string::npos);
}

// The help of each place lists every option of the table that the place takes, with its
// default in its own entry and on the usage line, and the place's parser takes it; no other
// option is listed or taken there.
TEST(Arguments, HelpListsEveryOptionOfTheTableWithItsDefault) {
  // One place where options go: the flag that marks an option as allowed there, that place's help,
  // and the arguments that make a complete command line around the option.
  struct Place {
    unsigned bit;
    std::string help;
    std::vector<std::string> before;  // the arguments before the option
    std::vector<std::string> after;   // and after it
  };
  // The top level needs a command after the option to parse; batch needs -o and a file, history an
  // action.
  const Place places[] = {
      {kBeforeCommand, top_level_help(), {}, {"rewrite"}},
      {kInRewrite, rewrite_help(), {"rewrite"}, {}},
      {kInBatch, batch_help(32), {"batch", "-o", "o", "a"}, {}},
      {kInHistory, history_help(), {"history", "list"}, {}},
  };
  // A value each option takes where "x" would not do.
  const std::map<std::string_view, std::string> sample{{"proxy", "socks5h://127.0.0.1:1080"}};
  // The table comes from the same function that sets the jobs limit, so it is built with 32 as
  // parse and batch_help are.
  const std::vector<OptionDefinition> table = option_table(32);
  ASSERT_FALSE(table.empty());
  for (const OptionDefinition& o : table) {
    // Each option is tried in each place: a command line is built with its long form, parsed, and
    // compared with the help of that place.
    const std::string label = option_label(o);
    const std::string long_form = "--" + std::string(o.long_name);
    for (const Place& place : places) {
      SCOPED_TRACE(label + " in " + place.help.substr(0, place.help.find('\n')));
      std::vector<std::string> args = place.before;
      args.push_back(long_form);
      // An option that takes a value gets a sample where one is given, else "x" when it has no
      // default, else its own default, so every default must itself be accepted by the parser.
      if (!o.value_name.empty()) {
        args.push_back(sample.contains(o.long_name) ? sample.at(o.long_name)
                       : o.default_value.empty()    ? "x"
                                                    : o.default_value);
      }
      args.insert(args.end(), place.after.begin(), place.after.end());
      const ParsedArguments parsed = parse(args);
      // An entry is a line starting with two spaces and the option's label.
      const std::size_t entry = place.help.find("\n  " + label);
      // Where the option is not allowed it must be missing from the help and the parser must call
      // it unknown.
      if ((o.places & place.bit) == 0) {
        EXPECT_EQ(entry, npos);
        EXPECT_EQ(parsed.error, "unknown option '" + long_form + "'");
        continue;
      }
      EXPECT_EQ(parsed.error, "");
      ASSERT_NE(entry, npos);
      // An entry runs until the next line that starts a new option or the first blank line,
      // whichever comes first.
      const std::size_t entry_end = std::min(place.help.find("\n  -", entry + 1),
                                             place.help.find("\n\n", entry));
      if (!o.default_value.empty()) {
        // The default must appear inside the option's own entry, not just anywhere later.
        EXPECT_LT(place.help.find("(default " + o.default_value + ")", entry), entry_end);
      }
      // The usage lines are the help text up to its first blank line.
      const std::string usage = place.help.substr(0, place.help.find("\n\n"));
      if (o.in_usage) {
        const std::string shown = o.short_name != 0 ? std::string("-") + o.short_name : long_form;
        // The usage shows the short form when there is one; an optional option is preceded by "["
        // and a required one is not.
        EXPECT_NE(usage.find((o.required ? "" : "[") + shown), npos) << usage;
      }
    }
  }
}

TEST(Arguments, HelpLinesFitEightyColumns) {
  // Every line of every help text, the last included, is checked.
  for (const std::string& help : {top_level_help(), rewrite_help(), batch_help(32), history_help()}) {
    std::size_t start = 0;
    while (start < help.size()) {
      const std::size_t end = help.find('\n', start);
      const std::string line = help.substr(start, end - start);
      std::size_t columns = 0;
      // A byte of the form 10xxxxxx continues a UTF-8 character, so only lead bytes are counted
      // and each code point counts as one column.
      for (const char c : line) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
      EXPECT_LE(columns, 80u) << line;
      // Trailing spaces are refused too.
      EXPECT_FALSE(line.ends_with(" ")) << line;
      start = end + 1;
    }
  }
}

// ----- the configuration of a run -----

// An environment made of `variables`.
EnvironmentLookup environment_of(std::vector<std::pair<std::string, std::string>> variables) {
  // The variables are moved into the lambda, which lives on as the lookup. The search is linear
  // and the first pair with that name wins; a name not listed reads as unset.
  return [variables = std::move(variables)](const char* name) -> std::optional<std::string> {
    for (const auto& [key, value] : variables) {
      if (key == name) return value;
    }
    return std::nullopt;
  };
}

TEST(Configuration, EnvironmentThenOptions) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> environment;
    ConfigOverrides overrides;
    std::string primary;     // expected hosts, or the start of the expected error
    std::string batch;
    std::string error_part;  // not empty: the error must hold it
  };
  // With nothing set the built-in hosts are used. A variable's value loses its surrounding white
  // space. An option replaces its variable, which is then not checked at all, and a variable for a
  // site host is not read. A bad value is reported with the variable's name and value.
  const Case cases[] = {
      {"defaults", {}, {}, "api.kestrinseo.com", "batch.kestrinseo.com", ""},
      {"environment",
       {{"KESTRIN_PRIMARY_HOST", " p:81 "}, {"KESTRIN_BATCH_HOST", "b"}}, {}, "p:81", "b", ""},
      {"options replace the environment",
       {{"KESTRIN_PRIMARY_HOST", "p"}, {"KESTRIN_BATCH_HOST", "b"}},
       {.primary = "q:1", .batch = "c:2"}, "q:1", "c:2", ""},
      {"a replaced variable is not read",
       {{"KESTRIN_PRIMARY_HOST", "127.0.0.1:1/x"}}, {.primary = "q"}, "q",
       "batch.kestrinseo.com", ""},
      {"the site host is not read", {{"KESTRIN_SITE_HOST", "a b"}}, {}, "api.kestrinseo.com",
       "batch.kestrinseo.com", ""},
      {"bad primary", {{"KESTRIN_PRIMARY_HOST", "127.0.0.1:1/x"}}, {}, "", "",
       "KESTRIN_PRIMARY_HOST='127.0.0.1:1/x' is not a host or host:port"},
      {"bad batch", {{"KESTRIN_BATCH_HOST", "h:99999"}}, {.primary = "q"}, "", "",
       "KESTRIN_BATCH_HOST='h:99999'"},
  };
  for (const Case& c : cases) {
    // Only the given lookup is passed, so the test cannot see the process environment.
    const ConfigResult r = build_config(c.overrides, environment_of(c.environment));
    if (!c.error_part.empty()) {
      EXPECT_NE(r.error.find(c.error_part), std::string::npos) << c.name << ": " << r.error;
      continue;
    }
    ASSERT_EQ(r.error, "") << c.name;
    // The hosts are compared in their text form, port included when one was set.
    EXPECT_EQ(r.config.endpoints.primary_host.str(), c.primary) << c.name;
    EXPECT_EQ(r.config.endpoints.batch_host.str(), c.batch) << c.name;
  }

  // --timeout sets the deadline and nothing else.
  const ConfigResult timed = build_config({.timeout = std::chrono::milliseconds(500)}, {});
  ASSERT_EQ(timed.error, "");
  EXPECT_EQ(timed.config.limits.deadline, std::chrono::milliseconds(500));
  EXPECT_EQ(timed.config.limits.connect_timeout, kDefaultHttpLimits.connect_timeout);
  EXPECT_EQ(timed.config.limits.stall_timeout, kDefaultHttpLimits.stall_timeout);
  EXPECT_EQ(timed.config.limits.max_body_bytes, kDefaultHttpLimits.max_body_bytes);
  EXPECT_EQ(build_config({}, {}).config.limits.deadline, kDefaultHttpLimits.deadline);
}

// The proxy: --proxy, else KESTRIN_PROXY, else the environment's proxy variables as curl
// reads them; --noproxy replaces no_proxy.
TEST(Configuration, ProxyFromOptionsThenEnvironment) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> environment;
    ConfigOverrides overrides;
    ProxyRoute route;
    std::string error_part;
  };
  // The route gives the proxy for HTTP, for HTTPS and the no-proxy list. Here http_proxy alone
  // sets only the HTTP proxy; KESTRIN_PROXY sets both and outweighs all_proxy; --proxy outweighs
  // KESTRIN_PROXY, which is then not checked; an empty --proxy means a direct connection;
  // --noproxy replaces NO_PROXY. A proxy with no scheme is refused.
  const Case cases[] = {
      {"nothing: direct", {}, {}, {}, ""},
      {"the environment's proxy", {{"http_proxy", "http://env:1"}, {"no_proxy", "local"}}, {},
       {"http://env:1", "", "local"}, ""},
      {"KESTRIN_PROXY over the environment", {{"KESTRIN_PROXY", "socks5://k:2"}, {"all_proxy", "http://env:1"}}, {},
       {"socks5://k:2", "socks5://k:2", ""}, ""},
      {"--proxy over KESTRIN_PROXY, which is not read", {{"KESTRIN_PROXY", "bad"}}, {.proxy = "http://o:3"},
       {"http://o:3", "http://o:3", ""}, ""},
      {"--proxy none", {{"all_proxy", "http://env:1"}}, {.proxy = ""}, {}, ""},
      {"--noproxy with the environment's proxy", {{"all_proxy", "http://env:1"}, {"NO_PROXY", "a"}},
       {.noproxy = "b,c"}, {"http://env:1", "http://env:1", "b,c"}, ""},
      {"--noproxy with --proxy", {}, {.proxy = "http://o:3", .noproxy = "*"}, {"http://o:3", "http://o:3", "*"}, ""},
      {"bad KESTRIN_PROXY", {{"KESTRIN_PROXY", "o:3"}}, {}, {}, "KESTRIN_PROXY='o:3' is not a proxy address"},
  };
  // Windows takes the system's proxy from the user's settings, not from the environment.
  const bool environment_is_the_system =
      read_system_proxy(environment_of({{"http_proxy", "http://probe:1"}})).http == "http://probe:1";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases that rely on proxy variables other than KESTRIN_PROXY are skipped where the system
    // proxy does not come from the environment, unless --proxy decides the route anyway.
    const bool uses_environment =
        std::any_of(c.environment.begin(), c.environment.end(), [](const auto& v) { return v.first != "KESTRIN_PROXY"; });
    if (uses_environment && !environment_is_the_system && !c.overrides.proxy) continue;
    const ConfigResult r = build_config(c.overrides, environment_of(c.environment));
    if (!c.error_part.empty()) {
      EXPECT_NE(r.error.find(c.error_part), std::string::npos) << r.error;
      continue;
    }
    ASSERT_EQ(r.error, "");
    const ProxyRoute route = proxy_route_of(r.config);
    EXPECT_EQ(route.http, c.route.http);
    EXPECT_EQ(route.https, c.route.https);
    EXPECT_EQ(route.no_proxy, c.route.no_proxy);
  }
}

TEST(Arguments, ProxyOptionsAndHistoryCommand) {
  struct Case {
    std::vector<std::string> args;
    std::string error_part;  // empty: parsed
  };
  // A proxy may carry credentials and a socks5h scheme, --noproxy takes commas and address ranges,
  // and an empty --proxy parses. A proxy needs a scheme and a nonzero port, and a wildcard host in
  // --noproxy is refused. The history actions are list with no argument, show with an ID from 1,
  // and search with exactly one TEXT; --history is not taken inside history.
  const Case cases[] = {
      {{"--proxy", "http://u:p@h:8080", "rewrite"}, ""},
      {{"rewrite", "--proxy=socks5h://h:1080", "--noproxy", "a.example,10.0.0.0/8"}, ""},
      {{"batch", "-o", "o", "a", "--proxy", "", "--history"}, ""},
      {{"--proxy", "h:8080", "rewrite"}, "option --proxy needs a proxy address such as http://host:port, not 'h:8080': "
                                         "the proxy address has no scheme"},
      {{"rewrite", "--proxy", "http://h:0"}, "option --proxy needs a proxy address such as http://host:port, not "
                                             "'http://h:0': the proxy port \"0\""},
      {{"rewrite", "--noproxy", "*.example"}, "option --noproxy needs hosts separated by commas, not '*.example'"},
      {{"history"}, "history needs an action"},
      {{"history", "list", "x"}, "history list takes no argument, got 'x'"},
      {{"history", "show"}, "history show needs an ID"},
      {{"history", "show", "0"}, "history show needs a whole number from 1"},
      {{"history", "search"}, "history search needs a TEXT"},
      {{"history", "search", "a", "b"}, "history search takes one argument, got 'b'"},
      {{"history", "undo"}, "unknown history action 'undo'"},
      {{"history", "--history", "list"}, "unknown option '--history'"},
  };
  for (const Case& c : cases) {
    const ParsedArguments parsed = parse(c.args);
    // The trace shows the first argument and the error got.
    SCOPED_TRACE(c.args.front() + " ...: " + parsed.error);
    if (c.error_part.empty()) {
      EXPECT_EQ(parsed.error, "");
    } else {
      EXPECT_NE(parsed.error.find(c.error_part), std::string::npos);
    }
  }
  const ParsedArguments show = parse({"history", "show", "42"});
  EXPECT_EQ(show.invocation.command, Command::kHistory);
  EXPECT_EQ(show.invocation.history.action, HistoryAction::kShow);
  EXPECT_EQ(show.invocation.history.id, 42);
  const ParsedArguments search = parse({"history", "search", "伪原创"});
  EXPECT_EQ(search.invocation.history.action, HistoryAction::kSearch);
  EXPECT_EQ(search.invocation.history.text, "伪原创");
  EXPECT_TRUE(parse({"--history", "rewrite"}).invocation.record_history);
  // --history before the command asks to record the run, and "--proxy none" is stored as an empty
  // string, the same as an empty value.
  EXPECT_EQ(parse({"rewrite", "--proxy", "none"}).invocation.overrides.proxy, std::optional<std::string>(""));
}

// Runs the tool in-process with `environment`; stdin is empty.
struct InProcess {
  // Stays -1 until run_cli returns a status.
  int status = -1;
  std::string out;
  std::string err;
};

// A stream the tool writes to, read back whole afterwards: an anonymous temporary file, as
// every platform has one (a memory stream is POSIX only).
class CapturedStream {
 public:
  // tmpfile can return null; the callers check get() and text() then returns nothing.
  CapturedStream() : file_(std::tmpfile()) {}
  ~CapturedStream() {
    if (file_ != nullptr) std::fclose(file_);
  }
  // Copying is deleted so each file is closed exactly once.
  CapturedStream(const CapturedStream&) = delete;
  CapturedStream& operator=(const CapturedStream&) = delete;

  [[nodiscard]] std::FILE* get() const { return file_; }
  // Everything written so far.
  [[nodiscard]] std::string text() const {
    std::string out;
    if (file_ == nullptr) return out;
    // Buffered writes must reach the file before it is read; rewind then reads from the start and
    // leaves the position at the end, so later writes are appended and a later text() sees them
    // too.
    std::fflush(file_);
    std::rewind(file_);
    char chunk[4096];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file_)) > 0) out.append(chunk, got);
    return out;
  }

 private:
  std::FILE* file_;
};

InProcess run_in_process(const std::vector<std::string>& args,
                         std::vector<std::pair<std::string, std::string>> environment) {
  // stdin is an empty temporary file, so the tool reads no input.
  const CapturedStream in, out, err;
  EXPECT_NE(in.get(), nullptr);
  EXPECT_NE(out.get(), nullptr);
  EXPECT_NE(err.get(), nullptr);
  CliStreams io;
  io.in = in.get();
  io.out = out.get();
  io.err = err.get();
  InProcess r;
  // run_cli gets only the listed variables, and the captured text is read after it returns.
  r.status = run_cli(args, io, environment_of(std::move(environment)));
  r.out = out.text();
  r.err = err.text();
  return r;
}

TEST(Configuration, RunReadsOnlyTheGivenEnvironment) {
  // A malformed variable is a usage error naming it, on one line, before anything is read.
  const InProcess bad = run_in_process({"rewrite"}, {{"KESTRIN_PRIMARY_HOST", "a\nb"}});
  EXPECT_EQ(bad.status, kExitUsage);
  EXPECT_EQ(bad.err,
            "kestrinseo-cli rewrite: KESTRIN_PRIMARY_HOST='a\\nb' is not a host or host:port: "
            "a host name holds only letters, digits, '-', '.' and '_'\n");
  EXPECT_EQ(bad.out, "");
  // Help needs no configuration.
  const InProcess help = run_in_process({"rewrite", "--help"}, {{"KESTRIN_PRIMARY_HOST", "a b"}});
  EXPECT_EQ(help.status, kExitSuccess);
  EXPECT_EQ(help.out, rewrite_help());
}

// A usage error is one line that points at the help once: the command's help after a command.
TEST(Configuration, UsageErrorsPointAtTheHelpOnce) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // "--" or options alone still mean no command was given. Each message is the program name, the
  // command when there is one, the error, and a pointer to the matching help, ending in one
  // newline.
  const Case cases[] = {
      {{}, "kestrinseo-cli: no command given: use rewrite, batch or history (see kestrinseo-cli --help)\n"},
      {{"--"}, "kestrinseo-cli: no command given: use rewrite, batch or history (see kestrinseo-cli --help)\n"},
      {{"--timeout", "5"},
       "kestrinseo-cli: no command given: use rewrite, batch or history (see kestrinseo-cli --help)\n"},
      {{"rewrite", "-x"},
       "kestrinseo-cli rewrite: unknown option '-x' (see kestrinseo-cli rewrite --help)\n"},
      {{"batch", "a"},
       "kestrinseo-cli batch: batch needs an output folder: -o DIR (see kestrinseo-cli batch "
       "--help)\n"},
  };
  for (const Case& c : cases) {
    // Run with an empty environment, so only the arguments can cause the error.
    const InProcess r = run_in_process(c.args, {});
    EXPECT_EQ(r.status, kExitUsage);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
}

// ----- progress -----

TEST(Progress, Durations) {
  struct Case {
    double seconds;
    std::string text;
  };
  // Under a minute whole seconds are shown, 59.4 giving 59; under an hour minutes with two-digit
  // seconds; from an hour on hours with two-digit minutes and no seconds, so 7380 is 2 h 03 min; a
  // negative time shows as 0 s.
  const Case cases[] = {{0, "0 s"},          {59.4, "59 s"},         {60, "1 min 00 s"},
                        {3599, "59 min 59 s"}, {3600, "1 h 00 min"}, {7380, "2 h 03 min"},
                        {-3, "0 s"}};
  for (const Case& c : cases) EXPECT_EQ(format_duration(c.seconds), c.text);
}

TEST(Progress, RedrawnLine) {
  // The fields read as total, written, skipped and failed: 10 minus 2, 1 and 1 leaves 6. The rate
  // counts written and failed files over the elapsed time, (2 + 1) / 3 = 1.0, and the time left is
  // 6 remaining / 1.0 = 6 s.
  EXPECT_EQ(format_progress_line({10, 2, 1, 1}, 3.0),
            "done 2, failed 1, remaining 6, 1.0 files/s, 6 s left");
  // Four skipped files but none written or failed give no rate, so both the rate and the time left
  // show as "--".
  EXPECT_EQ(format_progress_line({10, 0, 4, 0}, 3.0),
            "done 0, failed 0, remaining 6, -- files/s, -- left");
  EXPECT_EQ(format_progress_line({200, 50, 0, 0}, 10.0),
            "done 50, failed 0, remaining 150, 5.0 files/s, 30 s left");
}

// A reporter for four files writes to a temporary file; it is destroyed in the inner scope before
// the text is read, so anything it writes at the end is captured too.
std::string captured(bool terminal, bool escapes = true) {
  const CapturedStream stream;
  EXPECT_NE(stream.get(), nullptr);
  {
    BatchReporter reporter(stream.get(), terminal, 4, write_message_bytes, escapes);
    reporter.skipped("in/a.txt");
    reporter.finished("in/b.txt", BatchOutcome{}, 1);
    // The retry is attempt 2 of 3 after a 500 ms pause, shown as "in 0.5 s".
    reporter.retrying("in/c.txt", BatchOutcome{{Failure::stalled, {}}}, 2, 3, 500);
    reporter.finished("in/c.txt", BatchOutcome{{Failure::empty_str, {}}}, 3);
    // The newline in the message must come out escaped so the report keeps one line per event.
    reporter.finished("in/d.txt", BatchOutcome{{Failure::write_failed, "No space\nleft"}}, 1);
    reporter.summary();
    // Every one of the four files must be accounted for by the time of the summary.
    EXPECT_EQ(reporter.counts().remaining(), 0u);
  }
  return stream.text();
}

TEST(Progress, OneLinePerFileWhenNotATerminal) {
  // Each file gets a numbered line as it is skipped or finished, while a retry line has no number.
  // The failure name prints with a space where it has an underscore, an attempt count appears only
  // past one attempt, and the summary is followed by each failure again without its attempt count.
  EXPECT_EQ(captured(false),
            "[1/4] skipped in/a.txt: output exists\n"
            "[2/4] ok in/b.txt\n"
            "retry in/c.txt (attempt 2 of 3) in 0.5 s: stalled\n"
            "[3/4] failed in/c.txt: empty str (3 attempts)\n"
            "[4/4] failed in/d.txt: write failed: No space\\nleft\n"
            "summary: 4 files, 1 written, 1 skipped, 2 failed\n"
            "failed: in/c.txt: empty str\n"
            "failed: in/d.txt: write failed: No space\\nleft\n");
}

TEST(Progress, RedrawnInPlaceOnATerminal) {
  // On a terminal no numbered lines appear; the progress line is redrawn with CR and the escape
  // that clears to the end of the line, a retry replaces it and ends its own line, and the summary
  // starts on a fresh line after the last redraw.
  const std::string text = captured(true);
  EXPECT_EQ(text.find("[1/4]"), std::string::npos);
  EXPECT_NE(text.find("\r\x1b[Kdone 0, failed 0, remaining 4, -- files/s, -- left"),
            std::string::npos);
  EXPECT_NE(text.find("\r\x1b[Kretry in/c.txt (attempt 2 of 3) in 0.5 s: stalled\n"),
            std::string::npos);
  EXPECT_NE(text.find("\r\x1b[Kdone 1, failed 2, remaining 0, "), std::string::npos);
  const std::string tail =
      "\nsummary: 4 files, 1 written, 1 skipped, 2 failed\n"
      "failed: in/c.txt: empty str\n"
      "failed: in/d.txt: write failed: No space\\nleft\n";
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

// A console that refuses escape codes: the line is redrawn over itself from its start.
TEST(Progress, RedrawnWithoutEscapesWhereTheConsoleRefusesThem) {
  // Without escapes nothing may contain the escape byte, and the first redraw starts at the line's
  // start.
  const std::string text = captured(true, false);
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
  EXPECT_TRUE(text.starts_with("\rdone 0, failed 0, remaining 4, -- files/s, -- left")) << text;
  // The retry line covers the progress line it replaces (padded with spaces where it is
  // shorter), ends its own line, and the progress line starts afresh below it.
  const std::string retry = "\rretry in/c.txt (attempt 2 of 3) in 0.5 s: stalled";
  const std::size_t at = text.find(retry);
  ASSERT_NE(at, std::string::npos) << text;
  // The spaces that pad the retry line over the longer progress line are skipped before checking
  // what follows.
  const std::size_t after = text.find_first_not_of(' ', at + retry.size());
  EXPECT_EQ(text.compare(after, 7, "\n\rdone "), 0) << text;
  // Every redraw starts at the line's start.
  for (std::size_t cr = text.find('\r'); cr != std::string::npos; cr = text.find('\r', cr + 1)) {
    // Each CR must start a progress or retry line, never a summary or failure line.
    EXPECT_TRUE(text.compare(cr + 1, 5, "done ") == 0 || text.compare(cr + 1, 6, "retry ") == 0) << text.substr(cr);
  }
}

}  // namespace
}  // namespace kestrin::cli
