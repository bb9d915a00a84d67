// The proxy choice: the address check, the system's proxy from the environment and from the
// Windows settings, the no-proxy list, and exchanges through the loopback proxies.
#include "http/proxy.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "http/hop.h"
#include "support/loopback_proxy.h"
#include "support/loopback_server.h"

namespace kestrin {
namespace {

using testing::LoopbackProxy;
using testing::LoopbackServer;
using testing::ScriptedReply;
using testing::http_reply;
using testing::parse_request;

constexpr HttpLimits kQuick{std::chrono::seconds(5), std::chrono::seconds(5), std::chrono::seconds(10), 1 << 20};

ProxyEnvironment environment(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const char* name) -> std::optional<std::string> {
    const auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

TEST(ProxyAddress, GoodAddressesAreTakenApart) {
  struct Case {
    std::string text;
    std::string scheme, user, password, host;
    int port;
  };
  const Case cases[] = {
      {"http://proxy.example:8080", "http", "", "", "proxy.example", 8080},
      {"  HTTPS://u:p@10.0.0.1:443/ ", "https", "u", "p", "10.0.0.1", 443},
      {"socks5://user@h:1", "socks5", "user", "", "h", 1},
      {"socks5h://[::1]:1080", "socks5h", "", "", "[::1]", 1080},
      {"http://a:b:c@h:65535", "http", "a", "b:c", "h", 65535},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ProxyAddressCheck check = parse_proxy_address(c.text);
    ASSERT_TRUE(check.ok()) << check.problem.english;
    EXPECT_EQ(check.address.scheme, c.scheme);
    EXPECT_EQ(check.address.user, c.user);
    EXPECT_EQ(check.address.password, c.password);
    EXPECT_EQ(check.address.host, c.host);
    EXPECT_EQ(check.address.port, c.port);
  }
}

TEST(ProxyAddress, EachFaultIsNamedInBothLanguages) {
  struct Case {
    std::string text;
    std::string chinese;  // a part of the Chinese problem
    std::string english;  // a part of the English one
  };
  const Case cases[] = {
      {"", "为空", "empty"},
      {"proxy.example:8080", "缺少协议", "no scheme"},
      {"ftp://h:21", "不支持的代理协议“ftp”", "unsupported proxy scheme \"ftp\""},
      {"socks4://h:1080", "不支持", "socks4"},
      {"http://h", "缺少端口", "no port"},
      {"http://h:", "端口“”无效", "port \"\""},
      {"http://h:0", "端口“0”无效", "port \"0\""},
      {"http://h:65536", "端口“65536”无效", "65536"},
      {"http://h:80a", "无效", "80a"},
      {"http://h:80/path", "端口之后", "path"},
      {"http://:80", "缺少主机名", "no host"},
      {"http://pro xy:80", "空格", "blank"},
      {"http://h%41:80", "主机名“h%41”无效", "h%41"},
      {"http://@h:80", "用户名为空", "user name"},
      {"http://[::1:80", "]", "]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ProxyAddressCheck check = parse_proxy_address(c.text);
    EXPECT_FALSE(check.ok());
    EXPECT_NE(check.problem.chinese.find(c.chinese), std::string::npos) << check.problem.chinese;
    EXPECT_NE(check.problem.english.find(c.english), std::string::npos) << check.problem.english;
  }
}

TEST(ProxyAddress, NoProxyList) {
  EXPECT_TRUE(no_proxy_problem("").empty());
  EXPECT_TRUE(no_proxy_problem("localhost, .corp.example,10.0.0.0/8,[::1]").empty());
  EXPECT_TRUE(no_proxy_problem("*").empty());
  EXPECT_NE(no_proxy_problem("a.example,*.b.example").english.find("*.b.example"), std::string::npos);
  EXPECT_NE(no_proxy_problem("a;b").chinese.find("a;b"), std::string::npos);
}

TEST(ProxyBypass, HostsMatchTheListAsCurlMatchesThem) {
  struct Case {
    std::string list, host;
    bool bypassed;
  };
  const Case cases[] = {
      {"", "example.com", false},
      {"*", "anything.example", true},
      {"example.com", "example.com", true},
      {"example.com", "API.Example.com", true},
      {".example.com", "api.example.com", true},
      {"example.com", "badexample.com", false},
      {"a.example, example.com", "x.example.com", true},
      {"10.0.0.0/8", "10.2.3.4", true},
      {"10.0.0.0/8", "11.2.3.4", false},
      {"192.168.1.0/24", "192.168.2.1", false},
      {"10.0.0.0/8", "ten.example", false},
      {"127.0.0.1", "127.0.0.1", true},
      {"[::1]", "[::1]", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list + " / " + c.host);
    EXPECT_EQ(curl::bypasses_proxy(c.list, c.host), c.bypassed);
  }
}

TEST(SystemProxy, EnvironmentIsReadAsCurlReadsIt) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> env;
    std::string http, https, no_proxy;
    bool problem;
  };
  const Case cases[] = {
      {"nothing set", {}, "", "", "", false},
      {"http_proxy lower case only", {{"HTTP_PROXY", "http://h:1"}}, "", "", "", false},
      {"http_proxy", {{"http_proxy", "http://h:1"}}, "http://h:1", "", "", false},
      {"HTTPS_PROXY upper case", {{"HTTPS_PROXY", "http://s:2"}}, "", "http://s:2", "", false},
      {"https_proxy before HTTPS_PROXY", {{"https_proxy", "http://a:1"}, {"HTTPS_PROXY", "http://b:2"}}, "",
       "http://a:1", "", false},
      {"all_proxy for both", {{"all_proxy", "socks5h://s:1080"}}, "socks5h://s:1080", "socks5h://s:1080", "", false},
      {"own before all_proxy", {{"ALL_PROXY", "http://all:1"}, {"http_proxy", "http://own:2"}}, "http://own:2",
       "http://all:1", "", false},
      {"empty counts as unset", {{"http_proxy", " "}, {"all_proxy", "http://all:1"}}, "http://all:1", "http://all:1", "",
       false},
      {"no scheme is http", {{"http_proxy", "h:3128"}}, "http://h:3128", "", "", false},
      {"no port is curl's default", {{"http_proxy", "http://h"}}, "http://h", "", "", false},
      {"no_proxy", {{"http_proxy", "http://h:1"}, {"no_proxy", "localhost,.corp"}}, "http://h:1", "", "localhost,.corp",
       false},
      {"NO_PROXY", {{"NO_PROXY", "*"}}, "", "", "*", false},
      {"malformed is direct, named", {{"http_proxy", "ftp://h:1"}, {"https_proxy", "http://s:2"}}, "", "http://s:2", "",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SystemProxy system = system_proxy_from_environment(environment(c.env));
    EXPECT_EQ(system.http, c.http);
    EXPECT_EQ(system.https, c.https);
    EXPECT_EQ(system.no_proxy, c.no_proxy);
    EXPECT_EQ(!system.problem.empty(), c.problem);
    if (c.problem) {
      EXPECT_NE(system.problem.english.find("http_proxy"), std::string::npos) << system.problem.english;
    }
  }
}

TEST(SystemProxy, WindowsSettings) {
  struct Case {
    std::string proxy, bypass, script;
    std::string http, https, no_proxy;
  };
  const Case cases[] = {
      {"", "", "", "", "", ""},
      {"proxy.corp:8080", "", "", "http://proxy.corp:8080", "http://proxy.corp:8080", ""},
      {"http=a:1;https=b:2", "", "", "http://a:1", "http://b:2", ""},
      {"http=a:1 ftp=f:21", "", "", "http://a:1", "", ""},
      {"socks=s:1080", "", "", "socks4://s:1080", "socks4://s:1080", ""},
      {"https=https://b:2", "", "", "", "https://b:2", ""},
      {"p:1", "<local>;*.corp.example; intranet 10.*;192.168.1.*;a*b", "", "http://p:1", "http://p:1",
       "localhost,127.0.0.1,::1,.corp.example,intranet,10.0.0.0/8,192.168.1.0/24"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.proxy + " / " + c.bypass);
    const SystemProxy system = system_proxy_from_windows_settings(c.proxy, c.bypass, c.script);
    EXPECT_EQ(system.http, c.http);
    EXPECT_EQ(system.https, c.https);
    EXPECT_EQ(system.no_proxy, c.no_proxy);
    EXPECT_TRUE(system.problem.empty());
  }
  // An automatic configuration script is reported, not followed.
  const SystemProxy scripted = system_proxy_from_windows_settings("p:1", "", "http://wpad/wpad.dat");
  EXPECT_TRUE(proxy_route({}, scripted).direct());
  EXPECT_EQ(scripted.problem.chinese, "不支持自动配置脚本，请手动填写代理");
}

TEST(ProxyRouteOfChoice, EachModeGivesItsRoute) {
  const SystemProxy system{"http://sys:1", "http://sys:2", "localhost", {}};
  EXPECT_EQ(proxy_route({ProxyMode::system, "http://ignored:1", "x"}, system),
            (ProxyRoute{"http://sys:1", "http://sys:2", "localhost"}));
  EXPECT_TRUE(proxy_route({ProxyMode::none, "http://ignored:1", ""}, system).direct());
  EXPECT_EQ(proxy_route({ProxyMode::manual, " socks5://m:1080 ", " a.example "}, system),
            (ProxyRoute{"socks5://m:1080", "socks5://m:1080", "a.example"}));
  EXPECT_TRUE(proxy_route({ProxyMode::manual, "m:1080", ""}, system).direct());  // malformed: direct
}

// ---- exchanges through the loopback proxies ---------------------------------------------------

HttpResponse get(const std::string& url, const ProxyRoute& route) {
  return http_exchange(Text(url), {}, {.limits = kQuick, .stop = {}, .admit_body = {}, .keep_post = false, .proxy = route});
}

ProxyRoute through(const std::string& address, std::string no_proxy = "") { return {address, address, std::move(no_proxy)}; }

TEST(ProxyExchange, PlainRequestGoesThroughEachKindOfProxy) {
  LoopbackServer server;
  const std::string port = std::to_string(server.port());
  LoopbackProxy http(LoopbackProxy::Kind::http);
  LoopbackProxy http_auth(LoopbackProxy::Kind::http, LoopbackProxy::Credentials{"ann", "s3cret"});
  LoopbackProxy socks(LoopbackProxy::Kind::socks5);
  LoopbackProxy socks_auth(LoopbackProxy::Kind::socks5, LoopbackProxy::Credentials{"ann", "s3cret"});
  const std::string socks_port = std::to_string(socks.port());
  struct Case {
    LoopbackProxy* proxy;
    std::string address;
    std::string url;
    std::string proxy_saw;
    std::string server_saw;
  };
  const Case cases[] = {
      {&http, http.address(), "http://127.0.0.1:" + port + "/a?b=1", "GET http://127.0.0.1:" + port + "/a?b=1 HTTP/1.1",
       "GET /a?b=1 HTTP/1.1"},
      {&http_auth, "http://ann:s3cret@127.0.0.1:" + std::to_string(http_auth.port()), "http://kestrin.invalid:" + port + "/p",
       "GET http://kestrin.invalid:" + port + "/p HTTP/1.1", "GET /p HTTP/1.1"},
      {&socks, "socks5://127.0.0.1:" + socks_port, "http://127.0.0.1:" + port + "/s", "SOCKS5 127.0.0.1:" + port,
       "GET /s HTTP/1.1"},
      // socks5h: the proxy resolves the name, so a name only the proxy knows is reached
      {&socks, "socks5h://127.0.0.1:" + socks_port, "http://kestrin.invalid:" + port + "/h",
       "SOCKS5 kestrin.invalid:" + port, "GET /h HTTP/1.1"},
      {&socks_auth, "socks5://ann:s3cret@127.0.0.1:" + std::to_string(socks_auth.port()), "http://127.0.0.1:" + port + "/u",
       "SOCKS5 127.0.0.1:" + port, "GET /u HTTP/1.1"},
  };
  std::size_t served = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address + " " + c.url);
    const std::size_t before = c.proxy->requests().size();
    const HttpResponse response = get(c.url, through(c.address));
    ASSERT_TRUE(response.ok()) << response.message;
    EXPECT_EQ(response.body.str(), "ok");
    const std::vector<std::string> seen = c.proxy->requests();
    ASSERT_GT(seen.size(), before);
    EXPECT_EQ(seen.back(), c.proxy_saw);
    ASSERT_TRUE(server.wait_for_requests(++served, std::chrono::seconds(5)));
    EXPECT_EQ(parse_request(server.requests().back()).request_line, c.server_saw);
  }
}

TEST(ProxyExchange, RefusedCredentialsFailTheExchange) {
  LoopbackServer server;
  LoopbackProxy http(LoopbackProxy::Kind::http, LoopbackProxy::Credentials{"ann", "s3cret"});
  LoopbackProxy socks(LoopbackProxy::Kind::socks5, LoopbackProxy::Credentials{"ann", "s3cret"});
  const std::string url = server.url("/x");
  // An http proxy's 407 is its reply; a SOCKS5 refusal fails the connection.
  EXPECT_EQ(get(url, through("http://ann:wrong@127.0.0.1:" + std::to_string(http.port()))).status, 407);
  EXPECT_FALSE(get(url, through("socks5://ann:wrong@127.0.0.1:" + std::to_string(socks.port()))).ok());
  EXPECT_FALSE(get(url, through("socks5://127.0.0.1:" + std::to_string(socks.port()))).ok());
  EXPECT_EQ(server.requests().size(), 0u);
}

// No TLS server runs in the tests: an https URL through the CONNECT proxy reaches a plain
// loopback server, which gets the client's TLS handshake through the tunnel.
TEST(ProxyExchange, HttpsGoesThroughTheConnectTunnel) {
  LoopbackServer server;
  LoopbackProxy proxy(LoopbackProxy::Kind::http);
  const std::string port = std::to_string(server.port());
  const HttpResponse response = get("https://kestrin.invalid:" + port + "/t", through(proxy.address()));
  EXPECT_FALSE(response.ok());
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0], "CONNECT kestrin.invalid:" + port + " HTTP/1.1");
  ASSERT_TRUE(server.wait_for_requests(1, std::chrono::seconds(5)));
  const std::string first = server.requests()[0];
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first[0], '\x16');  // a TLS handshake record
}

TEST(ProxyExchange, RouteDecidesWhatGoesThroughTheProxy) {
  LoopbackServer server;
  LoopbackProxy proxy(LoopbackProxy::Kind::http);
  struct Case {
    std::string name;
    ProxyRoute route;
    bool proxied;
  };
  const Case cases[] = {
      {"direct", {}, false},
      {"http proxy only for https", {"", proxy.address(), ""}, false},
      {"no_proxy names the host", through(proxy.address(), "localhost,127.0.0.1"), false},
      {"no_proxy star", through(proxy.address(), "*"), false},
      {"no_proxy names another host", through(proxy.address(), "example.com"), true},
      {"CIDR", through(proxy.address(), "127.0.0.0/8"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = proxy.requests().size();
    const HttpResponse response = get(server.url("/r"), c.route);
    ASSERT_TRUE(response.ok()) << response.message;
    ASSERT_EQ(proxy.requests().size(), before + (c.proxied ? 1 : 0));
    if (c.proxied) {
      EXPECT_EQ(proxy.requests().back(), "GET " + server.url("/r") + " HTTP/1.1");
    }
    EXPECT_EQ(parse_request(server.requests().back()).request_line, "GET /r HTTP/1.1");
  }
}

TEST(ProxyProbeOfRoute, SaysWhatHappened) {
  LoopbackServer server([](const std::string&) { return ScriptedReply{http_reply("302 Found", "", {"Location: /elsewhere"})}; });
  LoopbackProxy proxy(LoopbackProxy::Kind::socks5);
  const ProxyProbe reached = probe_through_proxy(Text(server.url("/")), through(proxy.address()), kQuick);
  EXPECT_TRUE(reached.reached());
  EXPECT_EQ(reached.status, 302);
  EXPECT_TRUE(reached.message.empty());

  int dead_port = 0;
  { const testing::net::Socket closed = testing::net::listen_loopback(0, 1, dead_port); }
  const ProxyProbe refused =
      probe_through_proxy(Text(server.url("/")), through("http://127.0.0.1:" + std::to_string(dead_port)), kQuick);
  EXPECT_FALSE(refused.reached());
  EXPECT_EQ(refused.error, HttpError::refused);
  EXPECT_FALSE(refused.message.empty());
}

}  // namespace
}  // namespace kestrin
