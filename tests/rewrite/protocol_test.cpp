// Tests of the wire formats of the two rewriting services.
#include "rewrite/protocol.h"

#include <gtest/gtest.h>

#include <map>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "rewrite/config.h"
#include "text/codecs.h"
#include "text/text_ops.h"

namespace kestrin {
namespace {

// Shorthand that wraps a std::string literal as Text for the tables below.
Text T(const std::string& s) { return Text(s); }

// A delimiter line is two hyphens followed by upload_boundary(), so this is 40 characters.
const std::string kDelimiter = "------WebKitFormBoundaryB7BfOcAAFtzC33eK";

// These constants go onto the wire as they are, so each is pinned byte for byte along with its
// length.
TEST(ProtocolConstants, ExactTexts) {
  EXPECT_EQ(signing_key(), Text("c60f1a2b7d8e09f"));
  EXPECT_EQ(upload_boundary(), Text("----WebKitFormBoundaryB7BfOcAAFtzC33eK"));
  EXPECT_EQ(upload_boundary().size(), 38u);
  EXPECT_EQ(upload_header_text(),
            Text("Content-Type:multipart/form-data; boundary=----WebKitFormBoundaryB7BfOcAAFtzC33eK"
                 "\r\n\r\n"));
  // 43 characters of "Content-Type:multipart/form-data; boundary=", plus 38 for the boundary, plus
  // 4 for the blank line, make 85.
  EXPECT_EQ(upload_header_text().size(), 85u);
}

TEST(ProtocolFormBody, ArticleNiHao) {
  // The article is held in GBK, and encode_payload turns it into base64 of its UTF-8 form.
  const Text article = T("\xC4\xE3\xBA\xC3");  // 你好
  const Text payload = encode_payload(article);
  EXPECT_EQ(payload, Text("5L2g5aW9"));
  const Text signature = sign_payload(payload);
  EXPECT_EQ(signature, Text("515e42bab0a0d77b79b572d844c350dd"));  // md5("c60f1a2b7d8e09f5L2g5aW9")
  const Text body = build_form_body(payload, signature);
  EXPECT_EQ(body, Text("id=vip&user=admin&str=5L2g5aW9&num=1&sign=515e42bab0a0d77b79b572d844c350dd"));
  // "id=vip&user=admin&str=" is 22 bytes, the payload 8, "&num=1&sign=" 12 and the hex digest 32,
  // which makes 74.
  EXPECT_EQ(body.size(), 74u);
}

TEST(ProtocolFormBody, EmptyArticleSignsTheKeyAlone) {
  // An empty article gives an empty payload but is still signed, so the digest covers the key
  // alone.
  const Text payload = encode_payload(Text());
  EXPECT_EQ(payload, Text());
  const Text signature = sign_payload(payload);
  EXPECT_EQ(signature, Text("0f4035f21af6cb3ead012f87edae74e8"));  // md5("c60f1a2b7d8e09f")
  const Text body = build_form_body(payload, signature);
  EXPECT_EQ(body, Text("id=vip&user=admin&str=&num=1&sign=0f4035f21af6cb3ead012f87edae74e8"));
  // This is 22 + 0 + 12 + 32 = 66 bytes.
  EXPECT_EQ(body.size(), 66u);
}

TEST(ProtocolFormBody, NothingIsEscaped) {
  struct Case {
    const char* payload;
    const char* signature;
    const char* body;
  };
  const Case cases[] = {
      {"YQ==", "s", "id=vip&user=admin&str=YQ==&num=1&sign=s"},
      {"YWI=", "s", "id=vip&user=admin&str=YWI=&num=1&sign=s"},
      {"fn5+Pz8/", "s", "id=vip&user=admin&str=fn5+Pz8/&num=1&sign=s"},
      {"YQ==", "", "id=vip&user=admin&str=YQ==&num=1&sign="},
  };
  // The base64 characters '+', '/' and '=' go into the form body unencoded, and an empty signature
  // leaves "sign=" at the very end.
  for (const Case& c : cases) EXPECT_EQ(build_form_body(c.payload, c.signature), Text(c.body));
}

TEST(ProtocolPayload, Base64OfTheUtf8Form) {
  struct Case {
    std::string text;
    const char* payload;
  };
  // "\x80" stands for the euro sign, which is 3 bytes in UTF-8. A backslash-n is two plain
  // characters and is encoded as they are.
  const std::vector<Case> cases = {
      {"a", "YQ=="},
      {"ab", "YWI="},
      {"~~~", "fn5+"},
      {"???", "Pz8/"},
      {"\xD6\xD0\xCE\xC4", "5Lit5paH"},    // 中文, sent as E4 B8 AD E6 96 87
      {"\x80\x80", "4oKs4oKs"},            // two euro signs, 6 UTF-8 bytes
      {"a\\nb", "YVxuYg=="},
  };
  for (const Case& c : cases) EXPECT_EQ(encode_payload(T(c.text)), Text(c.payload)) << c.text;
}

// A pass sends the payload of the previous str's GBK form; made from the UTF-8 the reply gave,
// it must be the same bytes, whether or not the text survives GBK unchanged.
TEST(ProtocolPayload, FromUtf8EqualsFromTheGbkForm) {
  // Single UTF-8 characters plus the two-byte backslash-n; strings drawn from them cover texts
  // that do and do not come through GBK unchanged.
  const std::string pieces[] = {"a", "\\n", "\xE4\xB8\xAD", "\xE2\x82\xAC", "\xEE\x80\x80", "\xF0\x9F\x98\x80",
                                "\xE0\xB8\x81", "\xC2\xAD", "\xEF\xA3\xB5", "\xEF\xBC\x8C"};
  // A fixed seed makes every run draw the same 500 strings, so a failure can be reproduced.
  std::mt19937 rng(5);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
  for (int round = 0; round < 500; ++round) {
    std::string utf8;
    // The length is round % 12 pieces, from 0 to 11, so round 0 tests the empty string.
    for (int k = round % 12; k > 0; --k) utf8 += pieces[pick(rng)];
    ASSERT_EQ(encode_utf8_payload(Utf8Text(utf8)), encode_payload(utf8_to_gbk(Utf8Text(utf8)))) << utf8;
  }
}

TEST(ProtocolLineBreaks, FoldTable) {
  struct Case {
    std::string text, folded;
  };
  // Only a CR immediately followed by LF becomes the two characters backslash and n. Lone CRs and
  // lone LFs stay, so in "\r\r\n" only the second CR pairs. GBK bytes around a break are left
  // alone.
  const std::vector<Case> cases = {
      {"a\r\nb", "a\\nb"},
      {"a\nb", "a\nb"},
      {"a\rb", "a\rb"},
      {"\r\r\n", "\r\\n"},
      {"\r\n\r\n", "\\n\\n"},
      {"\r\n\n\r", "\\n\n\r"},
      {"", ""},
      {"\xD6\xD0\r\n\xCE\xC4", "\xD6\xD0\\n\xCE\xC4"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fold_line_breaks(T(c.text)), T(c.folded)) << c.text;
  }
  // CR LF and backslash-n are both 2 bytes, so folding never changes the length.
  EXPECT_EQ(fold_line_breaks("a\r\nb").size(), 4u);
}

TEST(ProtocolLineBreaks, UnfoldTable) {
  struct Case {
    std::string text, unfolded;
  };
  // Unfolding walks GBK characters. A 0x5C that is the second byte of a double-byte character is
  // not a backslash, so the "n" after it stays. A backslash does not escape another: in "\\\\n"
  // the second backslash and the n become CR LF. An uppercase N and a trailing backslash are left
  // alone.
  const std::vector<Case> cases = {
      {"a\\nb", "a\r\nb"},
      {"\\\\n", "\\\r\n"},
      {"\xB0\x5Cn", "\xB0\x5Cn"},              // the 0x5C ends a GBK character
      {"\xB0\x5C\\n", "\xB0\x5C\r\n"},
      {"\\N", "\\N"},
      {"\\", "\\"},
      {"n\\", "n\\"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(unfold_line_breaks(T(c.text)), T(c.unfolded)) << c.text;
  }
}

TEST(ProtocolLineBreaks, FoldThenUnfoldRestoresTheArticle) {
  // None of these articles holds a typed backslash-n, so each must come back exactly, including
  // the one whose GBK character ends in 0x5C before an "n".
  const std::vector<std::string> articles = {
      "line one\r\nline two\r\n", "\r\n", "lone\nLF and lone\rCR", "\xB0\x5Cn\r\n\xD6\xD0",
      "", "a\\b"};
  for (const std::string& a : articles) {
    EXPECT_EQ(unfold_line_breaks(fold_line_breaks(T(a))), T(a)) << a;
  }
  // A backslash-n that the user typed comes back as a line break.
  EXPECT_EQ(unfold_line_breaks(fold_line_breaks("a\\nb\r\n")), Text("a\r\nb\r\n"));
}

TEST(ProtocolUploadBody, ExactBytes) {
  // Each delimiter is followed by CR LF, and each part header ends with a blank line before its
  // value.
  const std::string head_to_name = kDelimiter + "\r\n" +
                                   "Content-Disposition: form-data; name=\"num\"\r\n"
                                   "\r\n"
                                   "1\r\n" +
                                   kDelimiter + "\r\n" +
                                   "Content-Disposition: form-data; name=\"file\"; filename=\"";
  const std::string after_name = "\"\r\nContent-Type: text/plain\r\n\r\n";
  const std::string tail = "\r\n" + kDelimiter + "--";

  const Bytes body = build_upload_body("a.txt", Bytes(std::string("hi")));
  // The body is 263 fixed bytes plus the 5-byte name and the 2-byte content.
  EXPECT_EQ(body.size(), 270u);
  EXPECT_EQ(body.str(), head_to_name + "a.txt" + after_name + "hi" + tail);

  const Bytes empty = build_upload_body("a.txt", Bytes());
  EXPECT_EQ(empty.size(), 268u);
  EXPECT_EQ(empty.str(), head_to_name + "a.txt" + after_name + tail);
}

TEST(ProtocolUploadBody, NameAndContentGoInRaw) {
  struct Case {
    std::string name, content;
  };
  const std::vector<Case> cases = {
      {"\xD6\xD0\xCE\xC4.txt", "x"},                       // 中文.txt as its GBK bytes
      {"a b&c=%22.txt", std::string("\0\r\n\xFF--", 6)},  // zero bytes and binary stay
      {"", ""},
      {"big.txt", std::string(100000, '\x80')},
  };
  for (const Case& c : cases) {
    const Bytes body = build_upload_body(T(c.name), Bytes(c.content));
    // The name and content are copied in unchanged, so the size stays 263 plus their lengths.
    EXPECT_EQ(body.size(), 263 + c.name.size() + c.content.size());
    EXPECT_NE(body.str().find("filename=\"" + c.name + "\"\r\n"), std::string::npos);
    // The tail is CR LF, the 40-byte delimiter and "--", 44 bytes in all. So the content ends
    // exactly 44 bytes before the end.
    EXPECT_EQ(body.str().substr(body.size() - 44 - c.content.size(), c.content.size()),
              c.content);
  }
}

// A file that holds the boundary line goes out with a boundary it does not hold, so that a
// multipart reader finds the file whole; any other file keeps the standard boundary.
TEST(ProtocolUploadBody, ContentHoldingTheBoundaryGetsAnotherOne) {
  // This is the delimiter a multipart reader scans for. The bare boundary without the leading
  // hyphens does not count.
  const std::string line = "--" + upload_boundary().str();
  const std::vector<std::pair<std::string, bool>> cases = {
      {"plain text", false},
      {upload_boundary().str(), false},  // without the two hyphens that begin a delimiter
      {line, true},
      {"text\r\n" + line + "--\r\nmore", true},  // a closing delimiter inside the file
      {"x" + line + "x", true},
  };
  for (const auto& [content, held] : cases) {
    SCOPED_TRACE(content);
    const Text boundary = upload_boundary_for(Bytes(content));
    if (!held) {
      EXPECT_EQ(boundary, upload_boundary());
      continue;
    }
    EXPECT_NE(boundary, upload_boundary());
    EXPECT_LE(boundary.size(), 70u);  // the most a multipart boundary may have
    // The boundary chosen depends only on the content, so the same file always gets the same one.
    EXPECT_EQ(boundary, upload_boundary_for(Bytes(content)));  // the same file, the same boundary
    const std::string body = build_upload_body("a.txt", Bytes(content), boundary).str();
    const std::string delimiter = "\r\n--" + boundary.str();
    // The file's part ends only at the closing delimiter, right after the content.
    const std::size_t file_start = body.find("Content-Type: text/plain\r\n\r\n");
    ASSERT_NE(file_start, std::string::npos);
    // The only delimiter after the file part's header must be the closing one, 2 bytes ("--")
    // before the end. If the content held the delimiter, it would be found earlier.
    EXPECT_EQ(body.find(delimiter, file_start), body.size() - delimiter.size() - 2);
    EXPECT_EQ(body.substr(body.size() - delimiter.size() - 2 - content.size(), content.size()), content);
    // The overhead and the header must use the same chosen boundary as the body, or the declared
    // sizes and the boundary would disagree with the bytes sent.
    EXPECT_EQ(upload_overhead("a.txt", boundary), body.size() - content.size());
    EXPECT_EQ(upload_header_text(boundary),
              Text("Content-Type:multipart/form-data; boundary=" + boundary.str() + "\r\n\r\n"));
  }
}

TEST(ProtocolReply, DecodeTable) {
  struct Case {
    std::string reply, text;
  };
  // The reply is UTF-8 turned into GBK Text. Reading stops at the first zero byte, so a reply
  // starting with one gives nothing. Bytes that are not UTF-8, or characters GBK lacks, each
  // become one '?'. The euro sign becomes 0x80.
  const std::vector<Case> cases = {
      {"{\"str\":\"\xE4\xB8\xAD\xE6\x96\x87\"}", "{\"str\":\"\xD6\xD0\xCE\xC4\"}"},
      {std::string("{\"a\":1}\0garbage", 15), "{\"a\":1}"},
      {std::string("\0{}", 3), ""},
      {"", ""},
      {"{\"str\":\"\xE4\xB8\xAD\xFF\"}", "{\"str\":\"\xD6\xD0?\"}"},   // invalid UTF-8
      {"{\"str\":\"\xF0\x9F\x98\x80\"}", "{\"str\":\"?\"}"},           // not in GBK
      {"{\"str\":\"\xE2\x82\xAC\xE2\x82\xAC\"}", "{\"str\":\"\x80\x80\"}"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_reply(Bytes(c.reply)), T(c.text)) << c.reply;
}

// CR, LF and '"' cannot stand in the quoted name of a part header; they go out as browsers
// write them. Building in the content's own buffer gives the same bytes.
TEST(ProtocolUploadBody, NameEscapesWhatWouldBreakThePartHeader) {
  struct Case {
    std::string name, sent;
  };
  // Each of CR, LF and '"' becomes its %XX form, and every other byte of the name is left as it
  // is.
  const std::vector<Case> cases = {
      {"a\"b.txt", "a%22b.txt"},
      {"a\r\nb.txt", "a%0D%0Ab.txt"},
      {"\r\r\n\n\"\"", "%0D%0D%0A%0A%22%22"},
      {"\xD6\xD0\"\xCE\xC4", "\xD6\xD0%22\xCE\xC4"},  // GBK bytes around it stay
      {"50%.txt", "50%.txt"},                             // a '%' itself is left as it is
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    const std::string content = "body \" \r\n";  // the content is never escaped
    const Bytes body = build_upload_body(T(c.name), Bytes(content));
    EXPECT_EQ(body.size(), 263 + c.sent.size() + content.size());
    EXPECT_NE(body.str().find("; filename=\"" + c.sent + "\"\r\nContent-Type: text/plain\r\n\r\n" + content + "\r\n"),
              std::string::npos);
    // upload_overhead must count the escaped name, since it is what the body holds.
    EXPECT_EQ(upload_overhead(T(c.name)), body.size() - content.size());

    std::string buffer = content;
    // The reserve gives the moved string room for everything placed around the content. The test
    // then requires the body to stay in that same storage.
    buffer.reserve(content.size() + upload_overhead(T(c.name)));
    const char* const storage = buffer.data();
    const Bytes in_place = build_upload_body(T(c.name), Bytes(std::move(buffer)));
    EXPECT_EQ(in_place, body);
    EXPECT_EQ(in_place.data(), storage);  // built around the content, which was not copied
  }
}

// A completed exchange with the given body and status, 200 by default.
HttpResponse reply(std::string body, long status = 200) {
  HttpResponse response;
  response.error = HttpError::none;
  response.status = status;
  response.body = Bytes(std::move(body));
  return response;
}

// A failed exchange: only the error and its message are set.
HttpResponse failed_exchange(HttpError error, std::string message) {
  HttpResponse response;
  response.error = error;
  response.message = std::move(message);
  return response;
}

// The one rule for a usable answer, shared by the article passes and the batch jobs.
TEST(ProtocolAnswer, UsableAnswerRule) {
  struct Case {
    std::string name;
    HttpResponse response;
    Failure failure;
    std::string str;  // GBK, when usable
    std::string detail = {};
  };
  const std::string zh = "\xE4\xB8\xAD";  // 中 in UTF-8; D6 D0 in GBK
  std::vector<Case> cases;
  // Numbers and booleans in str become text, with true read as "-1". Escapes are decoded before
  // GBK, so an escaped surrogate pair becomes one '?'. The status does not matter while the body
  // is usable JSON.
  cases.push_back({"string", reply("{\"str\":\"" + zh + "\",\"ck\":\"c\"}"), Failure::none, "\xD6\xD0"});
  cases.push_back({"number", reply("{\"str\":85}"), Failure::none, "85"});
  cases.push_back({"zero", reply("{\"str\":0}"), Failure::none, "0"});
  cases.push_back({"true", reply("{\"str\":true}"), Failure::none, "-1"});
  cases.push_back({"not in GBK", reply("{\"str\":\"\xF0\x9F\x98\x80\"}"), Failure::none, "?"});
  cases.push_back({"escaped Chinese", reply("{\"str\":\"\\u4e2d\"}"), Failure::none, "\xD6\xD0"});
  cases.push_back({"escaped pair", reply("{\"str\":\"a\\ud83d\\ude00\"}"), Failure::none, "a?"});
  cases.push_back({"no code in GBK", reply("{\"str\":\"\xE0\xB8\x81" + zh + "\"}"), Failure::none, "?\xD6\xD0"});
  cases.push_back({"zero byte after the JSON", reply(std::string("{\"str\":\"a\"}\0\xFF", 13)), Failure::none, "a"});
  cases.push_back({"error status, JSON body", reply("{\"str\":\"a\"}", 500), Failure::none, "a"});
  // A failed exchange maps to its own failure with the message as detail. A stopped exchange with
  // no message gets the detail "stopped".
  cases.push_back({"cut off", failed_exchange(HttpError::reply_cut_off, "12 of 40 bytes"), Failure::reply_cut_off, "",
                   "12 of 40 bytes"});
  cases.push_back({"stopped", failed_exchange(HttpError::stopped, ""), Failure::stopped, "", "stopped"});
  cases.push_back({"too large", failed_exchange(HttpError::reply_too_large, "x"), Failure::reply_too_large, "", "x"});
  // The body must be UTF-8 up to its first zero byte. So a GBK reply, an overlong form, an encoded
  // surrogate, or a cut sequence after the JSON is refused, while bytes after a zero byte are
  // ignored.
  cases.push_back({"GBK reply", reply("{\"str\":\"\xD6\xD0\"}"), Failure::reply_not_utf8, ""});
  cases.push_back({"overlong", reply("{\"str\":\"\xC0\xAF\"}"), Failure::reply_not_utf8, ""});
  cases.push_back({"surrogate", reply("{\"str\":\"\xED\xA0\x80\"}"), Failure::reply_not_utf8, ""});
  cases.push_back({"cut sequence", reply("{\"str\":\"a\"}\xE4\xB8"), Failure::reply_not_utf8, ""});
  cases.push_back({"empty body", reply(""), Failure::reply_not_json, ""});
  // Only the HTML case, with status 500, carries a "status 500" detail. The empty body and the
  // truncated JSON use status 200 and have none.
  cases.push_back({"HTML", reply("<html>busy</html>", 500), Failure::reply_not_json, "", "status 500"});
  cases.push_back({"truncated JSON", reply("{\"str\":\"abc"), Failure::reply_not_json, ""});
  cases.push_back({"null", reply("null"), Failure::reply_not_json, ""});
  // The zero byte ends the reading inside the string, which leaves JSON that cannot be parsed.
  cases.push_back({"zero byte inside", reply(std::string("{\"str\":\"a\0b\"}", 13)), Failure::reply_not_json, ""});
  cases.push_back({"no str", reply("{\"ck\":\"c\"}"), Failure::no_str, ""});
  cases.push_back({"null str", reply("{\"str\":null}"), Failure::no_str, ""});
  cases.push_back({"not an object", reply("[1,2]"), Failure::no_str, ""});
  cases.push_back({"empty str", reply("{\"str\":\"\"}"), Failure::empty_str, ""});
  cases.push_back({"object str", reply("{\"str\":{\"a\":\"b\"}}"), Failure::str_not_text, "", "an object"});
  cases.push_back({"array str", reply("{\"str\":[\"a\"]}"), Failure::str_not_text, "", "an array"});
  cases.push_back({"empty array str", reply("{\"str\":[]}"), Failure::str_not_text, "", "an array"});
  // A str that decodes to a U+0000 anywhere in it is refused, even when it is the only character.
  cases.push_back({"U+0000 inside", reply("{\"str\":\"ab\\u0000cd\"}"), Failure::str_has_nul, ""});
  cases.push_back({"U+0000 first", reply("{\"str\":\"\\u0000\"}"), Failure::str_has_nul, ""});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // read_answer takes the response by move, so the second reading needs its own copy.
    HttpResponse same = c.response;
    const Answer answer = read_answer(std::move(c.response));
    EXPECT_EQ(failure_name(answer.outcome.failure), failure_name(c.failure));
    EXPECT_EQ(answer.str, T(c.str));
    EXPECT_EQ(answer.outcome.detail, c.detail);
    EXPECT_EQ(answer.check_data, Text());  // not asked for
    // The same reply read for the next pass: the same rule, str in UTF-8, and a claim that it
    // survives GBK only where it does.
    const Answer in_utf8 = read_answer(std::move(same), false, StrForm::utf8);
    EXPECT_EQ(failure_name(in_utf8.outcome.failure), failure_name(c.failure));
    EXPECT_EQ(utf8_to_gbk(in_utf8.str_utf8), T(c.str));
    EXPECT_EQ(in_utf8.str, Text());
    if (in_utf8.str_survives_gbk) {
      EXPECT_TRUE(gbk_round_trips(in_utf8.str_utf8.view()));
    }
  }
  EXPECT_TRUE(read_answer(reply("{\"str\":\"" + zh + "\"}"), false, StrForm::utf8).str_survives_gbk);
  EXPECT_FALSE(read_answer(reply("{\"str\":\"\\u4e2d\"}"), false, StrForm::utf8).str_survives_gbk);
  // Check data is read only when asked for, and a number there becomes its text.
  const Answer with_check = read_answer(reply("{\"str\":\"s\",\"ck\":97}"), /*read_check_data=*/true);
  EXPECT_EQ(with_check.check_data, T("97"));
  const Answer check_in_utf8 =
      read_answer(reply("{\"str\":\"s\",\"ck\":\"" + zh + "\"}"), /*read_check_data=*/true, StrForm::utf8);
  // In the UTF-8 form, check data goes only into check_data_utf8.
  EXPECT_EQ(check_in_utf8.check_data_utf8, Utf8Text(zh));
  EXPECT_EQ(check_in_utf8.check_data, Text());
}

// A reply without a usable str speaks for itself: its first non-empty string member among
// msg, message, error, info and tip, or the start of a text that is not JSON; cut to 200
// characters (not bytes) and escaped. A usable answer carries no words.
TEST(ProtocolAnswer, ServiceWordsWhenNoUsableStr) {
  const std::string quota = "\xE4\xBD\x99\xE9\xA2\x9D\xE4\xB8\x8D\xE8\xB6\xB3";  // 余额不足
  // 200 copies of a 3-byte character, 600 bytes in all.
  const std::string zh200 = [] {
    std::string s;
    for (int i = 0; i < 200; ++i) s += "\xE4\xB8\xAD";
    return s;
  }();
  const struct {
    const char* name;
    std::string body;
    Failure failure;
    std::string words;
  } cases[] = {
      {"msg", "{\"msg\":\"" + quota + "\"}", Failure::no_str, quota},
      {"order of names", "{\"tip\":\"t\",\"error\":\"e\",\"message\":\"m\"}", Failure::no_str, "m"},
      {"empty and non-string skipped", "{\"msg\":\"  \",\"message\":7,\"error\":\"e\"}", Failure::no_str, "e"},
      {"null str", "{\"str\":null,\"info\":\"i\"}", Failure::no_str, "i"},
      {"empty str", "{\"str\":\"\",\"msg\":\"" + quota + "\"}", Failure::empty_str, quota},
      {"object str", "{\"str\":{},\"msg\":\"m\"}", Failure::str_not_text, "m"},
      {"said nothing", "{\"ck\":\"c\",\"code\":402}", Failure::no_str, ""},
      {"an array", "[\"msg\"]", Failure::no_str, ""},
      {"controls escaped", "{\"msg\":\"a\\u001b]0;x\\u0007b\"}", Failure::no_str, "a\\x1b]0;x\\x07b"},
      {"cut at 200 characters", "{\"msg\":\"" + zh200 + "\xE4\xB8\xAD\"}", Failure::no_str, zh200},
      {"text not JSON", "\n  " + quota + "\r\n", Failure::reply_not_json, quota},
      {"HTML cut", "<p>" + zh200, Failure::reply_not_json, "<p>" + zh200.substr(0, 197 * 3)},
      {"usable answer", "{\"str\":\"a\",\"msg\":\"m\"}", Failure::none, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both str forms must give the same failure and the same words.
    for (StrForm form : {StrForm::gbk, StrForm::utf8}) {
      const Answer answer = read_answer(reply(c.body), false, form);
      EXPECT_EQ(failure_name(answer.outcome.failure), failure_name(c.failure));
      EXPECT_EQ(answer.outcome.service_words, c.words);
    }
  }
  // describe() writes the failure's name, then ": " and the service words, then the detail in
  // parentheses. The parentheses are left out when the detail is empty.
  Outcome both{Failure::no_str, "status 402", quota};
  EXPECT_EQ(both.describe(), "no str: " + quota + " (status 402)");
  both.detail.clear();
  EXPECT_EQ(both.describe(), "no str: " + quota);
}

// The shape caps come before the engine: a reply over one is refused with the cap it broke,
// and the admission hears of a reply only once it passes, with its size and its values.
TEST(ProtocolReadAnswer, ShapeCapsAndTheReadingAdmission) {
  Config config;
  config.max_reply_values = 6;
  config.max_reply_members = 3;
  config.max_reply_depth = 3;
  struct Case {
    const char* name;
    std::string body;
    Failure failure;
    std::string detail;
  };
  // "at every cap" holds exactly 6 values (the object, "a", the array, two empty objects and 1), 3
  // members and depth 3 (object, array, object). Each other case goes one over. The cut-off case
  // shows the caps are checked before the parse could fail on the missing brace.
  const std::vector<Case> cases = {
      {"at every cap", R"({"str":"a","b":[{},{}],"c":1})", Failure::none, ""},
      {"values", R"({"str":"a","b":[1,2,3,4,5]})", Failure::reply_too_complex, "more than 6 values"},
      {"members", R"({"str":"a","b":1,"c":2,"d":3})", Failure::reply_too_complex,
       "an object with more than 3 members"},
      {"depth", R"({"str":"a","b":[[[]]]})", Failure::reply_too_complex, "nesting deeper than 3"},
      {"complex and cut off", R"({"str":"a","b":[[[]]])", Failure::reply_too_complex, "nesting deeper than 3"},
      {"not JSON", R"({"str":"a"} x)", Failure::reply_not_json, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each call to admit is recorded, so the test can check that it came only once and only for a
    // reply that passed the caps.
    std::vector<std::pair<std::size_t, std::size_t>> admitted;
    ReplyReading reading = reply_reading(config);
    reading.admit = [&](std::size_t bytes, std::size_t values) {
      admitted.emplace_back(bytes, values);
      return true;
    };
    const Answer answer = read_answer(reply(c.body), false, StrForm::gbk, reading);
    EXPECT_EQ(failure_name(answer.outcome.failure), failure_name(c.failure));
    EXPECT_EQ(answer.outcome.detail, c.detail);
    if (c.failure == Failure::none) {
      EXPECT_EQ(answer.str, T("a"));
      // A passing reply is admitted once, with its full byte size and its 6 values.
      EXPECT_EQ(admitted, (std::vector<std::pair<std::size_t, std::size_t>>{{c.body.size(), 6}}));
    } else {
      EXPECT_TRUE(admitted.empty());
    }
  }
  // An admission that says no (the job was stopped while it waited) reads nothing.
  ReplyReading refused = reply_reading(config);
  refused.admit = [](std::size_t, std::size_t) { return false; };
  // When admission is refused, the reply reads as stopped rather than as any other failure.
  EXPECT_EQ(read_answer(reply(R"({"str":"a"})"), false, StrForm::gbk, refused).outcome.failure, Failure::stopped);
  // The defaults are the configuration's.
  const ReplyReading defaults = reply_reading(Config{});
  EXPECT_EQ(defaults.max_values, 100000u);
  EXPECT_EQ(defaults.max_members, 10000u);
  EXPECT_EQ(defaults.max_depth, 512u);
}

// Host settings are checked when they are read; a bad one names its variable.
TEST(ProtocolConfig, HostProblems) {
  const std::vector<std::string> good = {"api.kestrinseo.com", "127.0.0.1:8080", "localhost:1", "a_b-c:65535", "x"};
  // An empty string means the host is fine. A host may use underscores and hyphens or be a single
  // label, and a port must be decimal and 1 to 65535.
  for (const auto& host : good) EXPECT_EQ(host_problem(host), "") << host;
  const std::vector<std::string> bad = {
      "127.0.0.1:1/x", "a b", "host\r", "host\nX: y", "host:0", "host:65536", "host:", ":80", "", "host:8o",
      "host:99999999999999999999", "user@host", "[::1]:80",
  };
  for (const auto& host : bad) EXPECT_NE(host_problem(host), "") << host;
}

TEST(ProtocolConfig, FromEnvironment) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    std::string name;
    Env env;
    std::string primary, batch, site;
    std::string error_start = {};
  };
  const std::vector<Case> cases = {
      {"nothing set", {}, "api.kestrinseo.com", "batch.kestrinseo.com", "www.kestrinseo.com"},
      {"each host", {{"KESTRIN_PRIMARY_HOST", "127.0.0.1:8080"}, {"KESTRIN_BATCH_HOST", "localhost:9"},
                     {"KESTRIN_SITE_HOST", "site.test"}},
       "127.0.0.1:8080", "localhost:9", "site.test"},
      {"empty and blank count as unset", {{"KESTRIN_PRIMARY_HOST", ""}, {"KESTRIN_BATCH_HOST", "  "}},
       "api.kestrinseo.com", "batch.kestrinseo.com", "www.kestrinseo.com"},
      {"blanks trimmed", {{"KESTRIN_BATCH_HOST", " b.test:81\t"}}, "api.kestrinseo.com", "b.test:81",
       "www.kestrinseo.com"},
      {"bad primary", {{"KESTRIN_PRIMARY_HOST", "127.0.0.1:1/x"}}, "", "", "", "KESTRIN_PRIMARY_HOST="},
      {"bad batch port", {{"KESTRIN_BATCH_HOST", "h:0"}}, "", "", "", "KESTRIN_BATCH_HOST="},
      {"line break in site", {{"KESTRIN_SITE_HOST", "h\r\nX: y"}}, "", "", "", "KESTRIN_SITE_HOST="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The lookup reads from the case's map and gives nullopt for an unset name, so the process
    // environment is never touched.
    const ConfigResult result = config_from_environment([&](const char* name) -> std::optional<std::string> {
      const auto found = c.env.find(name);
      if (found == c.env.end()) return std::nullopt;
      return found->second;
    });
    if (!c.error_start.empty()) {
      // Only the start of the error is fixed: the variable's name and "=".
      EXPECT_TRUE(result.error.starts_with(c.error_start)) << result.error;
      continue;
    }
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.config.endpoints.primary_host, T(c.primary));
    EXPECT_EQ(result.config.endpoints.batch_host, T(c.batch));
    EXPECT_EQ(result.config.endpoints.site_host, T(c.site));
    EXPECT_EQ(primary_service_url(result.config.endpoints), T("http://" + c.primary + "/api.php"));
    EXPECT_EQ(batch_service_url(result.config.endpoints), T("http://" + c.batch + "/api.php"));
  }
}

// KESTRIN_PROXY is the manual choice, over the system's proxy.
TEST(ConfigFromEnvironment, ProxyVariables) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> env;
    ProxyRoute route;
    std::string error_start;
  };
  // A blank KESTRIN_PROXY counts as unset. "none" turns the proxy off even when a system variable
  // is set. A value that is not a proxy address fails, and the error quotes the value.
  const Case cases[] = {
      {"empty counts as unset", {{"KESTRIN_PROXY", " "}}, {}, ""},
      {"KESTRIN_PROXY wins", {{"KESTRIN_PROXY", "socks5h://p:1080"}, {"http_proxy", "http://sys:1"}},
       {"socks5h://p:1080", "socks5h://p:1080", ""}, ""},
      {"none", {{"KESTRIN_PROXY", "none"}, {"all_proxy", "http://sys:1"}}, {}, ""},
      {"malformed", {{"KESTRIN_PROXY", "p:1080"}}, {}, "KESTRIN_PROXY='p:1080' is not a proxy address: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same map-backed lookup as above, so system proxy variables count only when a case lists
    // them.
    const ConfigResult result = config_from_environment([&](const char* name) -> std::optional<std::string> {
      const auto found = c.env.find(name);
      if (found == c.env.end()) return std::nullopt;
      return found->second;
    });
    if (!c.error_start.empty()) {
      EXPECT_TRUE(result.error.starts_with(c.error_start)) << result.error;
      continue;
    }
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(proxy_route_of(result.config), c.route);
  }
}

}  // namespace
}  // namespace kestrin
