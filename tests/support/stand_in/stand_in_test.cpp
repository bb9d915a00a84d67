// The stand-in services themselves: what they accept and reject, how faults are chosen, and
// that they answer many requests at once. The tool's own tests rely on all of this.
#include "support/stand_in/stand_in.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/socket.h"
#include "support/stand_in/wire.h"

namespace kestrin::test_support {
namespace {

// Builds the urlencoded body in the one field order the tests treat as valid (id, user, str, num,
// sign, with num fixed at 1). Payload and signature go in unchanged, so a case can pass a bad
// value on purpose.
std::string form(std::string_view payload, std::string_view signature) {
  return "id=vip&user=admin&str=" + std::string(payload) + "&num=1&sign=" + std::string(signature);
}

// The signature is the lowercase MD5 hex of the signing key followed by the Base64 payload. For
// example, "abc" is sent as "YWJj" and signed as md5_hex(key + "YWJj").
std::string signed_form(std::string_view utf8_text) {
  const std::string payload = wire::base64_encode(utf8_text);
  return form(payload, wire::md5_hex(std::string(kStandInSigningKey) + payload));
}

// Converts byte by byte. The cast to unsigned char keeps bytes above 0x7F from reaching toupper as
// negative values. The upper-case-signature case uses this to show that signature hex is compared
// exactly.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Each line in d is "--" plus the boundary named in kUploadType, and the closing delimiter is d
// followed by "--". A num part holding 1 comes first, then the file part carrying the given name
// and raw content.
std::string upload(std::string_view file_name, std::string_view content) {
  const std::string d = "------WebKitFormBoundaryB7BfOcAAFtzC33eK";
  return d + "\r\nContent-Disposition: form-data; name=\"num\"\r\n\r\n1\r\n" + d +
         "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + std::string(file_name) +
         "\"\r\nContent-Type: text/plain\r\n\r\n" + std::string(content) + "\r\n" + d + "--";
}
// Sent as extra request headers with upload bodies. The boundary here must match d in upload
// without its leading two dashes, or the parts cannot be found.
constexpr std::string_view kUploadType =
    "Content-Type:multipart/form-data; boundary=----WebKitFormBoundaryB7BfOcAAFtzC33eK\r\n";

class StandInTest : public ::testing::Test {
 protected:
  // The process-wide stand-in, started here on the main thread (its child ends with the
  // thread that started it).
  static void SetUpTestSuite() { (void)stand_in(); }
  static StandIn& stand_in() { return test_support::shared_stand_in(); }
  void SetUp() override {
    ASSERT_TRUE(stand_in().ok()) << stand_in().error();
    ASSERT_TRUE(stand_in().reset());
  }

  // The JSON answer to a POST of `body` to /api.php.
  static wire::JsonValue post(std::string_view body, std::string_view headers = {}) {
    // A missing reply or a non-200 status is recorded as a test failure, but the test goes on with
    // an empty JsonValue. Lookups on that value then find no members instead of crashing.
    const auto reply = stand_in().exchange("POST", "/api.php", body, headers);
    EXPECT_TRUE(reply.has_value());
    if (!reply) return {};
    EXPECT_EQ(reply->first, 200);
    // A body that is not JSON also becomes an empty JsonValue.
    return wire::json_read(reply->second).value_or(wire::JsonValue{});
  }
};

TEST_F(StandInTest, PrimaryRewritesASignedForm) {
  // The backslash and n here are two literal characters, not a line break. They must come back
  // unchanged after the 【改】 mark is prefixed.
  const auto reply = post(signed_form("你好\\n世界"));
  EXPECT_EQ(reply.text("str"), "【改】你好\\n世界");
  EXPECT_EQ(reply.text("ck"), primary_check_utf8(1));

  // The second request carries the first reply's text. Its ck must equal primary_check_utf8(2), so
  // ck depends on the request's position since the reset.
  const auto again = post(signed_form(reply.text("str")));
  EXPECT_EQ(again.text("ck"), primary_check_utf8(2));
}

TEST_F(StandInTest, PrimaryRejectsMalformedForms) {
  const std::string payload = wire::base64_encode("abc");
  const std::string sign = wire::md5_hex(std::string(kStandInSigningKey) + payload);
  struct Case {
    std::string name;
    std::string body;
    std::string error_start;
  };
  // Each case breaks exactly one rule. "a*c=" fails decoding because '*' is outside the Base64
  // alphabet, while "/w==" decodes but, as its name says, not to UTF-8. Both are signed correctly,
  // so the payload check is what rejects them.
  const Case cases[] = {
      {"fields out of order", "user=admin&id=vip&str=" + payload + "&num=1&sign=" + sign, "bad form"},
      {"extra field", form(payload, sign) + "&x=1", "bad form"},
      {"missing field", "id=vip&user=admin&str=" + payload + "&sign=" + sign, "bad form"},
      {"num not 1", "id=vip&user=admin&str=" + payload + "&num=3&sign=" + sign, "bad form"},
      {"wrong signature", form(payload, wire::md5_hex(payload)), "bad signature"},
      {"upper-case signature", form(payload, upper(sign)), "bad signature"},
      {"empty signature", form(payload, ""), "bad signature"},
      {"not Base64", form("a*c=", wire::md5_hex(std::string(kStandInSigningKey) + "a*c=")), "bad payload"},
      {"not UTF-8", form("/w==", wire::md5_hex(std::string(kStandInSigningKey) + "/w==")), "bad payload"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = post(c.body);
    // A rejected form must carry no str member, only an error whose text starts with the expected
    // prefix.
    EXPECT_EQ(reply.find("str"), nullptr);
    EXPECT_TRUE(reply.text("error").starts_with(c.error_start)) << reply.text("error");
  }
  // Each rejection is counted once, so after SetUp's reset the total equals the number of cases,
  // here 9.
  const auto stats = stand_in().stats();
  ASSERT_TRUE(stats.has_value());
  EXPECT_EQ(stats->rejected, static_cast<long long>(std::size(cases)));
}

TEST_F(StandInTest, BatchRecordsTheUploadAndRewritesItsText) {
  // The file name is sent as GBK bytes and must be recorded byte for byte, not converted.
  const std::string gbk_name = gbk("文章.txt");
  struct Case {
    std::string content;
    std::string str;
  };
  const Case cases[] = {
      {"plain text\r\nline 2", "【批】plain text\r\nline 2"},
      {gbk("中文内容"), "【批】中文内容"},  // not UTF-8: read as GBK
      {"", "【批】"},
  };
  for (const Case& c : cases) {
    // Resetting inside the loop leaves exactly one recorded request per case. Empty content still
    // gets the 【批】 mark, giving just "【批】".
    ASSERT_TRUE(stand_in().reset());
    const auto reply = post(upload(gbk_name, c.content), kUploadType);
    EXPECT_EQ(reply.text("str"), c.str);
    const auto recorded = stand_in().requests();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].service, "batch");
    EXPECT_EQ(recorded[0].file_name, gbk_name);
    EXPECT_EQ(recorded[0].content, c.content);
    EXPECT_EQ(recorded[0].num, "1");
  }
  // This multipart body has only a file part with no filename and no num part, and the batch
  // service refuses it as a bad upload.
  const auto bad = post("--x\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\nabc\r\n--x--",
                        "Content-Type: multipart/form-data; boundary=x\r\n");
  EXPECT_TRUE(bad.text("error").starts_with("bad upload")) << bad.text("error");
}

TEST_F(StandInTest, FaultsFallOnTheSelectedRequests) {
  struct Case {
    std::string name;
    StandInSettings settings;
    std::vector<bool> faulted;  // requests 1..n
  };
  // fault_at lists 1-based request numbers, fault_every=2 faults every second request, and
  // fault_next=2 faults the first two. With no selector, every request is faulted.
  const Case cases[] = {
      {"at", {.fault = "no_str", .fault_at = {2, 4}}, {false, true, false, true, false}},
      {"every", {.fault = "no_str", .fault_every = 2}, {false, true, false, true, false}},
      {"next", {.fault = "no_str", .fault_next = 2}, {true, true, false, false, false}},
      {"always", {.fault = "no_str"}, {true, true, true, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(stand_in().reset());
    ASSERT_TRUE(stand_in().configure(c.settings));
    for (std::size_t i = 0; i < c.faulted.size(); ++i) {
      // A no_str fault shows up as the reply lacking its str member.
      EXPECT_EQ(post(signed_form("x")).find("str") == nullptr, c.faulted[i]) << "request " << i + 1;
    }
  }
  // A share of failures repeats exactly for the same seed.
  std::vector<std::string> runs[2];
  // Two runs of 40 requests use the same seed. The per-request fault lists, read back from
  // requests(), must match entry for entry.
  for (auto& run : runs) {
    ASSERT_TRUE(stand_in().reset());
    ASSERT_TRUE(stand_in().configure({.fault = "no_str", .fault_share = 0.5, .fault_seed = 42}));
    for (int i = 0; i < 40; ++i) (void)post(signed_form("x"));
    for (const auto& r : stand_in().requests()) run.push_back(r.fault);
  }
  EXPECT_EQ(runs[0], runs[1]);
  // With a share of 0.5, about 20 of 40 requests should fail. The loose bounds of 5 and 35 confirm
  // that the share takes effect without depending on the exact sequence.
  const auto faulted = std::count(runs[0].begin(), runs[0].end(), "no_str");
  EXPECT_GT(faulted, 5);
  EXPECT_LT(faulted, 35);
}

// The answers shaped by the newer faults, as they come off the wire.
TEST_F(StandInTest, ShapedAnswers) {
  struct Wire {
    std::string head;
    std::string body;
  };
  struct Case {
    std::string name;
    StandInSettings settings;
    std::function<void(const Wire&)> check;
  };
  // Copied into a named string so the gbk case can capture it by reference and concatenate it with
  // "x".
  const std::string mark_gbk(kPrimaryMarkGbk);
  const Case cases[] = {
      {"empty_str", {.fault = "empty_str"},
       [](const Wire& w) { EXPECT_EQ(wire::json_read(w.body).value().text("str"), ""); }},
      {"str_object", {.fault = "str_object"},
       [](const Wire& w) { EXPECT_NE(w.body.find("\"str\":{\"text\":\"【改】x\"}"), std::string::npos); }},
      {"str_array", {.fault = "str_array"},
       [](const Wire& w) { EXPECT_NE(w.body.find("\"str\":[\"【改】x\"]"), std::string::npos); }},
      {"str_u0000", {.fault = "str_u0000"},
       [](const Wire& w) { EXPECT_NE(w.body.find("\"str\":\"【改】\\u0000x\""), std::string::npos); }},
      {"gbk", {.fault = "gbk"},
       [&](const Wire& w) {
         EXPECT_NE(w.body.find(mark_gbk + "x"), std::string::npos);
         EXPECT_FALSE(wire::valid_utf8(w.body));
       }},
      {"short_body", {.fault = "short_body"},
       [](const Wire& w) {
         // short_body announces 100 bytes more than it sends. For example, a 40-byte body is sent
         // under "Content-Length: 140".
         EXPECT_NE(w.head.find("Content-Length: " + std::to_string(w.body.size() + 100) + "\r\n"), std::string::npos);
         EXPECT_TRUE(wire::json_read(w.body).has_value());  // whole JSON, only short of its length
       }},
      {"chunked_cut", {.fault = "chunked_cut"},
       [](const Wire& w) {
         EXPECT_NE(w.head.find("Transfer-Encoding: chunked\r\n"), std::string::npos);
         // The cut chunked reply ends after the JSON chunk's own CRLF, and the terminating
         // zero-size chunk never comes.
         EXPECT_TRUE(w.body.ends_with("}\r\n")) << w.body;  // no last chunk
       }},
      {"drip", {.fault = "drip", .drip_ms = 1},
       [](const Wire& w) { EXPECT_EQ(wire::json_read(w.body).value().text("str"), "【改】x"); }},
      {"redirect", {.fault = "redirect", .redirect_to = "http://127.0.0.1:9/api.php"},
       [](const Wire& w) {
         EXPECT_TRUE(w.head.starts_with("HTTP/1.1 307 ")) << w.head;
         EXPECT_NE(w.head.find("Location: http://127.0.0.1:9/api.php\r\n"), std::string::npos);
       }},
      {"reply_bytes", {.reply_bytes = 5000},
       [](const Wire& w) {
         EXPECT_EQ(w.body.size(), 5000u);
         // reply_bytes pads str with x characters until the whole body is exactly 5000 bytes.
         EXPECT_TRUE(wire::json_read(w.body).value().text("str").starts_with("【改】xxx"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(stand_in().reset());
    ASSERT_TRUE(stand_in().configure(c.settings));
    // raw_exchange returns the reply bytes as received, status line and headers included, so
    // shapes that exchange would hide can be checked.
    const auto reply = stand_in().raw_exchange("POST", "/api.php", signed_form("x"));
    ASSERT_TRUE(reply.has_value());
    const auto head_end = reply->find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos);
    // head keeps its final CRLF, so searching for "Name: value\r\n" also matches the last header.
    // body starts right after the blank line.
    Wire w{reply->substr(0, head_end + 2), reply->substr(head_end + 4)};
    // Only the first size line is removed, which gives whole JSON when the reply is a single
    // chunk, as in the chunked_cut case.
    if (w.head.find("chunked") != std::string::npos) {  // the body without its chunk size line
      w.body.erase(0, w.body.find("\r\n") + 2);
    }
    c.check(w);
  }
}

// How the server reads requests: chunked bodies and stray line breaks are taken, two requests
// share a kept connection, and a request it cannot take gets the server's own answer and the
// end of the connection, without reaching a service.
TEST_F(StandInTest, ReadsRequestsWithinBounds) {
  // A single CJK character, so the decoded text recorded by the service is easy to compare.
  const std::string form = signed_form("块");
  const auto head = [](std::string_view more) {
    return "POST /api.php HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + std::string(more);
  };
  char size[16];
  // The first chunk is the form minus its last 3 bytes, written as a hex size line. For example, a
  // 100-byte form gives "61" (97). The second chunk is the 3 remaining bytes, with a ";ext=1"
  // extension that the server must skip.
  std::snprintf(size, sizeof size, "%zx", form.size() - 3);
  struct Case {
    std::string name;
    std::string request;
    std::string status_line;
    int answers = 1;  // status lines in the reply
  };
  // In the kept-connection case, the first request has no Connection: close, so the same
  // connection carries the second one. That second request has close, which ends the exchange.
  // 536870913 is 512 MiB plus one byte. The 64 KiB pad has no closing CRLF, so the head never ends
  // within the limit.
  const Case cases[] = {
      {"chunked", head("Transfer-Encoding: chunked\r\n\r\n") + size + "\r\n" + form.substr(0, form.size() - 3) +
                      "\r\n3;ext=1\r\n" + form.substr(form.size() - 3) + "\r\n0\r\n\r\n",
       "HTTP/1.1 200 OK"},
      {"stray line breaks, then a request", "\r\n\r\n" + head("Content-Length: " + std::to_string(form.size()) +
                                                                 "\r\n\r\n" + form),
       "HTTP/1.1 200 OK"},
      {"two on a kept connection",
       "POST /api.php HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(form.size()) + "\r\n\r\n" + form +
           head("Content-Length: " + std::to_string(form.size()) + "\r\n\r\n" + form),
       "HTTP/1.1 200 OK", 2},
      {"no request line", "hello\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"bad Content-Length", head("Content-Length: 12x\r\n\r\n"), "HTTP/1.1 400 Bad Request"},
      {"bad chunk size", head("Transfer-Encoding: chunked\r\n\r\nzz\r\n"), "HTTP/1.1 400 Bad Request"},
      {"body over 512 MiB", head("Content-Length: 536870913\r\n\r\n"), "HTTP/1.1 413 Payload Too Large"},
      {"head over 64 KiB", head("X-Pad: " + std::string(64 * 1024, 'p')), "HTTP/1.1 431 Request Header Fields Too Large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(stand_in().reset());
    // Sends the bytes as given over one connection, with a 10-second limit, and returns everything
    // the server sent back.
    const auto reply = testing::net::exchange_once(stand_in().port(), c.request, 10'000);
    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(reply->starts_with(c.status_line + "\r\n")) << reply->substr(0, 200);
    int answers = 0;
    // Counts each status line by searching for "HTTP/1.1 ". Advancing at by one after each hit
    // moves the search past the match.
    for (std::size_t at = 0; (at = reply->find("HTTP/1.1 ", at)) != std::string::npos; ++at) ++answers;
    EXPECT_EQ(answers, c.answers);
    const bool served = c.status_line.ends_with("200 OK");
    // Requests the server rejects itself must never reach a service, so service_requests stays 0
    // for them.
    EXPECT_EQ(stand_in().stats().value().service_requests, served ? c.answers : 0);
    if (served) {
      EXPECT_EQ(stand_in().requests().back().text, "块");
    }
  }
}

TEST_F(StandInTest, AnswersManyRequestsAtOnce) {
  // The 200 ms delay keeps every request open long enough for the 48 clients to overlap.
  ASSERT_TRUE(stand_in().configure({.delay_ms = 200}));
  constexpr int kClients = 48;
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&answered, i] {
      const auto reply = stand_in().exchange("POST", "/api.php", signed_form("第" + std::to_string(i) + "篇"));
      // A reply counts only if it carries this client's own text, which shows that replies did not
      // cross between connections.
      if (reply && reply->second.find("第" + std::to_string(i) + "篇") != std::string::npos) ++answered;
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(answered.load(), kClients);
  const auto stats = stand_in().stats();
  ASSERT_TRUE(stats.has_value());
  // At least 16 requests must have been in progress at the same moment, so they were not served
  // one after another.
  EXPECT_GE(stats->max_in_flight, 16);
}

}  // namespace
}  // namespace kestrin::test_support
