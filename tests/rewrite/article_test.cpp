// The single-article pipeline end to end, against the stand-in primary service on loopback.
#include "rewrite/article.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <ostream>
#include <stop_token>
#include <thread>
#include <string>
#include <string_view>
#include <vector>

#include "support/stand_in/stand_in.h"
#include "support/stand_in/wire.h"

namespace kestrin {

// Failure messages show texts as UTF-8, control bytes escaped.
static void PrintTo(const Text& text, std::ostream* out) {
  *out << '"';
  for (const char c : test_support::utf8(text.view())) {
    if (c == '\\') {
      *out << "\\\\";
    } else if (c == '\r') {
      *out << "\\r";
    } else if (c == '\n') {
      *out << "\\n";
    } else {
      *out << c;
    }
  }
  *out << '"';
}

namespace {

using test_support::gbk;
using test_support::kPrimaryMarkUtf8;
using test_support::kStandInSigningKey;
using test_support::primary_check_utf8;
using test_support::RecordedRequest;
using test_support::StandIn;
using test_support::StandInSettings;
namespace wire = test_support::wire;

std::string marks(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += kPrimaryMarkUtf8;
  return out;
}

// The form body the client must send for a UTF-8 text (line breaks already folded).
std::string expected_body(std::string_view sent_utf8) {
  const std::string payload = wire::base64_encode(sent_utf8);
  return "id=vip&user=admin&str=" + payload + "&num=1&sign=" +
         wire::md5_hex(std::string(kStandInSigningKey) + payload);
}

Text gbk_text(std::string_view utf8) { return Text(gbk(utf8)); }

class RewriteArticleTest : public ::testing::Test {
 protected:
  // The process-wide stand-in, started here on the main thread (its child ends with the
  // thread that started it).
  static void SetUpTestSuite() { (void)stand_in(); }
  void SetUp() override {
    ASSERT_TRUE(stand_in().ok()) << stand_in().error();
    ASSERT_TRUE(stand_in().reset());
  }

  static StandIn& stand_in() { return test_support::shared_stand_in(); }
  static Config config() { return stand_in().config(); }

  static void configure(const StandInSettings& settings) { ASSERT_TRUE(stand_in().configure(settings)); }

  static std::vector<RecordedRequest> requests() { return stand_in().requests(); }

  static RewriteResult rewrite(const Text& article, int passes, std::stop_token stop = {}) {
    return rewrite_article(article, passes, config(), std::move(stop));
  }
};

TEST_F(RewriteArticleTest, EachPassSendsThePreviousStrSigned) {
  const std::string article = "锦瑟无端五十弦，一弦一柱思华年。";
  for (const int passes : {1, 3}) {
    SCOPED_TRACE(passes);
    ASSERT_TRUE(stand_in().reset());

    const RewriteResult result = rewrite(gbk_text(article), passes);

    EXPECT_EQ(result.output, gbk_text(marks(passes) + article));
    EXPECT_EQ(result.check_data, gbk_text(primary_check_utf8(passes)));
    EXPECT_TRUE(result.ok());
    EXPECT_EQ(result.passes_done, passes);
    EXPECT_EQ(result.failed_pass, 0);
    const auto sent = requests();
    ASSERT_EQ(sent.size(), static_cast<std::size_t>(passes));
    for (int k = 0; k < passes; ++k) {
      const RecordedRequest& r = sent[static_cast<std::size_t>(k)];
      SCOPED_TRACE(k + 1);
      EXPECT_EQ(r.method, "POST");
      EXPECT_EQ(r.target, "/api.php");
      EXPECT_EQ(r.header("Content-Type"), "application/x-www-form-urlencoded");
      EXPECT_EQ(r.body, expected_body(marks(k) + article));
      EXPECT_EQ(r.outcome, "ok");
      // Chaining: the payload is the Base64 of the UTF-8 of the previous reply's str.
      if (k > 0) {
        EXPECT_EQ(r.text, sent[static_cast<std::size_t>(k - 1)].reply_str);
      }
    }
  }
}

TEST_F(RewriteArticleTest, PassesBelowOneSendNothing) {
  for (const int passes : {0, -1, INT_MIN}) {
    SCOPED_TRACE(passes);
    const RewriteResult result = rewrite(gbk_text("你好"), passes);
    EXPECT_EQ(result.output, Text());
    EXPECT_EQ(result.check_data, Text());
  }
  const auto stats = stand_in().stats();
  ASSERT_TRUE(stats.has_value());
  EXPECT_EQ(stats->service_requests, 0);
}

TEST_F(RewriteArticleTest, EmptyArticleSendsEveryPassSignedWithTheKeyAlone) {
  const RewriteResult result = rewrite(Text(), 3);

  const auto sent = requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].body, "id=vip&user=admin&str=&num=1&sign=" + wire::md5_hex(kStandInSigningKey));
  EXPECT_EQ(sent[0].body.size(), 66u);
  EXPECT_EQ(sent[1].body, expected_body(marks(1)));
  EXPECT_EQ(sent[2].body, expected_body(marks(2)));
  EXPECT_EQ(result.output, gbk_text(marks(3)));
  EXPECT_EQ(result.check_data, gbk_text(primary_check_utf8(3)));
}

// CR LF travels as backslash-n and comes back as CR LF; anything else is sent as it stands.
TEST_F(RewriteArticleTest, LineBreaks) {
  struct Case {
    std::string name;
    std::string article;  // UTF-8; sent and shown in GBK
    std::string sent;     // the text the service decodes from the first payload
    std::string output;   // after two passes
  };
  const Case cases[] = {
      {"crlf", "床前明月光，\r\n疑是地上霜。\r\n", "床前明月光，\\n疑是地上霜。\\n",
       marks(2) + "床前明月光，\r\n疑是地上霜。\r\n"},
      {"lone lf", "上\n下", "上\n下", marks(2) + "上\n下"},
      {"lone cr", "上\r下", "上\r下", marks(2) + "上\r下"},
      {"cr cr lf", "a\r\r\nb", "a\r\\nb", marks(2) + "a\r\r\nb"},
      {"typed backslash-n", "a\\nb", "a\\nb", marks(2) + "a\r\nb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(stand_in().reset());

    const RewriteResult result = rewrite(gbk_text(c.article), 2);

    const auto sent = requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].text, c.sent);
    EXPECT_EQ(sent[1].text, marks(1) + c.sent);  // the str is sent on without folding again
    EXPECT_EQ(result.output, gbk_text(c.output));
  }
}

// The run stops at the first pass without a usable answer: no later pass is sent (each may
// cost quota), the result names the pass and the reason, and keeps the last good pass.
TEST_F(RewriteArticleTest, StopsAtTheFirstFailedPass) {
  const std::string article = "春眠不觉晓\r\n处处闻啼鸟";
  const std::string sent = "春眠不觉晓\\n处处闻啼鸟";  // as the service reads it
  struct Case {
    std::string fault;
    int failing_pass;
    Failure failure;
  };
  const Case cases[] = {
      {"drop", 1, Failure::closed_without_reply},
      {"cut", 3, Failure::reply_cut_off},
      {"short_body", 2, Failure::reply_cut_off},   // the JSON whole, its Content-Length not
      {"chunked_cut", 2, Failure::reply_cut_off},  // the JSON whole, the last chunk missing
      {"http500", 2, Failure::reply_not_json},
      {"empty_str", 2, Failure::empty_str},
      {"str_u0000", 3, Failure::str_has_nul},
      {"str_object", 1, Failure::str_not_text},
      {"gbk", 2, Failure::reply_not_utf8},
      {"no_str", 2, Failure::no_str},
  };
  constexpr int kPasses = 4;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault + " on pass " + std::to_string(c.failing_pass));
    ASSERT_TRUE(stand_in().reset());
    configure({.fault = c.fault, .fault_at = {c.failing_pass}});

    const RewriteResult result = rewrite(gbk_text(article), kPasses);

    const int good = c.failing_pass - 1;
    EXPECT_EQ(result.failed_pass, c.failing_pass);
    EXPECT_EQ(failure_name(result.outcome.failure), failure_name(c.failure)) << result.outcome.describe();
    EXPECT_EQ(result.passes_done, good);
    EXPECT_EQ(result.output, good == 0 ? Text() : gbk_text(marks(good) + article));
    EXPECT_EQ(result.check_data, good == 0 ? Text() : gbk_text(primary_check_utf8(good)));
    const auto requests_seen = requests();
    ASSERT_EQ(requests_seen.size(), static_cast<std::size_t>(c.failing_pass));
    EXPECT_EQ(requests_seen.back().text, marks(good) + sent);  // the failed pass sent the last good str
  }
}

// A stop asked for before or during the run: no further pass is sent.
TEST_F(RewriteArticleTest, StopEndsTheRun) {
  std::stop_source before;
  before.request_stop();
  const RewriteResult at_once = rewrite(gbk_text("静夜思"), 3, before.get_token());
  EXPECT_EQ(at_once.failed_pass, 1);
  EXPECT_EQ(at_once.outcome.failure, Failure::stopped);
  EXPECT_EQ(at_once.output, Text());
  EXPECT_TRUE(requests().empty());

  // The second pass's answer drips one byte a second; the stop ends it, and pass 1 stands.
  configure({.fault = "drip", .fault_at = {2}, .drip_ms = 1000});
  std::stop_source during;
  std::jthread stopper([&] {
    for (int i = 0; i < 6000 && stand_in().stats().value_or(test_support::StandInStats{}).service_requests < 2; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the answer has begun
    during.request_stop();
  });
  const RewriteResult stopped = rewrite(gbk_text("静夜思"), 3, during.get_token());
  EXPECT_EQ(stopped.failed_pass, 2);
  EXPECT_EQ(stopped.outcome.failure, Failure::stopped) << stopped.outcome.describe();
  EXPECT_EQ(stopped.output, gbk_text(marks(1) + "静夜思"));
  EXPECT_EQ(requests().size(), 2u);
}

// Replies of every shape that still hold a usable answer, one pass each: members of other
// types read as their text.
TEST_F(RewriteArticleTest, ReplyShapes) {
  const std::string article = "白日依山尽";
  const std::string str = marks(1) + article;
  const std::string ck = primary_check_utf8(1);
  struct Case {
    std::string fault;
    std::string output;  // UTF-8
    std::string check;
  };
  const Case cases[] = {
      {"none", str, ck},
      {"nul_after", str, ck},   // a NUL after the whole JSON: the JSON reads
      {"no_ck", str, ""},
      {"ck_number", str, "85"},
      {"ck_true", str, "-1"},
      {"str_number", "85", ck},
      {"non_gbk", str + "?", ck},  // what GBK lacks does not survive
      {"crlf", str + "\r\n", ck},  // a CR LF the service puts in str is shown as it comes
      {"huge", str, ck},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    ASSERT_TRUE(stand_in().reset());
    configure({.fault = c.fault, .huge_bytes = std::size_t{4} << 20});

    const RewriteResult result = rewrite(gbk_text(article), 1);

    EXPECT_TRUE(result.ok()) << result.outcome.describe();
    EXPECT_EQ(result.output, gbk_text(c.output));
    EXPECT_EQ(result.check_data, gbk_text(c.check));
  }
}

// A later pass sends the previous str as decode_reply gave it: converted to GBK once (what
// GBK lacks is lost) and not folded again (a CR LF the service put in travels as it is).
TEST_F(RewriteArticleTest, LaterPassesSendTheStrAsItCame) {
  struct Case {
    std::string fault;
    std::string sent;  // the text of the second request, UTF-8
  };
  const Case cases[] = {
      {"non_gbk", marks(1) + "海上生明月?"},
      {"crlf", marks(1) + "海上生明月\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    ASSERT_TRUE(stand_in().reset());
    configure({.fault = c.fault, .fault_at = {1}});

    const RewriteResult result = rewrite(gbk_text("海上生明月"), 2);

    const auto sent = requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].text, c.sent);
    EXPECT_EQ(result.output, gbk_text(marks(1) + c.sent));
  }
}

TEST_F(RewriteArticleTest, CookieIsSentBackFromTheSecondPassOn) {
  (void)rewrite(gbk_text("红豆生南国"), 3);

  const auto sent = requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_FALSE(sent[0].cookie_returned);
  EXPECT_TRUE(sent[1].cookie_returned) << sent[1].cookie;
  EXPECT_TRUE(sent[2].cookie_returned) << sent[2].cookie;
  const auto stats = stand_in().stats();
  ASSERT_TRUE(stats.has_value());
  EXPECT_EQ(stats->cookie_returned, 2);
}

// Protected keywords go out as placeholders and come back as themselves; a pass whose reply
// does not hand every placeholder back exactly ends the run, the last good pass standing.
TEST_F(RewriteArticleTest, ProtectedKeywordsTravelAsPlaceholders) {
  const std::string article = "品牌新品发布，品牌C++版";
  Config cfg = config();
  cfg.keywords = {Utf8Text("品牌"), Utf8Text("C++")};

  const RewriteResult kept = rewrite_article(gbk_text(article), 2, cfg);
  EXPECT_TRUE(kept.ok()) << kept.outcome.describe();
  EXPECT_EQ(kept.output, gbk_text(marks(2) + article));
  const auto sent = requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].text, "KWQAQWK新品发布，KWQAQWKKWQBQWK版");
  EXPECT_EQ(sent[1].text, marks(1) + "KWQAQWK新品发布，KWQAQWKKWQBQWK版");

  struct Case {
    std::string name, replace_to;
    std::string replace_from = "KWQAQWK";
  };
  const std::vector<Case> cases = {
      {"missing", ""},
      {"duplicated", "KWQAQWKKWQAQWK"},
      {"altered", "KWQ AQWK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(stand_in().reset());
    configure({.fault = "replace", .fault_at = {2}, .replace_from = c.replace_from, .replace_to = c.replace_to});
    const RewriteResult result = rewrite_article(gbk_text(article), 3, cfg);
    EXPECT_EQ(result.outcome.failure, Failure::keyword_lost);
    EXPECT_EQ(result.outcome.detail, "品牌");
    EXPECT_EQ(result.failed_pass, 2);
    EXPECT_EQ(result.passes_done, 1);
    EXPECT_EQ(result.output, gbk_text(marks(1) + article));
    EXPECT_EQ(result.check_data, gbk_text(primary_check_utf8(1)));
    EXPECT_EQ(requests().size(), 2u);
  }
}

}  // namespace
}  // namespace kestrin
