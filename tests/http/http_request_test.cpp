// http_request against loopback servers that record every request's raw bytes.
#include "http/http_request.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "http/redirect.h"
#include "support/loopback_server.h"
#include "text/text_ops.h"

namespace kestrin {
namespace {

using std::chrono::milliseconds;
using testing::FullListener;
using testing::http_reply;
using testing::LoopbackServer;
using testing::parse_request;
using testing::ParsedRequest;
using testing::ScriptedReply;

// The User-Agent sent whenever the caller's header text names none.
const std::string kDefaultAgent = "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";
// A failed exchange and a reply whose header block is too long both report their headers as
// exactly these 5000 spaces, so the tests compare against it.
const std::string kSpaces(5000, ' ');

// True when the line starts with the name, in any letter case, immediately followed by ':'. "Host"
// matches "host: x" but not "Hostile: x", whose fifth character is 'i', and a line naming another
// header inside its value never matches.
bool has_name(const std::string& line, const std::string& name) {
  // The size check keeps line[name.size()] inside the string; a line that is only the name has no
  // colon and fails.
  if (line.size() <= name.size() || line[name.size()] != ':') return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    // The casts to unsigned char keep bytes above 0x7F from reaching tolower as negative values.
    if (std::tolower(static_cast<unsigned char>(line[i])) != std::tolower(static_cast<unsigned char>(name[i]))) {
      return false;
    }
  }
  return true;
}

// The header lines named `name` (any letter case), whole.
std::vector<std::string> lines_named(const ParsedRequest& request, const std::string& name) {
  std::vector<std::string> lines;
  for (const std::string& line : request.header_lines) {
    if (has_name(line, name)) lines.push_back(line);
  }
  return lines;
}

// The header lines other than Host, User-Agent and Content-Length, in order.
std::vector<std::string> caller_lines(const ParsedRequest& request) {
  // Drops the three lines filled from the URL, the agent rule and the body length, leaving the
  // caller's lines and the added defaults in wire order.
  std::vector<std::string> lines;
  for (const std::string& line : request.header_lines) {
    if (!has_name(line, "Host") && !has_name(line, "User-Agent") && !has_name(line, "Content-Length")) {
      lines.push_back(line);
    }
  }
  return lines;
}

// The four lines added to every request, in this order; Referer repeats the request's own URL as
// given.
std::vector<std::string> default_lines(const std::string& url) {
  return {"Accept: */*", "Referer: " + url, "Accept-Language: zh-cn",
          "Content-Type: application/x-www-form-urlencoded"};
}

// Limits that end a broken exchange in seconds rather than minutes.
constexpr HttpLimits kQuickLimits{milliseconds(5000), milliseconds(5000), milliseconds(20000), std::size_t{1} << 20};

// Failure messages must fit on one line: no CR or LF anywhere.
bool is_one_line(const std::string& text) { return text.find_first_of("\r\n") == std::string::npos; }

class HttpRequestTest : public ::testing::Test {
 protected:
  // The only request `server` received.
  static ParsedRequest only_request(const LoopbackServer& server) {
    // A copy of the raw requests the server has recorded so far.
    const std::vector<std::string> requests = server.requests();
    EXPECT_EQ(requests.size(), 1u);
    // With no request the EXPECT above already fails; the default value lets the caller's checks
    // run on without indexing an empty vector.
    return requests.empty() ? ParsedRequest{} : parse_request(requests.back());
  }
};

TEST_F(HttpRequestTest, SendsBothServiceCallsExactly) {
  std::string multipart = "------WebKitFormBoundaryB7BfOcAAFtzC33eK\r\nContent-Disposition: form-data; name=\"num\"";
  // Building the string from the array and a length keeps the embedded zero byte that a C-string
  // constructor would stop at; minus one drops the array's terminating zero.
  const char tail[] = "\r\n\r\n1\r\n\0\xD6\xD0\xFF--\r\n";  // a zero byte and GBK bytes in the body
  multipart += std::string(tail, sizeof tail - 1);
  struct Case {
    const char* name;
    HttpOptions options;
    std::vector<std::string> leading_lines;  // the caller's own lines, before the added ones
    std::string body;
  };
  const std::string large(3 << 20, 'L');  // big enough for libcurl's own "Expect: 100-continue"
  // A form body; the test only checks that it arrives byte for byte.
  const std::string form = "id=vip&user=admin&str=5Lit5paH&num=1&sign=0123456789abcdef0123456789abcdef";
  const Case cases[] = {
      {"single article", {.method = kHttpPost, .text_body = Text(form)}, {}, form},
      {"batch job",
       {.method = kHttpPost,
        .header_text = "Content-Type:multipart/form-data; boundary=----WebKitFormBoundaryB7BfOcAAFtzC33eK\r\n\r\n",
        .byte_body = Bytes(multipart)},
       {"Content-Type:multipart/form-data; boundary=----WebKitFormBoundaryB7BfOcAAFtzC33eK"},
       multipart},
      {"large upload, no Expect line", {.method = kHttpPost, .byte_body = Bytes(large)}, {}, large},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server;
    // One queued reply: the test expects exactly one request per case.
    server.queue(http_reply("200 OK", "{\"str\":\"x\"}"));
    const std::string url = server.url("/api.php");

    const Bytes reply = http_request(Text(url), c.options);

    EXPECT_EQ(reply.str(), "{\"str\":\"x\"}");
    const ParsedRequest request = only_request(server);
    EXPECT_EQ(request.request_line, "POST /api.php HTTP/1.1");
    // The server's non-default port appears in the Host line.
    EXPECT_EQ(lines_named(request, "Host"),
              std::vector<std::string>{"Host: 127.0.0.1:" + std::to_string(server.port())});
    EXPECT_EQ(lines_named(request, "User-Agent"), std::vector<std::string>{"User-Agent: " + kDefaultAgent});
    EXPECT_EQ(lines_named(request, "Content-Length"),
              std::vector<std::string>{"Content-Length: " + std::to_string(c.body.size())});
    // A caller's own Content-Type replaces the default one; the other defaults follow the caller's
    // lines.
    std::vector<std::string> expected = c.leading_lines;
    for (const std::string& line : default_lines(url)) {
      if (c.leading_lines.empty() || !has_name(line, "Content-Type")) expected.push_back(line);
    }
    EXPECT_EQ(caller_lines(request), expected);
    // Exactly three more lines, Host, User-Agent and Content-Length, and nothing else: no Expect
    // line even for the 3 MiB upload.
    EXPECT_EQ(request.header_lines.size(), expected.size() + 3);
    EXPECT_EQ(request.body, c.body);
  }
}

TEST_F(HttpRequestTest, VerbAndBodyFollowTheMethod) {
  struct Case {
    HttpMethod method;
    const char* text_body;
    const char* byte_body;
    const char* verb;
    const char* sent_body;  // nullptr: no body and no Content-Length line
  };
  // Only GET, POST and HEAD values change the verb; 5 and -1 fall back to GET. GET sends neither
  // body. POST and HEAD send the byte body when it is not empty and the text body otherwise, and a
  // POST with both empty still sends "Content-Length: 0".
  const Case cases[] = {
      {kHttpGet, "text", "bytes", "GET", nullptr},
      {5, "text", "", "GET", nullptr},
      {-1, "text", "", "GET", nullptr},
      {kHttpPost, "text", "", "POST", "text"},
      {kHttpPost, "text", "bytes", "POST", "bytes"},
      {kHttpPost, "", "", "POST", ""},
      {kHttpHead, "text", "", "HEAD", "text"},
      {kHttpHead, "text", "bytes", "HEAD", "bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.method) + " " + c.text_body + "/" + c.byte_body);
    // A HEAD reply announces a body it does not send: reading one would stall the call.
    LoopbackServer server([](const std::string& raw) {
      if (raw.rfind("HEAD ", 0) == 0) return ScriptedReply{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n"};
      return ScriptedReply{http_reply("200 OK", "hello")};
    });
    Text headers;
    const Bytes reply = http_request(Text(server.url("/m")), {.method = c.method,
                                                              .text_body = c.text_body,
                                                              .headers_out = &headers,
                                                              .byte_body = Bytes(std::string(c.byte_body))});

    const ParsedRequest request = only_request(server);
    EXPECT_EQ(request.request_line, std::string(c.verb) + " /m HTTP/1.1");
    if (c.sent_body) {
      EXPECT_EQ(request.body, c.sent_body);
      EXPECT_EQ(lines_named(request, "Content-Length"),
                std::vector<std::string>{"Content-Length: " + std::to_string(std::string(c.sent_body).size())});
    } else {
      EXPECT_EQ(request.body, "");
      EXPECT_TRUE(lines_named(request, "Content-Length").empty());
    }
    // Whatever the verb, the caller lines are exactly the four defaults.
    EXPECT_EQ(caller_lines(request), default_lines(server.url("/m")));
    const bool head = std::string(c.verb) == "HEAD";
    // The body a HEAD reply announces is not read, so the result is empty.
    EXPECT_EQ(reply.str(), head ? "" : "hello");
    // headers_out holds the status line and the whole header block, up to and including the empty
    // line.
    EXPECT_EQ(headers.str(), "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n");
  }
}

TEST_F(HttpRequestTest, UrlFormsReachTheRightPortAndPath) {
  LoopbackServer server;
  const std::string port = std::to_string(server.port());
  struct Case {
    std::string url;
    std::string request_line;
  };
  // A URL without a scheme goes out as plain http, an upper-case scheme is accepted, and the path,
  // query and even "#frag" are sent byte for byte, with "%41" and "/../" left as written.
  const Case cases[] = {
      {"127.0.0.1:" + port + "/a?b=C", "GET /a?b=C HTTP/1.1"},  // no scheme: plain http
      {"HTTP://127.0.0.1:" + port, "GET / HTTP/1.1"},
      {"http://127.0.0.1:" + port + "/a b#frag?x=\xD6\xD0&y=%41/../Z", "GET /a b#frag?x=\xD6\xD0&y=%41/../Z HTTP/1.1"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.url);
    // An empty cookie text keeps the process-wide cookie store out of the call, as the cookie
    // store test shows.
    EXPECT_EQ(http_request(Text(c.url), {.cookies = ""}).str(), "ok");
    // The server records requests on its own, so the test waits until the i-th one is there before
    // reading it.
    ASSERT_TRUE(server.wait_for_requests(i + 1, milliseconds(2000)));
    const ParsedRequest request = parse_request(server.requests()[i]);
    EXPECT_EQ(request.request_line, c.request_line);
    EXPECT_EQ(lines_named(request, "Host"), std::vector<std::string>{"Host: 127.0.0.1:" + port});
    // Referer repeats the URL exactly as the caller wrote it, with or without a scheme.
    EXPECT_EQ(lines_named(request, "Referer"), std::vector<std::string>{"Referer: " + c.url});
  }
}

TEST_F(HttpRequestTest, UpperCaseHttpsSpeaksTlsToTheGivenPort) {
  LoopbackServer server;  // plain HTTP: it records the handshake and hangs up
  Text headers = "unchanged";
  Text cookies = "unchanged";
  const Bytes reply = http_request(Text("HTTPS://127.0.0.1:" + std::to_string(server.port()) + "/X"),
                                   {.cookies_out = &cookies, .headers_out = &headers});

  // A failed call gives an empty body, the 5000-space header text and an emptied cookie text,
  // replacing the "unchanged" values set above.
  EXPECT_TRUE(reply.empty());
  EXPECT_EQ(headers.str(), kSpaces);
  EXPECT_EQ(cookies.str(), "");
  ASSERT_TRUE(server.wait_for_requests(1, milliseconds(2000)));
  const std::string hello = server.requests().front();
  ASSERT_GE(hello.size(), 2u);
  // 0x16 is the TLS handshake record type and 0x03 the major version byte: the upper-case scheme
  // was still taken as https on the URL's own port.
  EXPECT_EQ(hello[0], '\x16');  // a TLS handshake record
  EXPECT_EQ(hello[1], '\x03');
}

TEST_F(HttpRequestTest, HeaderTextRules) {
  struct Case {
    const char* name;
    Text header_text;
    std::optional<Text> cookies;
    std::vector<std::string> leading;   // before the added default lines
    std::vector<std::string> skipped;   // default lines not added
    std::vector<std::string> trailing;  // after them
    std::vector<std::string> agent_lines;
  };
  const std::string ua = "User-Agent: " + kDefaultAgent;
  const Case cases[] = {
      {"empty header text", "", std::nullopt, {}, {}, {}, {ua}},
      {"lower-case accept", "accept: text/html", std::nullopt, {"accept: text/html"}, {}, {}, {ua}},
      {"own accept", "Accept: text/html", std::nullopt, {"Accept: text/html"}, {"Accept: */*"}, {}, {ua}},
      {"agent line", "User-Agent: Foo/1.0", std::nullopt, {}, {}, {}, {"User-Agent: Foo/1.0"}},
      {"lower-case agent line", "user-agent: Foo/1.0", std::nullopt, {}, {}, {}, {"user-agent: Foo/1.0"}},
      {"agent inside a value",
       "X-Note: User-Agent: Bar\r\nX-Two: 2",
       std::nullopt,
       {"X-Note: User-Agent: Bar", "X-Two: 2"},
       {},
       {},
       {"User-Agent: Bar"}},
      {"odd lines",
       "X-Empty:\r\n\r\nno colon\r\nX-Tight:v\r\n:nameless",
       std::nullopt,
       {"X-Empty:", "X-Tight:v"},
       {},
       {},
       {ua}},
      {"empty cookies", "", Text(""), {}, {}, {}, {ua}},
      {"cookie value", "", Text("a=1; b=2"), {}, {}, {"Cookie: a=1; b=2"}, {ua}},
      {"cookie line", "", Text("Cookie: a=1"), {}, {}, {"Cookie: a=1"}, {ua}},
  };
  LoopbackServer server;
  const std::string url = server.url("/rules");
  // One server serves all cases, so the i-th recorded request belongs to case i.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(http_request(Text(url), {.cookies = c.cookies, .header_text = c.header_text}).str(), "ok");
    ASSERT_TRUE(server.wait_for_requests(i + 1, milliseconds(2000)));
    const ParsedRequest request = parse_request(server.requests()[i]);

    std::vector<std::string> expected = c.leading;
    for (const std::string& line : default_lines(url)) {
      if (std::find(c.skipped.begin(), c.skipped.end(), line) == c.skipped.end()) expected.push_back(line);
    }
    expected.insert(expected.end(), c.trailing.begin(), c.trailing.end());
    EXPECT_EQ(caller_lines(request), expected);
    EXPECT_EQ(lines_named(request, "User-Agent"), c.agent_lines);
  }
}

TEST_F(HttpRequestTest, CookieStoreSendsBackWhatRepliesSet) {
  // The cookie store lives as long as the process: each run of the test uses paths of its own.
  static int run = 0;
  const std::string ck = "/ck" + std::to_string(++run);
  LoopbackServer server([ck](const std::string& raw) {
    if (raw.rfind("GET " + ck + "/set ", 0) == 0) {
      return ScriptedReply{http_reply("200 OK", "set", {"Set-Cookie: sid=abc; Path=" + ck})};
    }
    if (raw.rfind("GET " + ck + "/given ", 0) == 0) {
      return ScriptedReply{http_reply("200 OK", "given", {"Set-Cookie: other=2; Path=" + ck})};
    }
    return ScriptedReply{http_reply("200 OK", "plain")};
  });
  struct Step {
    std::string path;
    std::optional<Text> cookies;
    Text header_text;
    std::vector<std::string> cookie_lines;  // on the wire
  };
  // /set stores sid and the next call sends it back; an empty cookie text neither sends sid nor
  // keeps other=2; a cookie text of the caller's own replaces the store's cookies; a Cookie line
  // in the header text is joined after the stored one; a path outside the cookie's Path gets none.
  const Step steps[] = {
      {ck + "/set", std::nullopt, "", {}},
      {ck + "/next", std::nullopt, "", {"Cookie: sid=abc"}},
      {ck + "/given", Text(""), "", {}},  // neither sends nor keeps
      {ck + "/next", Text("x=1"), "", {"Cookie: x=1"}},
      {ck + "/next", std::nullopt, "", {"Cookie: sid=abc"}},  // other=2 was not kept
      {ck + "/next", std::nullopt, "Cookie: h=1", {"Cookie: sid=abc; h=1"}},
      {"/elsewhere", std::nullopt, "", {}},
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    const Step& s = steps[i];
    SCOPED_TRACE(std::to_string(i) + " " + s.path);
    // Every scripted reply has a body, so an empty result would mean a failed call.
    EXPECT_FALSE(http_request(Text(server.url(s.path)), {.cookies = s.cookies, .header_text = s.header_text}).empty());
    ASSERT_TRUE(server.wait_for_requests(i + 1, milliseconds(2000)));
    EXPECT_EQ(lines_named(parse_request(server.requests()[i]), "Cookie"), s.cookie_lines);
  }
}

TEST_F(HttpRequestTest, HeadersOutAndCookiesOut) {
  struct Case {
    const char* name;
    std::string reply;
    std::string body;
    std::string headers;
    std::string cookies;
  };
  // Set-Cookie names come back in headers_out as "Set-Cookie" whatever their case, even inside
  // another line's value. cookies_out joins each cookie's name=value, without the attributes after
  // its first ';', using "; "; the last case line pins the exact text the X-Note line adds. After
  // a 100 Continue only the final reply's block is kept. An error status is no failure: its body
  // and headers come through.
  const Case cases[] = {
      {"set-cookie lines in any case",
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nset-cookie: b=2\r\nSet-Cookie: a=1; path=/co\r\n"
       "SET-COOKIE:c=3;HttpOnly\r\nX-Note: see set-cookie text\r\n\r\nhi",
       "hi",
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nSet-Cookie: b=2\r\nSet-Cookie: a=1; path=/co\r\n"
       "Set-Cookie:c=3;HttpOnly\r\nX-Note: see Set-Cookie text\r\n\r\n",
       "b=2; a=1; c=3; X-Note: see Set-Cookie text"},
      {"no cookies, no body", "HTTP/1.1 204 No Content\r\n\r\n", "", "HTTP/1.1 204 No Content\r\n\r\n", ""},
      {"interim reply before the real one",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx", "x",
       "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n", ""},
      {"error status", http_reply("500 Internal Server Error", "boom"), "boom",
       "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 4\r\n\r\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server;
    server.queue(c.reply);
    Text headers;
    // Preset so the test sees it overwritten, also where the reply sets no cookie.
    Text cookies = "unchanged";
    // An empty cookie text keeps the store out, so cookies_out comes only from this reply.
    const Bytes reply = http_request(Text(server.url("/co/x")),
                                     {.cookies = Text(""), .cookies_out = &cookies, .headers_out = &headers});
    EXPECT_EQ(reply.str(), c.body);
    EXPECT_EQ(headers.str(), c.headers);
    EXPECT_EQ(cookies.str(), c.cookies);
  }
}

TEST_F(HttpRequestTest, RedirectsFollowedUnlessNoRedirect) {
  // The 302 also sets a cookie with Path=/r, which the followed hop to /r/end must carry.
  LoopbackServer server([](const std::string& raw) {
    if (raw.rfind("POST /r/found ", 0) == 0) {
      return ScriptedReply{http_reply("302 Found", "moved", {"Location: /r/end", "Set-Cookie: hop=1; Path=/r"})};
    }
    if (raw.rfind("POST /r/temporary ", 0) == 0) {
      return ScriptedReply{http_reply("307 Temporary Redirect", "moved", {"Location: /r/end"})};
    }
    return ScriptedReply{http_reply("200 OK", "end", {"X-Final: yes"})};
  });
  struct Case {
    const char* path;
    bool no_redirect;
    std::string result;
    std::string status_line;
    std::string second_request_line;  // empty: no second request
    std::string second_body;
  };
  // A followed 302 turns the POST into a GET without a body; a 307 repeats the POST and its body;
  // with no_redirect the 302 itself is the result.
  const Case cases[] = {
      {"/r/found", false, "end", "HTTP/1.1 200 OK", "GET /r/end HTTP/1.1", ""},
      {"/r/temporary", false, "end", "HTTP/1.1 200 OK", "POST /r/end HTTP/1.1", "data"},
      {"/r/found", true, "moved", "HTTP/1.1 302 Found", "", ""},
  };
  std::size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + (c.no_redirect ? " not followed" : " followed"));
    Text headers;
    const std::string url = server.url(c.path);
    // The third argument holds the exchange settings; the quick limits end a broken exchange in
    // seconds.
    const HttpResponse response = http_exchange(
        Text(url), {.method = kHttpPost, .text_body = "data", .headers_out = &headers, .no_redirect = c.no_redirect},
        {.limits = kQuickLimits});
    EXPECT_EQ(response.error, HttpError::none) << response.message;
    EXPECT_EQ(response.body.str(), c.result);
    // substr(9) skips "HTTP/1.1 ", nine characters, so stol reads the code: "HTTP/1.1 302 Found"
    // gives 302.
    EXPECT_EQ(response.status, std::stol(c.status_line.substr(9)));
    // The response's own headers and the headers_out text must agree.
    EXPECT_EQ(response.headers.str(), headers.str());
    EXPECT_EQ(headers.str().substr(0, c.status_line.size()), c.status_line);
    // A running total over the cases: 2 after the first, 4 after the second, 5 after the
    // unfollowed one.
    seen += c.second_request_line.empty() ? 1 : 2;
    ASSERT_TRUE(server.wait_for_requests(seen, milliseconds(2000)));
    const std::vector<std::string> requests = server.requests();
    ASSERT_EQ(requests.size(), seen);
    if (c.second_request_line.empty()) continue;
    const ParsedRequest followed = parse_request(requests.back());
    EXPECT_EQ(followed.request_line, c.second_request_line);
    EXPECT_EQ(followed.body, c.second_body);
    // The followed hop names the first URL as its Referer.
    EXPECT_EQ(lines_named(followed, "Referer"), std::vector<std::string>{"Referer: " + url});
    EXPECT_EQ(lines_named(followed, "Cookie"), std::vector<std::string>{"Cookie: hop=1"});
  }
}

// Under keep_post a redirect that would turn a POST into a GET ends the exchange: the upload
// is never answered by what a GET elsewhere returns. A GET is followed as before, and so is a
// 307 to the same origin, which sends the POST again.
TEST_F(HttpRequestTest, KeepPostRefusesRedirectsThatDropTheBody) {
  // Two replies: one for the followed GET in the loop, one for the http_request call at the end.
  LoopbackServer elsewhere;
  elsewhere.queue(http_reply("200 OK", "other server's text"));
  elsewhere.queue(http_reply("200 OK", "other server's text"));
  const std::string away = elsewhere.url("/page");
  LoopbackServer service([away](const std::string& raw) {
    // The request target, between the first and second spaces of the request line: "POST /301
    // HTTP/1.1" gives "/301".
    const std::string target = raw.substr(raw.find(' ') + 1, raw.find(' ', raw.find(' ') + 1) - raw.find(' ') - 1);
    if (target == "/301" || target == "/302" || target == "/303") {
      // The status line is built from the target, "301 Moved" and so on, each pointing at the
      // other server.
      return ScriptedReply{http_reply(target.substr(1) + " Moved", "", {"Location: " + away})};
    }
    if (target == "/307") return ScriptedReply{http_reply("307 Temporary Redirect", "", {"Location: /end"})};
    // The reply names the verb that reached it, so a 307 that kept the POST answers "posted".
    return ScriptedReply{http_reply("200 OK", raw.rfind("POST", 0) == 0 ? "posted" : "got")};
  });
  struct Case {
    const char* path;
    HttpMethod method;
    HttpError error;
    std::string body;
  };
  const Case cases[] = {
      {"/301", kHttpPost, HttpError::redirect_refused, ""},
      {"/302", kHttpPost, HttpError::redirect_refused, ""},
      {"/303", kHttpPost, HttpError::redirect_refused, ""},
      {"/307", kHttpPost, HttpError::none, "posted"},
      {"/302", kHttpGet, HttpError::none, "other server's text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + (c.method == kHttpPost ? " POST" : " GET"));
    const HttpResponse response = http_exchange(Text(service.url(c.path)), {.method = c.method, .text_body = "upload"},
                                                {.limits = kQuickLimits, .keep_post = true});
    // POST redirects by 301, 302 or 303 are refused with an empty body; a 307 to the same origin
    // and a redirect of a GET are followed.
    EXPECT_EQ(response.error, c.error) << response.message;
    EXPECT_EQ(response.body.str(), c.body);
    if (!response.ok()) {
      // A refusal message names GET, the method the redirect would have switched to.
      EXPECT_NE(response.message.find("GET"), std::string::npos) << response.message;
    }
  }
  // Checked before the last call, which takes the second queued reply.
  EXPECT_EQ(elsewhere.requests().size(), 1u);  // the GET's alone
  // Without keep_post, http_request follows a 303 as a GET, as it always has.
  EXPECT_EQ(http_request(Text(service.url("/303")), {.method = kHttpPost, .text_body = "upload"}).str(),
            "other server's text");
}

TEST_F(HttpRequestTest, CredentialsStayWithTheFirstOrigin) {
  LoopbackServer other;
  // Captures other by reference; other is declared first, so it outlives this handler.
  LoopbackServer first([&other](const std::string&) {
    return ScriptedReply{http_reply("302 Found", "", {"Location: " + other.url("/landed")})};
  });
  const std::string url = first.url("/from");
  // A Host line in the header text replaces the default Host, but only on the first hop.
  const Bytes reply = http_request(
      Text(url),
      {.cookies = Text("a=1"), .header_text = "Authorization: Basic eDp5\r\nHost: named.example\r\nX-Keep: 1"});

  EXPECT_EQ(reply.str(), "ok");
  const ParsedRequest sent = only_request(first);
  EXPECT_EQ(lines_named(sent, "Cookie"), std::vector<std::string>{"Cookie: a=1"});
  EXPECT_EQ(lines_named(sent, "Host"), std::vector<std::string>{"Host: named.example"});
  const ParsedRequest landed = only_request(other);
  EXPECT_EQ(landed.request_line, "GET /landed HTTP/1.1");
  // On the other origin Host comes from the new URL again, Cookie and Authorization are dropped,
  // and the caller's other lines and the first URL as Referer remain.
  EXPECT_EQ(lines_named(landed, "Host"), std::vector<std::string>{"Host: 127.0.0.1:" + std::to_string(other.port())});
  EXPECT_TRUE(lines_named(landed, "Cookie").empty());
  EXPECT_TRUE(lines_named(landed, "Authorization").empty());
  EXPECT_EQ(lines_named(landed, "X-Keep"), std::vector<std::string>{"X-Keep: 1"});
  EXPECT_EQ(lines_named(landed, "Referer"), std::vector<std::string>{"Referer: " + url});
}

// Every way an exchange can fail, each caused by a scripted loopback server: the kind says
// which, the message is one line, and nothing of a failed reply reaches the caller.
TEST_F(HttpRequestTest, EachFailureEndsWithItsKind) {
  LoopbackServer answering;  // must never be reached: a bad URL sends nothing
  LoopbackServer elsewhere;  // another origin: a 307 or 308 must not re-post there
  // The port of a server already gone, so a connection to it is refused.
  int dead_port = 0;
  {
    LoopbackServer gone;
    dead_port = gone.port();
  }
  // The target for the connect time-out case.
  const FullListener full;
  LoopbackServer closes;
  // Writes nothing and closes.
  closes.queue("", ScriptedReply::Then::close);
  LoopbackServer resets_in_headers;
  // The header block ends in the middle of a name.
  resets_in_headers.queue("HTTP/1.1 200 OK\r\nContent-Len", ScriptedReply::Then::close);
  LoopbackServer silent;
  silent.queue("", ScriptedReply::Then::hang);
  LoopbackServer stalls_mid_body;
  // Ten of the announced 100 body bytes, then silence.
  stalls_mid_body.queue("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789", ScriptedReply::Then::hang);
  LoopbackServer drips;  // one byte every 20 ms: never stalls, never ends in time
  // One byte every 20 ms keeps the 5000 ms stall time-out from firing, while the whole reply needs
  // over 20 s, far past the 500 ms deadline of its case.
  drips.queue(ScriptedReply{http_reply("200 OK", std::string(1000, 'd')), ScriptedReply::Then::keep_open,
                            milliseconds(20)});
  // Each hop's reply of 59 bytes takes 232 ms or more: every hop is quick enough, the chain is not. The 20
  // hops the redirect limit allows take 4.6 s or more, so the deadline of 3 s always ends the chain first;
  // and a first hop still ends in time where each pause lasts a whole 15.6 ms timer tick (Windows, wine),
  // or where a sanitizer on a loaded machine slows it tenfold.
  LoopbackServer slow_hops([](const std::string&) {
    // A 302 to /next on the same server every time, so the chain runs until something else ends
    // it.
    return ScriptedReply{"HTTP/1.1 302 Found\r\nLocation: /next\r\nContent-Length: 0\r\n\r\n",
                         ScriptedReply::Then::keep_open, milliseconds(4)};
  });
  LoopbackServer no_status_line;  // an answer of another protocol, or HTTP/0.9
  // Bytes without a status line.
  no_status_line.queue("{\"str\":\"x\"}\r\n\r\n", ScriptedReply::Then::close);
  LoopbackServer garbled_status_line;
  // A status line with no code.
  garbled_status_line.queue("HTTP/1.1 OK\r\nContent-Length: 2\r\n\r\nok", ScriptedReply::Then::close);
  LoopbackServer announces_too_much;
  // A Content-Length of 1001 is already over the 1000-byte limit of its case.
  announces_too_much.queue(http_reply("200 OK", std::string(1001, 'b')));
  LoopbackServer chunks_too_much;
  // The chunk size is hexadecimal: 0x3e9 is 1001 bytes, one over the limit; unlike the announced
  // case, the header block has been read and the status is 200.
  chunks_too_much.queue("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3e9\r\n" + std::string(1001, 'b') +
                        "\r\n0\r\n\r\n");
  LoopbackServer cut_under_length;
  // Closes after 10 of the 100 announced bytes.
  cut_under_length.queue("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789", ScriptedReply::Then::close);
  LoopbackServer cut_chunked;
  // A chunked body closed before its last, zero-sized chunk.
  cut_chunked.queue("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", ScriptedReply::Then::close);
  // Builds a handler that answers every request with the given status and Location.
  const auto redirecting = [](std::string status, std::string location) {
    return [status, location](const std::string&) {
      return ScriptedReply{http_reply(status, "", {"Location: " + location})};
    };
  };
  LoopbackServer temporary_away(redirecting("307 Temporary Redirect", elsewhere.url("/got")));
  LoopbackServer permanent_away(redirecting("308 Permanent Redirect", elsewhere.url("/got")));
  // The Location changes the scheme from http to https on a 307.
  LoopbackServer temporary_to_https(redirecting("307 Temporary Redirect", "https://127.0.0.1:1/tls"));
  LoopbackServer to_ftp(redirecting("302 Found", "ftp://127.0.0.1/file"));
  // A relative Location that leads back to the same server each time.
  LoopbackServer loops(redirecting("302 Found", "/again"));
  LoopbackServer speaks_plain_http;  // records the TLS handshake and hangs up

  // Each copy of the quick limits changes one field, for the cases that need it.
  HttpLimits quick_stall = kQuickLimits;
  quick_stall.stall_timeout = milliseconds(300);
  HttpLimits short_deadline = kQuickLimits;
  short_deadline.deadline = milliseconds(500);
  HttpLimits hops_deadline = kQuickLimits;
  hops_deadline.deadline = milliseconds(3000);
  HttpLimits quick_connect = kQuickLimits;
  quick_connect.connect_timeout = milliseconds(300);
  HttpLimits small_body = kQuickLimits;
  small_body.max_body_bytes = 1000;

  struct Case {
    const char* name;
    std::string url;
    HttpError error;
    long status = 0;  // only a reply whose header block ended has one
    HttpLimits limits = kQuickLimits;
    BodyAdmission admit{};
  };
  // A bad URL, including a line break in path or query or a port over 65535, fails as bad_url; the
  // refused redirects end with the 3xx status that carried them.
  const Case cases[] = {
      {"closed port", "http://127.0.0.1:" + std::to_string(dead_port) + "/x", HttpError::refused},
      {"connection never accepted", full.url("/x"), HttpError::connect_timed_out, 0, quick_connect},
      {"closed without a byte", closes.url("/x"), HttpError::closed_without_reply},
      {"closed inside the header block", resets_in_headers.url("/x"), HttpError::closed_without_reply},
      {"no reply at all", silent.url("/x"), HttpError::stalled, 0, quick_stall},
      {"stalled in the body", stalls_mid_body.url("/x"), HttpError::stalled, 200, quick_stall},
      {"slow drip", drips.url("/x"), HttpError::deadline_passed, 0, short_deadline},
      {"deadline over all hops", slow_hops.url("/x"), HttpError::deadline_passed, 302, hops_deadline},
      {"no status line", no_status_line.url("/x"), HttpError::not_http_reply},
      {"status line without a code", garbled_status_line.url("/x"), HttpError::not_http_reply},
      {"announced over the limit", announces_too_much.url("/x"), HttpError::reply_too_large, 0, small_body},
      {"chunked over the limit", chunks_too_much.url("/x"), HttpError::reply_too_large, 200, small_body},
      {"cut off under its Content-Length", cut_under_length.url("/x"), HttpError::reply_cut_off, 200},
      {"chunked body cut off", cut_chunked.url("/x"), HttpError::reply_cut_off, 200},
      {"307 to another port", temporary_away.url("/x"), HttpError::redirect_refused, 307},
      {"308 to another port", permanent_away.url("/x"), HttpError::redirect_refused, 308},
      {"307 to another scheme", temporary_to_https.url("/x"), HttpError::redirect_refused, 307},
      {"redirect to ftp", to_ftp.url("/x"), HttpError::redirect_refused, 302},
      {"endless redirects", loops.url("/x"), HttpError::redirect_refused, 302},
      {"TLS to a plain HTTP server", "https://127.0.0.1:" + std::to_string(speaks_plain_http.port()) + "/x",
       HttpError::tls},
      {"host that is no host name", "http://user@" + answering.url("/x").substr(7), HttpError::bad_url},
      {"line break in the path", answering.url("/x\r\nX-Injected: 1"), HttpError::bad_url},
      {"line break in the query", answering.url("/x?a=\nb"), HttpError::bad_url},
      {"port out of range", "http://127.0.0.1:65536/x", HttpError::bad_url},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Text headers;
    Text cookies = "unchanged";
    const HttpResponse response =
        http_exchange(Text(c.url), {.method = kHttpPost, .text_body = "article", .cookies_out = &cookies, .headers_out = &headers},
                      {.limits = c.limits, .admit_body = c.admit});
    EXPECT_EQ(response.error, c.error) << http_error_name(response.error) << ": " << response.message;
    EXPECT_FALSE(response.ok());
    EXPECT_EQ(response.status, c.status);
    EXPECT_FALSE(response.message.empty());
    EXPECT_TRUE(is_one_line(response.message)) << response.message;
    // No failed reply passes on a body, and headers_out and cookies_out get the same failure
    // values as in the HTTPS test.
    EXPECT_TRUE(response.body.empty());
    EXPECT_EQ(response.headers.str(), kSpaces);
    EXPECT_EQ(headers.str(), kSpaces);
    EXPECT_EQ(cookies.str(), "");
  }
  // Neither server may record a request: bad URLs send nothing, and a 307 or 308 to another origin
  // is refused.
  EXPECT_TRUE(answering.requests().empty());
  EXPECT_TRUE(elsewhere.requests().empty());
  EXPECT_EQ(loops.requests().size(), 21u);  // the first request and 20 redirects
  // At least the first hop and one redirect reached the server before the deadline.
  EXPECT_GE(slow_hops.requests().size(), 2u);
}

TEST_F(HttpRequestTest, CutOffReplyGivesEmptyBytesThroughHttpRequest) {
  // A Content-Length body cut after 11 of 100 bytes, and a chunked body whose one 11-byte chunk
  // (0xb) has no final chunk after it.
  const std::string replies[] = {
      "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"str\":\"x\"}",
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nb\r\n{\"str\":\"x\"}\r\n",
  };
  for (const std::string& cut : replies) {
    SCOPED_TRACE(cut);
    LoopbackServer server;
    server.queue(cut, ScriptedReply::Then::close);
    Text headers;
    const Bytes reply = http_request(Text(server.url("/cut")), {.headers_out = &headers});
    // Through http_request a cut reply gives empty bytes and the 5000-space headers, not the part
    // that arrived.
    EXPECT_TRUE(reply.empty());
    EXPECT_EQ(headers.str(), kSpaces);
  }
}

TEST_F(HttpRequestTest, StopEndsTheExchangeFromAnotherThread) {
  LoopbackServer silent;
  silent.queue("", ScriptedReply::Then::hang);
  LoopbackServer drips;
  drips.queue(ScriptedReply{http_reply("200 OK", std::string(1000, 'd')), ScriptedReply::Then::keep_open,
                            milliseconds(50)});
  LoopbackServer holds;
  holds.queue(http_reply("200 OK", "held"));
  struct Case {
    const char* name;
    const LoopbackServer* server;
    BodyAdmission admit;
  };
  // An admission that always answers false holds the third exchange.
  const Case cases[] = {
      {"waiting for the reply", &silent, {}},
      {"in a dripping body", &drips, {}},
      {"held by the body admission", &holds, [](std::size_t) { return false; }},
  };
  // Nothing else would end these exchanges for a minute.
  const HttpLimits patient{milliseconds(60000), milliseconds(60000), milliseconds(60000), std::size_t{1} << 20};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::stop_source source;
    // Waits until the server has the request, so the stop comes while the exchange is under way.
    std::thread stopper([&] {
      (void)c.server->wait_for_requests(1, milliseconds(5000));
      source.request_stop();
    });
    const auto started = std::chrono::steady_clock::now();
    // The one-minute limits leave the stop as the only thing that can end these calls.
    const HttpResponse response =
        http_exchange(Text(c.server->url("/x")), {}, {.limits = patient, .stop = source.get_token(), .admit_body = c.admit});
    const auto took = std::chrono::steady_clock::now() - started;
    stopper.join();
    EXPECT_EQ(response.error, HttpError::stopped) << response.message;
    EXPECT_TRUE(response.body.empty());
    EXPECT_LT(took, std::chrono::seconds(5));  // catches a hang; not a speed test
  }

  // A token stopped before the call: nothing is sent.
  LoopbackServer untouched;
  std::stop_source stopped;
  stopped.request_stop();
  // A token stopped before the call: the exchange ends as stopped and the server sees no
  // connection.
  const HttpResponse response = http_exchange(Text(untouched.url("/x")), {}, {.stop = stopped.get_token()});
  EXPECT_EQ(response.error, HttpError::stopped);
  EXPECT_EQ(untouched.connections(), 0);
}

// The admission hook holds each piece of body for a while, the first one well past the stall
// time-out, then lets it in: the whole body arrives, and no admitted size is asked again.
// A call made from inside another's callback, with its own URL and header text: libcurl
// refuses to start a transfer from inside its own callback, so the nested call ends as a
// failure with its reason, and the outer call's next hop still carries the outer header lines.
TEST_F(HttpRequestTest, CallFromInsideACallbackLeavesTheOuterCallAsItWas) {
  LoopbackServer outer;
  // A redirect then a final reply, so the outer call makes a second hop after the nested attempt.
  outer.queue(http_reply("302 Found", "moved", {"Location: /next"}));
  outer.queue(http_reply("200 OK", "done"));
  LoopbackServer inner;
  inner.queue(http_reply("200 OK", "inner"));
  std::optional<HttpResponse> nested;
  // Called while the outer body arrives; only the first call tries the nested exchange.
  const BodyAdmission admit = [&](std::size_t) {
    if (!nested) {
      nested = http_exchange(Text(inner.url("/inner")), {.header_text = "X-Inner: 2"}, {.limits = kQuickLimits});
    }
    return true;
  };
  const HttpResponse response = http_exchange(Text(outer.url("/first")), {.header_text = "X-Outer: 1"},
                                              {.limits = kQuickLimits, .admit_body = admit});
  ASSERT_EQ(response.error, HttpError::none) << response.message;
  EXPECT_EQ(response.body.str(), "done");
  ASSERT_TRUE(nested.has_value());
  // The nested call fails with HttpError::failed and a reason.
  EXPECT_EQ(nested->error, HttpError::failed);
  EXPECT_FALSE(nested->message.empty());
  const std::vector<std::string> sent = outer.requests();
  ASSERT_EQ(sent.size(), 2U);
  // Both outer hops carry the outer header line and neither carries the inner one.
  for (const std::string& request : sent) {
    EXPECT_NE(request.find("X-Outer: 1\r\n"), std::string::npos) << request;
    EXPECT_EQ(request.find("X-Inner"), std::string::npos) << request;
  }
}

TEST_F(HttpRequestTest, BodyAdmissionHoldsThenReleasesTheTransfer) {
  // 300 KiB of the repeating alphabet, so a piece admitted twice or out of order would show in the
  // compared body.
  std::string body(300 * 1024, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  LoopbackServer server;
  server.queue(http_reply("200 OK", body));

  std::vector<std::pair<std::size_t, bool>> asked;
  std::size_t held_size = 0;
  int refusals = 0;
  std::chrono::steady_clock::time_point held_since;
  // Held longer than the stall time-out and the deadline: the wait is ours, not the server's.
  HttpLimits limits = kQuickLimits;
  limits.stall_timeout = milliseconds(100);
  limits.deadline = milliseconds(300);
  // A new size resets the hold start and the refusal count. The size asked first is refused until
  // 400 ms have passed since it was seen; any later size is refused twice and admitted on its
  // third ask, when ++refusals reaches 3.
  const BodyAdmission admit = [&](std::size_t size) {
    const auto now = std::chrono::steady_clock::now();
    if (size != held_size) {
      held_size = size;
      held_since = now;
      refusals = 0;
    }
    // The first piece is the one whose size was asked first.
    const bool first_piece = asked.empty() || asked.front().first == size;
    const bool yes = first_piece ? now - held_since >= milliseconds(400) : ++refusals > 2;
    asked.emplace_back(size, yes);
    return yes;
  };
  const HttpResponse response = http_exchange(Text(server.url("/held")), {}, {.limits = limits, .admit_body = admit});

  ASSERT_EQ(response.error, HttpError::none) << response.message;
  EXPECT_EQ(response.body.str(), body);
  ASSERT_FALSE(asked.empty());
  // The first ask comes before the hold ends, so it is refused.
  EXPECT_FALSE(asked.front().second);
  // The last ask admits the whole body.
  EXPECT_EQ(asked.back(), std::make_pair(body.size(), true));
  for (std::size_t i = 1; i < asked.size(); ++i) {
    SCOPED_TRACE(i);
    // The same size until it is admitted, then only larger ones.
    if (asked[i - 1].second) {
      EXPECT_GT(asked[i].first, asked[i - 1].first);
    } else {
      EXPECT_EQ(asked[i].first, asked[i - 1].first);
    }
  }
}

TEST_F(HttpRequestTest, HeaderBlockOverLimitIsBlank) {
  // A 4999-byte block is kept; 5000 and 20000 bytes are reported blank.
  for (const std::size_t block_size : {4999u, 5000u, 20000u}) {
    SCOPED_TRACE(block_size);
    const std::string start = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nSet-Cookie: z=1\r\nX-Pad: ";
    // The padding is sized so the block, ending in its empty line, is exactly block_size bytes:
    // start, padding, then the four bytes of CRLF CRLF.
    const std::string block = start + std::string(block_size - start.size() - 4, 'p') + "\r\n\r\n";
    LoopbackServer server;
    server.queue(block + "body");
    Text headers;
    Text cookies;
    const Bytes reply =
        http_request(Text(server.url("/big")), {.cookies = Text(""), .cookies_out = &cookies, .headers_out = &headers});
    EXPECT_EQ(reply.str(), "body");
    const bool fits = block_size <= 4999;
    // An oversized block still delivers the body, but headers_out is the 5000 spaces and
    // cookies_out stays empty.
    EXPECT_EQ(headers.str(), fits ? block : kSpaces);
    EXPECT_EQ(cookies.str(), fits ? "z=1" : "");
  }
}

TEST_F(HttpRequestTest, BodyAtTheLimitIsKept) {
  const std::string fits(1000, 'a');
  // 0x3e8 is 1000: a body of exactly the limit is kept, whether announced or chunked.
  const std::string replies[] = {
      http_reply("200 OK", fits),
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3e8\r\n" + fits + "\r\n0\r\n\r\n",
  };
  HttpLimits limits = kQuickLimits;
  limits.max_body_bytes = 1000;
  for (const std::string& reply : replies) {
    LoopbackServer server;
    server.queue(reply);
    const HttpResponse response = http_exchange(Text(server.url("/size")), {}, {.limits = limits});
    EXPECT_EQ(response.error, HttpError::none) << response.message;
    EXPECT_EQ(response.body.str(), fits);
  }
}

// Hop by hop: each redirect is judged against the hop that received it.
TEST(RedirectRuleTest, EachHopIsJudgedAgainstTheOneBefore) {
  const Origin http_a{"http", "a.example", 80};
  const Origin https_a{"https", "a.example", 443};
  const Origin http_b{"http", "b.example", 80};
  const Origin https_b{"https", "b.example", 443};
  const Origin http_a_8080{"http", "a.example", 8080};
  struct Case {
    Origin from;
    Origin to;
    long status;
    RedirectStep step;
  };
  // In these cases 301, 302 and 303 are followed without the body across hosts and from http to
  // https, never from https to plain http. 307 and 308 are followed only to the same scheme, host
  // and port. Another scheme and an empty origin are refused; 200 and 304 are not redirects.
  const Case cases[] = {
      {http_a, http_b, 302, RedirectStep::follow_without_body},
      {http_a, https_b, 301, RedirectStep::follow_without_body},
      {https_a, https_b, 303, RedirectStep::follow_without_body},
      {https_b, http_a, 302, RedirectStep::refuse},  // an https hop never leads to plain http
      {https_a, http_a, 307, RedirectStep::refuse},
      {http_a, http_a, 307, RedirectStep::follow_as_sent},
      {https_a, https_a, 308, RedirectStep::follow_as_sent},
      {http_a, http_b, 307, RedirectStep::refuse},
      {http_a, http_a_8080, 308, RedirectStep::refuse},
      {http_a, https_a, 307, RedirectStep::refuse},
      {http_a, Origin{"ftp", "a.example", 21}, 302, RedirectStep::refuse},
      {http_a, Origin{}, 302, RedirectStep::refuse},  // a Location that cannot be read
      {http_a, http_b, 200, RedirectStep::not_a_redirect},
      {http_a, http_b, 304, RedirectStep::not_a_redirect},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from.scheme + "://" + c.from.host + " -" + std::to_string(c.status) + "-> " + c.to.scheme + "://" +
                 c.to.host + ":" + std::to_string(c.to.port));
    const RedirectVerdict verdict = redirect_verdict(c.from, c.to, c.status);
    EXPECT_EQ(verdict.step, c.step);
    // A reason is given exactly when the step is refuse.
    EXPECT_EQ(verdict.reason.empty(), c.step != RedirectStep::refuse);
  }
  EXPECT_EQ(origin_of("HTTP://A.Example:8080/x?y"), http_a_8080);
  EXPECT_EQ(origin_of("https://b.example/"), https_b);
  // A text that is no URL gives an empty scheme.
  EXPECT_EQ(origin_of("not a url").scheme, "");
}

TEST_F(HttpRequestTest, ProxyEnvironmentIsIgnored) {
  const char* names[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
  std::vector<std::optional<std::string>> saved;
  // Each value is saved before being replaced by a proxy on port 1, through which the request
  // would fail.
  for (const char* name : names) {
    const char* value = std::getenv(name);
    saved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
    ::setenv(name, "http://127.0.0.1:1", 1);
  }
  LoopbackServer server;
  const Bytes reply = http_request(Text(server.url("/direct")));
  // Restored right after the call, before any check, so later tests see the environment as it was.
  for (std::size_t i = 0; i < std::size(names); ++i) {
    if (saved[i]) {
      ::setenv(names[i], saved[i]->c_str(), 1);
    } else {
      ::unsetenv(names[i]);
    }
  }
  EXPECT_EQ(reply.str(), "ok");
  EXPECT_EQ(only_request(server).request_line, "GET /direct HTTP/1.1");
}

TEST_F(HttpRequestTest, ProxyAddressCarriesTheRequest) {
  struct Case {
    std::string url;
    std::string request_line;
    std::string host_line;
    std::string result;
  };
  // Through a proxy an http URL, with or without a scheme, goes out in absolute form; an https URL
  // opens a tunnel with CONNECT to port 443, which this proxy refuses with 403, leaving an empty
  // result.
  const Case cases[] = {
      {"http://kestrin.invalid/p?q=1", "GET http://kestrin.invalid/p?q=1 HTTP/1.1", "Host: kestrin.invalid", "ok"},
      {"kestrin.invalid:8080/p", "GET http://kestrin.invalid:8080/p HTTP/1.1", "Host: kestrin.invalid:8080", "ok"},
      {"https://kestrin.invalid/p", "CONNECT kestrin.invalid:443 HTTP/1.1", "Host: kestrin.invalid:443", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // A new proxy for each case, so only_request sees just that case's request.
    LoopbackServer proxy([](const std::string& raw) {
      if (raw.rfind("CONNECT ", 0) == 0) return ScriptedReply{http_reply("403 Forbidden", "")};
      return ScriptedReply{http_reply("200 OK", "ok")};
    });
    const Bytes reply = http_request(Text(c.url), {.proxy_address = Text("127.0.0.1:" + std::to_string(proxy.port()))});
    EXPECT_EQ(reply.str(), c.result);
    const ParsedRequest request = only_request(proxy);
    EXPECT_EQ(request.request_line, c.request_line);
    EXPECT_EQ(lines_named(request, "Host"), std::vector<std::string>{c.host_line});
    // After a refused CONNECT there are no caller lines to check.
    if (c.result.empty()) continue;
    EXPECT_EQ(caller_lines(request), default_lines(c.url));  // no Proxy-Connection line either
  }
}

// The calls of one thread share its easy handles: each request carries its own options and
// nothing of the call before (verb, body, header lines, agent, a transfer cut off).
TEST_F(HttpRequestTest, EachCallCarriesNothingOfTheOneBefore) {
  // /cut announces 50 bytes, sends 5 and closes, leaving the next call on a handle whose transfer
  // was cut off.
  LoopbackServer server([](const std::string& raw) {
    if (raw.rfind("GET /cut ", 0) == 0) {
      return ScriptedReply{"HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nshort", ScriptedReply::Then::close};
    }
    return ScriptedReply{http_reply("200 OK", "ok")};
  });
  struct Step {
    HttpOptions options;
    std::string path;
    std::string request_line;
    std::string agent_line;
    std::vector<std::string> own_lines;  // the caller's lines beyond the defaults
    std::string body;
  };
  const std::string ua = "User-Agent: " + kDefaultAgent;
  // Each step changes what the one before set: a custom agent then the default, a POST body then a
  // GET with none, HEAD with a text body then without, and a cut transfer followed by a plain GET.
  const Step steps[] = {
      {{.method = kHttpPost, .text_body = "a=1", .cookies = Text(""), .header_text = "X-One: 1\r\nUser-Agent: mine"},
       "/p", "POST /p HTTP/1.1", "User-Agent: mine", {"X-One: 1"}, "a=1"},
      {{.cookies = Text("")}, "/g", "GET /g HTTP/1.1", ua, {}, ""},
      {{.method = kHttpHead, .text_body = "h"}, "/h", "HEAD /h HTTP/1.1", ua, {}, "h"},
      {{.method = kHttpHead}, "/h2", "HEAD /h2 HTTP/1.1", ua, {}, ""},
      {{.method = kHttpPost, .text_body = "c"}, "/p2", "POST /p2 HTTP/1.1", ua, {}, "c"},
      {{.header_text = "X-Two: 2"}, "/cut", "GET /cut HTTP/1.1", ua, {"X-Two: 2"}, ""},
      {{}, "/g2", "GET /g2 HTTP/1.1", ua, {}, ""},
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    const Step& s = steps[i];
    SCOPED_TRACE(std::to_string(i) + " " + s.request_line);
    const std::string url = server.url(s.path);
    // Only what was sent is checked, so the result is dropped.
    static_cast<void>(http_exchange(Text(url), s.options, {.limits = kQuickLimits, .stop = {}, .admit_body = {}}));
    ASSERT_TRUE(server.wait_for_requests(i + 1, milliseconds(2000)));
    const ParsedRequest request = parse_request(server.requests()[i]);
    EXPECT_EQ(request.request_line, s.request_line);
    EXPECT_EQ(lines_named(request, "User-Agent"), std::vector<std::string>{s.agent_line});
    std::vector<std::string> expected = s.own_lines;
    for (const std::string& line : default_lines(url)) expected.push_back(line);
    EXPECT_EQ(caller_lines(request), expected);
    EXPECT_EQ(lines_named(request, "Content-Length"),
              s.body.empty() ? std::vector<std::string>{} : std::vector<std::string>{"Content-Length: " + std::to_string(s.body.size())});
    EXPECT_EQ(request.body, s.body);
    // No step sends a Cookie line.
    EXPECT_TRUE(lines_named(request, "Cookie").empty());
  }
}

TEST_F(HttpRequestTest, ConnectionIsReusedBetweenCalls) {
  LoopbackServer server;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(http_request(Text(server.url("/again")), {.method = kHttpPost, .text_body = "n"}).str(), "ok");
  }
  ASSERT_EQ(server.requests().size(), 3u);
  for (const std::string& raw : server.requests()) {
    const ParsedRequest request = parse_request(raw);
    EXPECT_EQ(request.request_line, "POST /again HTTP/1.1");
    EXPECT_EQ(request.body, "n");
  }
  // All three calls to the same origin went over one connection.
  EXPECT_EQ(server.connections(), 1);
}

}  // namespace
}  // namespace kestrin
