// kestrinseo-cli run as a child process against the stand-in services: exit statuses, bad host
// settings, failed passes and their reasons, --timeout, both encodings from stdin and from a
// file, line breaks, --json, the similarity estimate, the lost-character warning, and batches
// with failures, retries and --skip-existing; what a reply or a file name may show on a
// terminal; the proxy options and the environment's proxy; --history and the history command.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#endif

#include "cli/child_process.h"
#include "cli/cli.h"
#include "http/proxy.h"
#include "support/files.h"
#include "support/loopback_proxy.h"
#include "support/stand_in/stand_in.h"
#include "support/stand_in/wire.h"

namespace kestrin::cli_test {
namespace {

namespace fs = std::filesystem;
using test_support::gbk;
using test_support::kBatchMarkGbk;
using test_support::kPrimaryMarkUtf8;
using test_support::primary_check_utf8;
using test_support::read_bytes;
using test_support::StandIn;
using test_support::StandInSettings;
using test_support::utf8_path;
using test_support::write_bytes;

// A path as the tool takes it on its command line: UTF-8 on every platform.
std::string arg(const fs::path& path) { return test_support::utf8_text(path); }

// A message's text as the tool writes it to a pipe: on Windows in the console's code page (936,
// GBK, under the tests' wine), elsewhere the UTF-8 it is made of.
std::string shown(const std::string& utf8) {
#if defined(_WIN32)
  return gbk(utf8);
#else
  return utf8;
#endif
}

constexpr const char* kCli = KESTRIN_CLI_PATH;
constexpr const char* kDeadHost = "127.0.0.1:1";  // nothing listens on port 1


std::size_t count_lines(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

class CliEndToEnd : public ::testing::Test {
 protected:
  // The process-wide stand-in, started here on the main thread (its child ends with the
  // thread that started it).
  static void SetUpTestSuite() { (void)stand_in(); }
  static StandIn& stand_in() { return test_support::shared_stand_in(); }

  void SetUp() override {
    ASSERT_TRUE(stand_in().ok()) << stand_in().error();
    ASSERT_TRUE(stand_in().reset());
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() /
           ("kestrin-cli-" + std::to_string(test_support::process_id()) + "-" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "in");
  }
  void TearDown() override {
    settle();
    fs::remove_all(dir_);
  }

  // Runs the tool with both services pointed at the stand-in.
  ChildResult cli(const std::vector<std::string>& args, const std::string& input = {}) {
    return cli_with(args, input, {});
  }

  // The same with further variables. The proxy is set here, so that a proxy in the test
  // machine's environment never changes a test, and the history lives in the scratch folder.
  ChildResult cli_with(const std::vector<std::string>& args, const std::string& input, const EnvList& more) {
    EnvList environment{{"KESTRIN_PRIMARY_HOST", stand_in().host()},
                        {"KESTRIN_BATCH_HOST", stand_in().host()},
                        {"KESTRIN_PROXY", "none"},
                        {"XDG_DATA_HOME", arg(dir_ / "data")},
                        {"APPDATA", arg(dir_ / "data")}};
    environment.insert(environment.end(), more.begin(), more.end());
    return checked(run_child(kCli, args, input, environment));
  }

  // In a sanitizer build the tool reports there; its exit status alone would not tell.
  static ChildResult checked(ChildResult r) {
    EXPECT_EQ(r.spawn_error, "");
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("runtime error:"), std::string::npos) << r.err;
    return r;
  }

  void configure(const StandInSettings& settings) { ASSERT_TRUE(stand_in().configure(settings)); }
  long long service_requests() { return stand_in().stats().value().service_requests; }

  fs::path in(const std::string& name) { return dir_ / "in" / utf8_path(name); }

  // Waits until the stand-in has finished the requests that the tool gave up on (a delayed
  // answer goes on after its client has left), so that the next knobs apply to no request.
  void settle() {
    for (int i = 0; i < 200; ++i) {
      const auto stats = stand_in().stats();
      if (!stats || stats->in_flight == 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  fs::path dir_;
};

// ----- exit statuses -----

// A message naming a Chinese file reaches a pipe in the console's code page on Windows (936
// under the tests' wine: GBK, as a Chinese console shows it), and as UTF-8 elsewhere.
TEST_F(CliEndToEnd, MessageNamingAChineseFileIsInTheConsolesCodePage) {
  const ChildResult r = cli({"rewrite", arg(in("文章.txt"))});
  EXPECT_EQ(r.exit_code, 2) << r.err;
#if defined(_WIN32)
  EXPECT_EQ(shown("文章.txt"), "\xCE\xC4\xD5\xC2.txt");
#endif
  EXPECT_NE(r.err.find(shown("文章.txt")), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("cannot read"), std::string::npos) << r.err;
}


TEST_F(CliEndToEnd, UsageErrorsExitTwoWithOneLineAndSendNothing) {
  write_bytes(in("a.txt"), "text");
  write_bytes(dir_ / "plain-file", "x");
  write_bytes(in("big.txt"), std::string((16u << 20) + 1, 'a'));
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string message_part;
  };
  const Case cases[] = {
      {{}, "", "no command given"},
      {{"--frob"}, "", "unknown option '--frob'"},
      {{"rewrite", "--frob"}, "", "unknown option '--frob'"},
      {{"rewrite", "-n"}, "", "needs a value"},
      {{"rewrite", "-n", "0"}, "", "whole number"},
      {{"rewrite", arg(dir_ / "missing.txt")}, "", "cannot read"},
      {{"rewrite", arg(dir_)}, "", "it is a folder"},
      {{"rewrite"}, std::string("a\0b", 3), "zero byte at offset 1"},
      {{"rewrite", "--encoding", "utf-8"}, "\xD6\xD0", "not valid UTF-8"},
      {{"rewrite"}, std::string((16u << 20) + 1, 'a'), "larger than 16 MiB"},
      {{"batch", arg(in("a.txt"))}, "", "-o DIR"},
      {{"batch", "-o", arg(dir_ / "out")}, "", "at least one FILE"},
      {{"batch", "-o", arg(dir_ / "out"), arg(in("a.txt")), arg(dir_ / "nope")},
       "", "cannot read"},
      {{"batch", "-o", arg(dir_ / "out"), arg(in("a.txt")), arg(dir_) + "/in"},
       "", "it is a folder"},
      {{"batch", "-o", arg(dir_ / "plain-file"), arg(in("a.txt"))}, "",
       "is not a folder"},
      {{"batch", "-o", arg(dir_ / "out"), arg(in("a.txt")), arg(in("a.txt"))}, "",
       "would both be written"},
      {{"batch", "-o", arg(dir_ / "out"), arg(in("a.txt")), arg(in("big.txt"))}, "",
       "is larger than 16 MiB"},
      {{"rewrite", "--timeout", "0"}, "", "option --timeout needs a number of seconds"},
      {{"batch", "--timeout=-1", "-o", arg(dir_ / "out"), arg(in("a.txt"))}, "",
       "option --timeout needs a number of seconds"},
  };
  for (const Case& c : cases) {
    const ChildResult r = cli(c.args, c.input);
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_NE(r.err.find(c.message_part), std::string::npos) << r.err;
    EXPECT_EQ(count_lines(r.err), 1u) << r.err;
    EXPECT_TRUE(r.err.starts_with("kestrinseo-cli")) << r.err;
    EXPECT_EQ(r.err.find("(see "), r.err.rfind("(see ")) << r.err;  // at most one pointer to the help
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(service_requests(), 0);
  EXPECT_FALSE(fs::exists(dir_ / "out" / "a.txt"));
}

TEST_F(CliEndToEnd, HelpOnEveryCommand) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"rewrite", "--help"}, {"batch", "--help"}, {"help", "rewrite"}}) {
    const ChildResult r = cli(args);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(r.out.starts_with("Usage: kestrinseo-cli")) << r.out;
    EXPECT_EQ(r.err, "");
  }
  EXPECT_NE(cli({"rewrite", "-h"}).out.find("Similarity:"), std::string::npos);
  EXPECT_NE(cli({"batch", "-h"}).out.find("--skip-existing"), std::string::npos);
}

TEST_F(CliEndToEnd, BadHostSettingsExitTwoNamingTheSetting) {
  write_bytes(in("a.txt"), "text");
  const std::string out = arg(dir_ / "out");
  struct Case {
    std::vector<std::string> args;
    EnvList environment;
    std::string setting;  // the message names it right after the program's prefix
  };
  const Case cases[] = {
      {{"--primary-host", "127.0.0.1:1/x", "rewrite"}, {}, "option --primary-host"},
      {{"rewrite", "--primary-host=127.0.0.1 "}, {}, "option --primary-host"},
      {{"rewrite", "--primary-host", "127.0.0.1\r\n"}, {}, "option --primary-host"},
      {{"batch", "--batch-host", "127.0.0.1:0", "-o", out, arg(in("a.txt"))}, {},
       "option --batch-host"},
      {{"batch", "-o", out, arg(in("a.txt")), "--batch-host=h:x"}, {}, "option --batch-host"},
      {{"rewrite"}, {{"KESTRIN_PRIMARY_HOST", "127.0.0.1:1/x"}}, "KESTRIN_PRIMARY_HOST="},
      {{"rewrite"}, {{"KESTRIN_PRIMARY_HOST", "a\nb"}}, "KESTRIN_PRIMARY_HOST="},
      {{"batch", "-o", out, arg(in("a.txt"))}, {{"KESTRIN_BATCH_HOST", "127.0.0.1:70000"}},
       "KESTRIN_BATCH_HOST="},
      {{"batch", "-o", out, arg(in("a.txt"))}, {{"KESTRIN_BATCH_HOST", "a b"}},
       "KESTRIN_BATCH_HOST="},
  };
  for (const Case& c : cases) {
    EnvList environment{{"KESTRIN_PRIMARY_HOST", stand_in().host()},
                        {"KESTRIN_BATCH_HOST", stand_in().host()},
                        {"KESTRIN_PROXY", "none"}};
    environment.insert(environment.end(), c.environment.begin(), c.environment.end());
    const ChildResult r = checked(run_child(kCli, c.args, "article", environment));
    EXPECT_EQ(r.exit_code, 2) << c.setting << ": " << r.err;
    EXPECT_EQ(count_lines(r.err), 1u) << r.err;
    EXPECT_TRUE(std::regex_search(r.err, std::regex("^kestrinseo-cli( rewrite| batch)?: " + c.setting)))
        << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(service_requests(), 0);
  EXPECT_FALSE(fs::exists(dir_ / "out"));
}

TEST_F(CliEndToEnd, FailedPassExitsOneNamingThePassAndTheReason) {
  struct Case {
    std::string fault;
    std::vector<std::string> extra;
    std::string reason;
  };
  const Case cases[] = {
      {"no_str", {}, "no str"},
      {"quota", {}, shown("no str: 余额不足") + "\n"},  // the service's words, in the console's code page
      {"drop", {}, "connection closed without a reply"},
      {"cut", {}, "reply cut off"},
      {"html", {}, "reply not JSON"},
      {"none", {"--primary-host", kDeadHost}, "connection refused"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(stand_in().reset());
    StandInSettings settings;
    settings.fault = c.fault;
    configure(settings);
    std::vector<std::string> args{"rewrite", "-n", "2"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const ChildResult r = cli(args, "正文\n");
    EXPECT_EQ(r.exit_code, 1) << c.fault << ": " << r.err;
    EXPECT_TRUE(r.err.starts_with("kestrinseo-cli rewrite: pass 1 of 2 failed: " + c.reason))
        << r.err;
    EXPECT_EQ(count_lines(r.err), 1u) << r.err;
    EXPECT_EQ(r.out, "");
  }

  // A later pass fails: the run stops there, and --json gives the last good pass and why.
  ASSERT_TRUE(stand_in().reset());
  StandInSettings settings;
  settings.fault = "cut";
  settings.fault_at = {2};
  configure(settings);
  const ChildResult text = cli({"rewrite", "-n", "4"}, "正文\n");
  EXPECT_EQ(text.exit_code, 1);
  EXPECT_TRUE(text.err.starts_with("kestrinseo-cli rewrite: pass 2 of 4 failed: reply cut off"))
      << text.err;
  EXPECT_EQ(text.out, "");
  EXPECT_EQ(service_requests(), 2);  // passes 3 and 4 are not spent

  ASSERT_TRUE(stand_in().reset());
  configure(settings);
  const ChildResult json = cli({"rewrite", "-n", "4", "--json", "--similarity"}, "正文\n");
  EXPECT_EQ(json.exit_code, 1);
  EXPECT_EQ(count_lines(json.err), 1u) << json.err;
  EXPECT_EQ(count_lines(json.out), 1u) << json.out;
  const auto object = test_support::wire::json_read(json.out);
  ASSERT_TRUE(object.has_value()) << json.out;
  EXPECT_EQ(object->text("output"), std::string(kPrimaryMarkUtf8) + "正文\n");
  EXPECT_EQ(object->text("check_data"), primary_check_utf8(1));
  EXPECT_EQ(object->integer("passes"), 4);
  EXPECT_EQ(object->integer("passes_done"), 1);
  EXPECT_EQ(object->integer("failed_pass"), 2);
  EXPECT_EQ(object->text("failure"), "reply cut off");
  ASSERT_NE(object->find("detail"), nullptr);
  EXPECT_EQ(object->text("service_words"), "");
  EXPECT_EQ(object->find("similarity"), nullptr);

  // What the service said has a field of its own.
  ASSERT_TRUE(stand_in().reset());
  settings.fault = "quota";
  settings.fault_at = {1};
  configure(settings);
  const ChildResult quota = cli({"rewrite", "--json"}, "正文\n");
  EXPECT_EQ(quota.exit_code, 1);
  const auto said = test_support::wire::json_read(quota.out);
  ASSERT_TRUE(said.has_value()) << quota.out;
  EXPECT_EQ(said->text("failure"), "no str");
  EXPECT_EQ(said->text("service_words"), "余额不足");
}

TEST_F(CliEndToEnd, TimeoutIsTheDeadlineOfEachExchange) {
  StandInSettings settings;
  settings.delay_ms = 1500;
  configure(settings);
  const ChildResult rewrite = cli({"rewrite", "--timeout", "0.3"}, "正文");
  EXPECT_EQ(rewrite.exit_code, 1);
  EXPECT_TRUE(rewrite.err.starts_with("kestrinseo-cli rewrite: pass 1 of 1 failed: deadline passed"))
      << rewrite.err;
  EXPECT_EQ(rewrite.out, "");

  write_bytes(in("a.txt"), "a");
  const ChildResult batch = cli({"--timeout=0.3", "batch", "-o", arg(dir_ / "out"),
                                 "--retries", "1", "--retry-pause", "0", arg(in("a.txt"))});
  EXPECT_EQ(batch.exit_code, 1);
  EXPECT_NE(batch.err.find("retry " + arg(in("a.txt")) + " (attempt 2 of 2) in 0.0 s: deadline passed"),
            std::string::npos)
      << batch.err;
  EXPECT_NE(batch.err.find("failed: " + arg(in("a.txt")) + ": deadline passed"),
            std::string::npos)
      << batch.err;
  EXPECT_FALSE(fs::exists(dir_ / "out" / "a.txt"));
  settle();

  // Each pass has its own deadline: four passes take longer together than one may alone.
  settings.delay_ms = 400;
  configure(settings);
  const ChildResult passes = cli({"rewrite", "-n", "4", "--timeout", "1.5"}, "x");
  EXPECT_EQ(passes.exit_code, 0) << passes.err;
  EXPECT_EQ(passes.out, std::string(kPrimaryMarkUtf8) + std::string(kPrimaryMarkUtf8) +
                            std::string(kPrimaryMarkUtf8) + std::string(kPrimaryMarkUtf8) + "x");
}

// ----- rewrite: encodings, line breaks, stdin and file -----

TEST_F(CliEndToEnd, RewriteKeepsEncodingAndLineBreaksFromStdinAndFile) {
  struct Case {
    std::string name;
    std::string article;  // as the user has it
    bool gbk_input;
    bool from_file;
    std::vector<std::string> options;
  };
  const std::string utf8_lf = "第一行\n第二行，标点。\n";
  const std::string utf8_crlf = "第一行\r\n第二行，标点。\r\n";
  const Case cases[] = {
      {"utf8 lf stdin", utf8_lf, false, false, {}},
      {"utf8 crlf file", utf8_crlf, false, true, {}},
      {"utf8 lf file dash", utf8_lf, false, false, {"-"}},
      {"gbk crlf stdin", gbk(utf8_crlf), true, false, {}},
      {"gbk lf file", gbk(utf8_lf), true, true, {}},
      {"gbk forced", gbk(utf8_lf), true, false, {"--encoding", "gbk"}},
      {"utf8 bom", "\xEF\xBB\xBF" + utf8_lf, false, true, {"--encoding=utf-8"}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(stand_in().reset());
    std::vector<std::string> args{"rewrite", "-n", "2"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    std::string stdin_bytes = c.article;
    if (c.from_file) {
      write_bytes(in("文章 一.txt"), c.article);  // a Chinese name with a blank, read wide on Windows
      args.push_back(arg(in("文章 一.txt")));
      stdin_bytes.clear();
    }
    const ChildResult r = cli(args, stdin_bytes);
    ASSERT_EQ(r.exit_code, 0) << c.name << ": " << r.err;

    // Two passes: the stand-in put its mark in front twice and changed nothing else.
    const std::string marks = std::string(kPrimaryMarkUtf8) + std::string(kPrimaryMarkUtf8);
    std::string expected = c.gbk_input ? gbk(marks) + c.article : marks + c.article;
    if (c.article.starts_with("\xEF\xBB\xBF")) expected = "\xEF\xBB\xBF" + marks + utf8_lf;
    EXPECT_EQ(r.out, expected) << c.name;
    const std::string check = "check data: " + primary_check_utf8(2) + "\n";
    EXPECT_EQ(r.err, c.gbk_input ? gbk(check) : check) << c.name;

    // The service got the article with CR LF folded into backslash-n, whatever came in.
    const auto requests = stand_in().requests();
    ASSERT_EQ(requests.size(), 2u) << c.name;
    EXPECT_EQ(requests[0].text, "第一行\\n第二行，标点。\\n") << c.name;
  }
}

TEST_F(CliEndToEnd, JsonIsOneUtf8ObjectWithTheInputsLineBreaks) {
  struct Case {
    std::string article;
    std::vector<std::string> options;
    std::string output;
    bool with_similarity;
  };
  const std::string mark(kPrimaryMarkUtf8);
  const Case cases[] = {
      {"甲乙丙丁\n戊己\n", {"--json"}, mark + "甲乙丙丁\n戊己\n", false},
      {gbk("甲乙丙丁\r\n戊己"), {"--json", "--similarity"}, mark + "甲乙丙丁\r\n戊己", true},
      {"abcdefgh", {"--similarity", "--json"}, mark + "abcdefgh", true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"rewrite"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ChildResult r = cli(args, c.article);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ASSERT_TRUE(r.out.ends_with("}\n"));
    EXPECT_EQ(count_lines(r.out), 1u);
    EXPECT_TRUE(test_support::wire::valid_utf8(r.out));
    const auto json = test_support::wire::json_read(r.out);
    ASSERT_TRUE(json.has_value()) << r.out;
    EXPECT_EQ(json->text("output"), c.output);
    EXPECT_EQ(json->text("check_data"), primary_check_utf8(1));
    EXPECT_EQ(json->integer("passes"), 1);
    EXPECT_EQ(json->find("similarity") != nullptr, c.with_similarity) << r.out;
  }
}

TEST_F(CliEndToEnd, SimilarityOfKnownTexts) {
  // The stand-in adds 【改】 per pass; the brackets are punctuation, 改 counts.
  struct Case {
    std::string article;
    int passes;
    int expected;
  };
  const Case cases[] = {
      {"abcdefgh", 1, 17},       // 改abc is new, 5 of 6 4-grams are old
      {"abcdefgh", 2, 29},       // 改改ab, 改abc new: 2 of 7
      {"今天天气很好，我们去公园散步。", 1, 9},  // 改今天天 new: 1 of 11
      {"ab", 1, 33},             // output 改ab: under 4 characters, by characters: 1 of 3
  };
  for (const Case& c : cases) {
    const ChildResult r =
        cli({"rewrite", "--json", "--similarity", "-n", std::to_string(c.passes)}, c.article);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto json = test_support::wire::json_read(r.out);
    ASSERT_TRUE(json.has_value());
    EXPECT_EQ(json->integer("similarity", -1), c.expected) << c.article << " x" << c.passes;
  }
  const ChildResult plain = cli({"rewrite", "--similarity"}, "abcdefgh");
  EXPECT_NE(plain.err.find("similarity: 17% of the output is new"), std::string::npos) << plain.err;
}

TEST_F(CliEndToEnd, WarnsAboutCharactersGbkCannotHold) {
  const ChildResult r = cli({"rewrite"}, "第一行\n表情 \xF0\x9F\x98\x80 和 \xF0\x9F\x98\x81\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("warning: 2 characters cannot be represented in GBK and will be lost, "
                       "the first on line 2"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.out, std::string(kPrimaryMarkUtf8) + "第一行\n表情 ? 和 ?\n");

  const ChildResult bad_gbk = cli({"rewrite"}, gbk("甲") + "\xFF\n" + gbk("乙"));
  ASSERT_EQ(bad_gbk.exit_code, 0) << bad_gbk.err;
  EXPECT_NE(bad_gbk.err.find("1 byte sequence is not valid GBK and will be lost, the first on line 1"),
            std::string::npos)
      << bad_gbk.err;

  const ChildResult clean = cli({"rewrite"}, "没有问题?\n");
  EXPECT_EQ(clean.err.find("warning"), std::string::npos) << clean.err;
}

TEST_F(CliEndToEnd, HostOptionOverridesTheEnvironment) {
  // A replaced variable is not read: even a malformed one does no harm.
  const ChildResult r = checked(run_child(kCli, {"--primary-host", stand_in().host(), "rewrite"}, "x",
                                  {{"KESTRIN_PRIMARY_HOST", "127.0.0.1:1/x"}, {"KESTRIN_PROXY", "none"}}));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, std::string(kPrimaryMarkUtf8) + "x");

  fs::create_directories(dir_ / "out");
  write_bytes(in("a.txt"), "a");
  const ChildResult b = checked(run_child(kCli,
                                  {"batch", "--batch-host=" + stand_in().host(), "-o",
                                   arg(dir_ / "out"), arg(in("a.txt"))},
                                  {}, {{"KESTRIN_BATCH_HOST", kDeadHost}, {"KESTRIN_PROXY", "none"}}));
  EXPECT_EQ(b.exit_code, 0) << b.err;
  EXPECT_EQ(read_bytes(dir_ / "out" / "a.txt"), std::string(kBatchMarkGbk) + "a");
}

// ----- batch -----

TEST_F(CliEndToEnd, BatchSucceedsAfterRetriesOfInjectedFailures) {
  struct Case {
    std::string fault;
    std::string reason;
  };
  const Case cases[] = {{"drop", "connection closed without a reply"},
                        {"cut", "reply cut off"},
                        {"no_str", "no str"}};
  for (const Case& c : cases) {
    ASSERT_TRUE(stand_in().reset());
    fs::remove_all(dir_ / "out");
    std::vector<std::string> args{"batch", "-o", arg(dir_ / "out"), "-j", "3",
                                  "--retries", "4", "--retry-pause", "5"};
    std::vector<std::string> names{"一.txt", "b.txt", "c.txt"};
    for (const auto& name : names) {
      write_bytes(in(name), "内容 " + name);
      args.push_back(arg(in(name)));
    }
    // The first four uploads fail, whichever files they carry; with five attempts each, no
    // file can run out of them, so every file ends written after seven uploads in all.
    StandInSettings settings;
    settings.fault = c.fault;
    settings.fault_next = 4;
    configure(settings);

    const ChildResult r = cli(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    for (const auto& name : names) {
      EXPECT_EQ(read_bytes(dir_ / "out" / utf8_path(name)),
                std::string(kBatchMarkGbk) + gbk("内容 " + name))
          << name;
    }
    EXPECT_EQ(service_requests(), 7);
    const std::regex retry_line("retry .* \\(attempt [2-5] of 5\\) in 0\\.0 s: " + c.reason + ".*");
    std::size_t retries = 0;
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);) retries += std::regex_match(line, retry_line);
    EXPECT_EQ(retries, 4u) << r.err;
    EXPECT_NE(r.err.find("summary: 3 files, 3 written, 0 skipped, 0 failed\n"), std::string::npos)
        << r.err;
  }
}

TEST_F(CliEndToEnd, BatchSummaryNamesTheReasonOfEachFailure) {
  fs::create_directories(dir_ / "out");
  // Chinese names: the summary names each file as it was given.
  write_bytes(in("保留.txt"), "new");
  write_bytes(dir_ / "out" / utf8_path("保留.txt"), "old result");
  write_bytes(in("文件夹 一.txt"), "x");
  fs::create_directories(dir_ / "out" / utf8_path("文件夹 一.txt"));  // the output cannot be written there
  write_bytes(in("fine.txt"), "fine");
  StandInSettings settings;
  settings.fault = "cut";
  settings.fault_at = {1};  // -j 1: 保留.txt's upload
  configure(settings);

  const std::vector<std::string> files{arg(in("保留.txt")), arg(in("文件夹 一.txt")),
                                       arg(in("fine.txt"))};
  std::vector<std::string> args{"batch", "-o", arg(dir_ / "out"), "-j", "1", "--retries", "0"};
  args.insert(args.end(), files.begin(), files.end());
  const ChildResult r = cli(args);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(read_bytes(dir_ / "out" / utf8_path("保留.txt")), "old result");  // untouched
  EXPECT_EQ(read_bytes(dir_ / "out" / "fine.txt"), std::string(kBatchMarkGbk) + "fine");
  EXPECT_EQ(service_requests(), 3);
  const std::size_t summary = r.err.find("summary: 3 files, 1 written, 0 skipped, 2 failed\n");
  ASSERT_NE(summary, std::string::npos) << r.err;
  const std::string tail = r.err.substr(summary);
  EXPECT_NE(tail.find("\nfailed: " + shown(files[0]) + ": reply cut off"), std::string::npos) << tail;
  EXPECT_NE(tail.find("\nfailed: " + shown(files[1]) + ": write failed"), std::string::npos) << tail;
  EXPECT_EQ(count_lines(tail), 3u) << tail;

  // Nothing listens: every file fails with that reason, after its retries.
  const ChildResult dead = cli({"batch", "--batch-host", kDeadHost, "-o", arg(dir_ / "out"),
                                "--retries", "1", "--retry-pause", "0", files[0], files[2]});
  EXPECT_EQ(dead.exit_code, 1) << dead.err;
  EXPECT_NE(dead.err.find("summary: 2 files, 0 written, 0 skipped, 2 failed\n"), std::string::npos)
      << dead.err;
  EXPECT_NE(dead.err.find("\nfailed: " + shown(files[0]) + ": connection refused"), std::string::npos);
  EXPECT_NE(dead.err.find("\nfailed: " + files[2] + ": connection refused"), std::string::npos);
  EXPECT_NE(dead.err.find("retry " + files[2] + " (attempt 2 of 2) in 0.0 s: connection refused"),
            std::string::npos)
      << dead.err;
}

TEST_F(CliEndToEnd, BatchRetriesOnlyWhatMayPassOnASecondTry) {
  fs::create_directories(dir_ / "out");
  write_bytes(in("keep.txt"), "new");
  write_bytes(in("folder.txt"), "x");
  fs::create_directories(dir_ / "out" / "folder.txt");
  write_bytes(in("fine.txt"), "fine");
  StandInSettings settings;
  settings.fault = "cut";
  settings.fault_at = {1};  // -j 1: keep.txt's first upload; its retry goes through
  configure(settings);

  const ChildResult r = cli({"batch", "-o", arg(dir_ / "out"), "-j", "1", "--retries", "2",
                             "--retry-pause", "1", arg(in("keep.txt")),
                             arg(in("folder.txt")), arg(in("fine.txt"))});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(read_bytes(dir_ / "out" / "keep.txt"), std::string(kBatchMarkGbk) + "new");
  EXPECT_NE(r.err.find("retry " + arg(in("keep.txt")) + " (attempt 2 of 3) in 0.0 s: reply cut off"),
            std::string::npos)
      << r.err;
  // keep.txt twice, fine.txt once, folder.txt once: a write failure is not retried.
  EXPECT_EQ(service_requests(), 4);
  EXPECT_NE(r.err.find("summary: 3 files, 2 written, 0 skipped, 1 failed\n"
                       "failed: " + arg(in("folder.txt")) + ": write failed"),
            std::string::npos)
      << r.err;
}

TEST_F(CliEndToEnd, BatchSkipExistingResumes) {
  fs::create_directories(dir_ / "out");
  write_bytes(in("done.txt"), "input");
  write_bytes(in("todo.txt"), "todo");
  write_bytes(dir_ / "out" / "done.txt", "earlier result");
  const std::vector<std::string> files{arg(in("done.txt")), arg(in("todo.txt"))};

  std::vector<std::string> args{"batch", "--skip-existing", "-o", arg(dir_ / "out")};
  args.insert(args.end(), files.begin(), files.end());
  const ChildResult r = cli(args);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_bytes(dir_ / "out" / "done.txt"), "earlier result");
  EXPECT_EQ(read_bytes(dir_ / "out" / "todo.txt"), std::string(kBatchMarkGbk) + "todo");
  const auto requests = stand_in().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].file_name, "todo.txt");
  EXPECT_NE(r.err.find("skipped " + files[0] + ": output exists"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("summary: 2 files, 1 written, 1 skipped, 0 failed"), std::string::npos);

  // A skipped file need not be readable any more; without the option it is rewritten.
  fs::remove(in("done.txt"));
  EXPECT_EQ(cli(args).exit_code, 0);
  write_bytes(in("done.txt"), "input");
  args.erase(args.begin() + 1);
  EXPECT_EQ(cli(args).exit_code, 0);
  EXPECT_EQ(read_bytes(dir_ / "out" / "done.txt"), std::string(kBatchMarkGbk) + "input");
}

TEST_F(CliEndToEnd, BatchProgressIsOneLinePerFileWhenStderrIsNoTerminal) {
  std::vector<std::string> args{"batch", "-o", arg(dir_ / "new" / "out")};
  for (int i = 0; i < 5; ++i) {
    const std::string name = "f" + std::to_string(i) + ".txt";
    write_bytes(in(name), "text " + std::to_string(i));
    args.push_back(arg(in(name)));
  }
  const ChildResult r = cli(args);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.find('\r'), std::string::npos);
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
  std::istringstream lines(r.err);
  std::vector<std::string> all;
  for (std::string line; std::getline(lines, line);) all.push_back(line);
  ASSERT_EQ(all.size(), 6u) << r.err;
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(std::regex_match(all[i], std::regex("\\[" + std::to_string(i + 1) +
                                                    "/5\\] ok .*[/\\\\]in[/\\\\]f[0-4]\\.txt")))
        << all[i];
  }
  EXPECT_EQ(all[5], "summary: 5 files, 5 written, 0 skipped, 0 failed");
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(read_bytes(dir_ / "new" / "out" / ("f" + std::to_string(i) + ".txt")),
              std::string(kBatchMarkGbk) + "text " + std::to_string(i));
  }
}

TEST_F(CliEndToEnd, BatchHonoursTheJobLimit) {
  StandInSettings settings;
  settings.delay_ms = 100;
  configure(settings);
  std::vector<std::string> args{"batch", "-o", arg(dir_ / "out"), "-j", "2"};
  for (int i = 0; i < 6; ++i) {
    write_bytes(in(std::to_string(i)), "x");
    args.push_back(arg(in(std::to_string(i))));
  }
  EXPECT_EQ(cli(args).exit_code, 0);
  const auto stats = stand_in().stats().value();
  EXPECT_EQ(stats.batch_requests, 6);
  EXPECT_LE(stats.max_in_flight, 2);
}

// ----- what reaches the terminal -----

// The tool run in this process with stdout given as a terminal or not, both services at the
// stand-in: its exit status, stdout and stderr.
struct InProcessRun {
  int status = -1;
  std::string out;
  std::string err;
};

std::string contents_of(std::FILE* file) {
  std::rewind(file);
  std::string text;
  char chunk[4096];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) text.append(chunk, got);
  return text;
}

InProcessRun run_here(const std::string& host, const std::vector<std::string>& args, const std::string& input,
                      bool out_is_terminal) {
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::tmpfile(), std::fclose), out(std::tmpfile(), std::fclose),
      err(std::tmpfile(), std::fclose);
  std::fwrite(input.data(), 1, input.size(), in.get());
  std::rewind(in.get());
  cli::CliStreams io;
  io.in = in.get();
  io.out = out.get();
  io.err = err.get();
  io.out_is_terminal = out_is_terminal;
  InProcessRun r;
  r.status = cli::run_cli(args, io, [&host](const char* name) -> std::optional<std::string> {
    const std::string_view variable = name;
    if (variable == "KESTRIN_PRIMARY_HOST" || variable == "KESTRIN_BATCH_HOST") return host;
    return std::nullopt;
  });
  r.out = contents_of(out.get());
  r.err = contents_of(err.get());
  return r;
}

// No line of `text` starts with `start` (the hostile file names are POSIX-only).
[[maybe_unused]] bool no_line_starts_with(const std::string& text, const std::string& start) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(start)) return false;
  }
  return true;
}

TEST_F(CliEndToEnd, ControlsFromTheServiceAreShownEscapedAndKeptInTheOutput) {
  StandInSettings settings;
  settings.fault = "controls";
  configure(settings);
  const std::string check_shown = primary_check_utf8(1) +
                                  "\\x1b]0;pwned\\x07\\x1b]52;c;aGk=\\x07\\x1b[2J?31m\\r\\nsummary: forged";

  // To a pipe the article keeps every byte; the check data on stderr shows none raw.
  const ChildResult piped = cli({"rewrite"}, "正文\n");
  EXPECT_EQ(piped.exit_code, 0) << piped.err;
  EXPECT_NE(piped.out.find("\x1b]0;pwned\a\x1b]52;c;aGk=\a\x1b[2J?31m"), std::string::npos);
  EXPECT_EQ(piped.err, "check data: " + check_shown + "\n");

  // On a terminal the article shows them escaped too, its own line breaks kept, in the
  // input's encoding. (C1 controls have no GBK form: the service's text, which passes
  // through GBK, brings them as "?".)
  const InProcessRun utf8 = run_here(stand_in().host(), {"rewrite"}, "正文\n", true);
  EXPECT_EQ(utf8.status, 0) << utf8.err;
  EXPECT_EQ(utf8.out, std::string(kPrimaryMarkUtf8) +
                          "正文\n\\x1b]0;pwned\\x07\\x1b]52;c;aGk=\\x07\\x1b[2J?31m\nsummary: forged");
  const InProcessRun in_gbk = run_here(stand_in().host(), {"rewrite", "--encoding", "gbk"}, gbk("正文\r\n"), true);
  EXPECT_EQ(in_gbk.status, 0) << in_gbk.err;
  EXPECT_EQ(in_gbk.out, gbk(std::string(kPrimaryMarkUtf8) +
                            "正文\r\n\\x1b]0;pwned\\x07\\x1b]52;c;aGk=\\x07\\x1b[2J?31m\r\nsummary: forged"));
  EXPECT_EQ(in_gbk.err, "check data: " + gbk(primary_check_utf8(1)) +
                            "\\x1b]0;pwned\\x07\\x1b]52;c;aGk=\\x07\\x1b[2J?31m\\r\\nsummary: forged\n");

  // --json escapes them as JSON does, wherever it goes.
  const ChildResult json = cli({"rewrite", "--json"}, "正文\n");
  EXPECT_EQ(json.exit_code, 0) << json.err;
  EXPECT_EQ(json.out.find('\x1b'), std::string::npos);
  EXPECT_NE(json.out.find("\\u001B]0;pwned\\u0007"), std::string::npos) << json.out;
}

#if !defined(_WIN32)  // such names are not allowed on Windows
// --diff marks what the service changed: brackets to a pipe, colour on a terminal, where
// nothing from the service can bring a control sequence of its own.
TEST_F(CliEndToEnd, DiffMarksTheChangedRuns) {
  const std::string mark(kPrimaryMarkUtf8);
  const ChildResult piped = cli({"rewrite", "--diff"}, "今天天气很好\n");
  EXPECT_EQ(piped.exit_code, 0) << piped.err;
  EXPECT_EQ(piped.out, "{+" + mark + "+}今天天气很好\n");
  const ChildResult in_gbk = cli({"rewrite", "--diff", "-n", "2"}, gbk("今天天气很好\r\n"));
  EXPECT_EQ(in_gbk.exit_code, 0) << in_gbk.err;
  EXPECT_EQ(in_gbk.out, gbk("{+" + mark + mark + "+}今天天气很好\r\n"));

  const InProcessRun coloured = run_here(stand_in().host(), {"rewrite", "--diff"}, "今天天气很好\n", true);
  EXPECT_EQ(coloured.status, 0) << coloured.err;
  EXPECT_EQ(coloured.out, "\x1b[32m" + mark + "\x1b[m今天天气很好\n");

  configure({.fault = "controls"});
  InProcessRun hostile = run_here(stand_in().host(), {"rewrite", "--diff"}, "今天天气很好\n", true);
  EXPECT_EQ(hostile.status, 0) << hostile.err;
  for (const std::string_view ours : {"\x1b[32m", "\x1b[m"}) {
    for (std::size_t at; (at = hostile.out.find(ours)) != std::string::npos;) hostile.out.erase(at, ours.size());
  }
  EXPECT_EQ(hostile.out.find('\x1b'), std::string::npos) << hostile.out;

  EXPECT_EQ(cli({"rewrite", "--diff", "--json"}, "x").exit_code, 2);
}

// --keep and --keep-file: the single run sends placeholders and restores them, and stops at a
// pass that lost one; a batch file that lost one is not written.
TEST_F(CliEndToEnd, KeptKeywordsSurviveOrFailTheRun) {
  const std::string mark(kPrimaryMarkUtf8);
  const fs::path list = in("keywords.txt");
  write_bytes(list, gbk("C++\r\n\r\n"));
  const std::vector<std::string> keep{"--keep", "品牌", "--keep-file", arg(list)};

  std::vector<std::string> args{"rewrite"};
  args.insert(args.end(), keep.begin(), keep.end());
  const ChildResult kept = cli(args, "品牌学C++\n");
  EXPECT_EQ(kept.exit_code, 0) << kept.err;
  EXPECT_EQ(kept.out, mark + "品牌学C++\n");
  ASSERT_EQ(stand_in().requests().size(), 1u);
  EXPECT_EQ(stand_in().requests()[0].text, "KWQAQWK学KWQBQWK\\n");

  ASSERT_TRUE(stand_in().reset());
  configure({.fault = "replace", .replace_from = "KWQBQWK", .replace_to = "KWQB"});
  const ChildResult lost = cli(args, "品牌学C++\n");
  EXPECT_EQ(lost.exit_code, 1);
  EXPECT_EQ(lost.err, "kestrinseo-cli rewrite: pass 1 of 1 failed: keyword lost: C++\n");
  EXPECT_EQ(lost.out, "");

  ASSERT_TRUE(stand_in().reset());
  configure({.fault = "replace", .replace_from = "品牌", .replace_to = "商标"});
  write_bytes(in("a.txt"), gbk("品牌"));
  write_bytes(in("b.txt"), "没有关键词");
  std::vector<std::string> batch{"batch", "-o", arg(dir_ / "out"), "--retries", "0", arg(in("a.txt")), arg(in("b.txt"))};
  batch.insert(batch.end(), keep.begin(), keep.end());
  const ChildResult files = cli(batch);
  EXPECT_EQ(files.exit_code, 1) << files.err;
  EXPECT_NE(files.err.find("keyword lost: 品牌"), std::string::npos) << files.err;
  EXPECT_FALSE(fs::exists(dir_ / "out" / "a.txt"));
  EXPECT_TRUE(fs::exists(dir_ / "out" / "b.txt"));

  const ChildResult missing = cli({"rewrite", "--keep-file", arg(in("none.txt"))}, "x");
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_NE(missing.err.find("cannot read the keyword file"), std::string::npos) << missing.err;
  EXPECT_EQ(service_requests(), 2);  // the two uploads; a missing list sends nothing
}

TEST_F(CliEndToEnd, FileNamesCannotActOnTheTerminalNorForgeALine) {
  const std::string name = "a\x1b]0;pwned\a\nsummary: 9 files, 9 written, 0 skipped, 0 failed\n\xc2\x9b" "2J.txt";
  write_bytes(in(name), "text");
  StandInSettings settings;
  settings.fault = "no_str";
  configure(settings);
  const ChildResult r = cli({"batch", "--retries", "0", "-o", arg(dir_ / "out"), arg(in(name))});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("\xc2\x9b"), std::string::npos) << r.err;
  EXPECT_TRUE(no_line_starts_with(r.err, "summary: 9")) << r.err;
  const std::string shown = "a\\x1b]0;pwned\\x07\\nsummary: 9 files, 9 written, 0 skipped, 0 failed\\n\\x9b2J.txt";
  EXPECT_NE(r.err.find("[1/1] failed "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(shown + ": no str"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\nsummary: 1 files, 0 written, 0 skipped, 1 failed\nfailed: "), std::string::npos) << r.err;
}
#endif

#if defined(__linux__)
TEST_F(CliEndToEnd, UnwritableOutputFolderIsAUsageErrorBeforeAnyUpload) {
  write_bytes(in("a.txt"), "text");
  const ChildResult r = cli({"batch", "-o", "/proc", arg(in("a.txt"))});  // no file can be made there
  EXPECT_EQ(r.exit_code, 2) << r.err;
  EXPECT_TRUE(r.err.starts_with("kestrinseo-cli batch: cannot write into the output folder /proc: ")) << r.err;
  EXPECT_EQ(count_lines(r.err), 1u) << r.err;
  EXPECT_EQ(service_requests(), 0);
}
#endif

// ----- interrupts -----

#if !defined(_WIN32)
// The names in `folder` that are temporaries of ours.
std::vector<std::string> temporaries_in(const fs::path& folder) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".kestrin-batch-")) found.push_back(name);
  }
  return found;
}

// Starts the tool on a batch with its output to /dev/null, and returns its process id.
pid_t start_batch(const std::string& host, const std::vector<std::string>& args) {
  std::vector<std::string> env_text = {"KESTRIN_PRIMARY_HOST=" + host, "KESTRIN_BATCH_HOST=" + host};
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> all = {kCli};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, kCli, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// An interrupt at any moment of a batch (jobs uploading, replies arriving, outputs being
// written: every other trial waits for a temporary to appear) ends it with no temporary left, and no output other than a complete one. After a
// SIGKILL, which no program can act on, the next batch into the folder removes what it left.
TEST_F(CliEndToEnd, NoTemporaryOutlivesAnInterruptedBatch) {
  StandInSettings settings;
  settings.reply_bytes = 4u << 20;  // replies of 4 MiB: writing each output takes a while
  configure(settings);
  std::vector<std::string> files;
  for (int i = 0; i < 24; ++i) {
    const std::string name = "f" + std::to_string(i) + ".txt";
    write_bytes(in(name), "text " + std::to_string(i));
    files.push_back(arg(in(name)));
  }
  // What each output holds when written whole.
  std::vector<std::string> reference_args = {"batch", "-o", arg(dir_ / "reference")};
  reference_args.insert(reference_args.end(), files.begin(), files.end());
  ASSERT_EQ(cli(reference_args).exit_code, 0);
  std::mt19937 random(20240521);  // the moments differ from trial to trial, the same each run
  const int signals[] = {SIGINT, SIGTERM, SIGKILL};
  for (int trial = 0; trial < 18; ++trial) {
    const int signal_number = signals[trial % 3];
    const fs::path out = dir_ / ("out" + std::to_string(trial));
    std::vector<std::string> args = {"batch", "-j", "8", "-o", arg(out)};
    args.insert(args.end(), files.begin(), files.end());
    const pid_t pid = start_batch(stand_in().host(), args);
    ASSERT_GT(pid, 0);
    if (trial % 2 == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(20, 400)(random)));
    } else {  // the moment an output is being written
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (temporaries_in(out).empty() && std::chrono::steady_clock::now() < give_up) {
      }
    }
    ::kill(pid, signal_number);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    SCOPED_TRACE("trial " + std::to_string(trial) + ", signal " + std::to_string(signal_number));
    if (WIFSIGNALED(status)) {
      EXPECT_EQ(WTERMSIG(status), signal_number);  // or it had ended already
    }
    if (signal_number != SIGKILL) {
      EXPECT_EQ(temporaries_in(out), std::vector<std::string>{});
    }
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(out, ec)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(".kestrin-batch-")) continue;
      EXPECT_TRUE(read_bytes(entry.path()) == read_bytes(dir_ / "reference" / entry.path().filename()))
          << name;  // complete, or not there at all
    }
    if (signal_number == SIGKILL) {  // the next batch into the folder cleans up after it
      const ChildResult next = cli({"batch", "-o", arg(out), files.front()});
      EXPECT_EQ(next.exit_code, 0) << next.err;
      EXPECT_EQ(temporaries_in(out), std::vector<std::string>{});
    }
    settle();
  }
}
#endif

// The services are reached through the proxy that --proxy, KESTRIN_PROXY or the environment
// names; "none" and --noproxy go direct.
TEST_F(CliEndToEnd, ProxyFromOptionsAndEnvironment) {
  testing::LoopbackProxy http(testing::LoopbackProxy::Kind::http);
  testing::LoopbackProxy socks(testing::LoopbackProxy::Kind::socks5);
  struct Case {
    std::string name;
    std::vector<std::string> args;
    EnvList env;
    testing::LoopbackProxy* proxy;  // the proxy that carries the request; null: direct
  };
  const Case cases[] = {
      {"--proxy http", {"--proxy", http.address(), "rewrite"}, {}, &http},
      {"--proxy socks5h", {"rewrite", "--proxy=socks5h://127.0.0.1:" + std::to_string(socks.port())}, {}, &socks},
      {"KESTRIN_PROXY", {"rewrite"}, {{"KESTRIN_PROXY", http.address()}}, &http},
      {"the environment's proxy", {"rewrite"}, {{"KESTRIN_PROXY", ""}, {"http_proxy", socks.address()}}, &socks},
      {"KESTRIN_PROXY none over the environment", {"rewrite"}, {{"http_proxy", http.address()}}, nullptr},
      {"--noproxy", {"rewrite", "--proxy", http.address(), "--noproxy", "127.0.0.1"}, {}, nullptr},
  };
  // Windows takes the system's proxy from the user's settings, not from the environment.
  const bool environment_is_the_system =
      read_system_proxy([](const char* name) -> std::optional<std::string> {
        return std::string(name) == "http_proxy" ? std::optional<std::string>("http://probe:1") : std::nullopt;
      }).http == "http://probe:1";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.name == "the environment's proxy" && !environment_is_the_system) continue;
    const std::size_t http_before = http.requests().size();
    const std::size_t socks_before = socks.requests().size();
    const ChildResult r = cli_with(c.args, "经过代理", c.env);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, std::string(kPrimaryMarkUtf8) + "经过代理");
    EXPECT_EQ(http.requests().size(), http_before + (c.proxy == &http ? 1 : 0));
    EXPECT_EQ(socks.requests().size(), socks_before + (c.proxy == &socks ? 1 : 0));
    if (c.proxy == &socks) {
      EXPECT_NE(socks.requests().back().find(std::to_string(stand_in().port())), std::string::npos);
    }
  }
  // The batch's uploads take the same route.
  write_bytes(in("a.txt"), "a");
  const std::size_t before = http.requests().size();
  const ChildResult batch = cli({"batch", "--proxy", http.address(), "-o", arg(dir_ / "out"), arg(in("a.txt"))});
  EXPECT_EQ(batch.exit_code, 0) << batch.err;
  EXPECT_EQ(read_bytes(dir_ / "out" / "a.txt"), std::string(kBatchMarkGbk) + "a");
  ASSERT_EQ(http.requests().size(), before + 1);
  EXPECT_EQ(http.requests().back().rfind("POST http://", 0), 0u) << http.requests().back();
  // A malformed value is a usage error naming it.
  const ChildResult bad = cli_with({"rewrite"}, "x", {{"KESTRIN_PROXY", "proxy:8080"}});
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_NE(bad.err.find("KESTRIN_PROXY='proxy:8080'"), std::string::npos) << bad.err;
}

TEST_F(CliEndToEnd, HistoryRecordsRunsOnlyWhenAsked) {
  // Without --history nothing is recorded.
  ASSERT_EQ(cli({"rewrite"}, "不记录的文章").exit_code, 0);
  ChildResult listed = cli({"history", "list"});
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_EQ(listed.out, "");

  ASSERT_EQ(cli({"--history", "rewrite", "-n", "2"}, "记录下来的第一篇文章").exit_code, 0);
  const ChildResult failed = cli_with({"rewrite", "--history"}, "失败的文章", {{"KESTRIN_PRIMARY_HOST", kDeadHost}});
  EXPECT_EQ(failed.exit_code, 1);
  write_bytes(in("a.txt"), "a");
  ASSERT_EQ(cli({"batch", "--history", "-o", arg(dir_ / "out"), arg(in("a.txt"))}).exit_code, 0);

  listed = cli({"history", "list"});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  ASSERT_EQ(count_lines(listed.out), 3u) << listed.out;
  const std::regex row(R"(^(\d+)  \d{4}-\d\d-\d\d \d\d:\d\d:\d\d  (.*)  (done|failed|stopped)  (.*)$)");
  std::istringstream lines(listed.out);
  std::vector<std::smatch> rows(3);
  std::vector<std::string> kept(3);
  for (int i = 0; i < 3; ++i) {
    std::getline(lines, kept[i]);
    ASSERT_TRUE(std::regex_match(kept[i], rows[i], row)) << kept[i];
  }
  // newest first: the batch, the failed run, the first run
  EXPECT_EQ(rows[0][2], "batch 1 files");
  EXPECT_EQ(rows[1][3], "failed");
  EXPECT_EQ(rows[1][2], "0/1");
  EXPECT_EQ(rows[2][2], "2/2");
  EXPECT_EQ(rows[2][4], "记录下来的第一篇文章");

  const ChildResult shown = cli({"history", "show", rows[2][1]});
  ASSERT_EQ(shown.exit_code, 0) << shown.err;
  EXPECT_NE(shown.out.find("input:\n记录下来的第一篇文章\n"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("output:\n" + std::string(kPrimaryMarkUtf8) + std::string(kPrimaryMarkUtf8) + "记录下来的第一篇文章"),
            std::string::npos) << shown.out;
  const ChildResult batch = cli({"history", "show", rows[0][1]});
  EXPECT_NE(batch.out.find("done  " + arg(in("a.txt"))), std::string::npos) << batch.out;
  const ChildResult why = cli({"history", "show", rows[1][1]});
  EXPECT_NE(why.out.find("failure: connection refused"), std::string::npos) << why.out;

  const ChildResult found = cli({"history", "search", "第一篇"});
  EXPECT_EQ(found.out, kept[2] + "\n");
  EXPECT_EQ(cli({"history", "search", "失败"}).out, kept[1] + "\n");
  EXPECT_EQ(cli({"history", "show", "999"}).exit_code, 1);

  EXPECT_EQ(cli({"history", "clear"}).exit_code, 0);
  EXPECT_EQ(cli({"history", "list"}).out, "");
}

// A history that cannot be written never stops a run: one warning, and the run's own status.
TEST_F(CliEndToEnd, AnUnusableHistoryOnlyWarns) {
  write_bytes(dir_ / "data", "a file where the folder should be");
  const ChildResult r = cli({"--history", "rewrite"}, "文章");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, std::string(kPrimaryMarkUtf8) + "文章");
  EXPECT_NE(r.err.find("warning: the history was not saved: "), std::string::npos) << r.err;
  EXPECT_EQ(cli({"history", "list"}).exit_code, 1);
}

}  // namespace
}  // namespace kestrin::cli_test
