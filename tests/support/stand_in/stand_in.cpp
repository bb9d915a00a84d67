#include "support/stand_in/stand_in.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "support/socket.h"
#include "support/stand_in/wire.h"

namespace kestrin::test_support {

namespace {

// Milliseconds that exchange_once may spend on one control request.
constexpr int kExchangeTimeoutMs = 30'000;

// Casting through unsigned char keeps bytes of 0x80 and above from reaching tolower as negative
// values; only ASCII letters change.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Every knob is written, not only the changed ones, so /_control ends up replacing all of them.
// Values go out unescaped, so fault, redirect_to and the replace texts must not hold '&'. Example:
// fault_at {3, 7} gives "fault_at=3,7", and an empty list gives "fault_at=".
std::string settings_form(const StandInSettings& k) {
  std::string at;
  for (std::size_t i = 0; i < k.fault_at.size(); ++i) at += (i ? "," : "") + std::to_string(k.fault_at[i]);
  char share[32];
  // %.17g prints enough digits for the double to read back unchanged, e.g. 0.1 becomes
  // "0.10000000000000001".
  std::snprintf(share, sizeof share, "%.17g", k.fault_share);
  return "delay_ms=" + std::to_string(k.delay_ms) + "&fault=" + k.fault + "&fault_at=" + at +
         "&fault_every=" + std::to_string(k.fault_every) + "&fault_next=" + std::to_string(k.fault_next) +
         "&fault_share=" + share + "&fault_seed=" + std::to_string(k.fault_seed) +
         "&huge_bytes=" + std::to_string(k.huge_bytes) + "&drip_ms=" + std::to_string(k.drip_ms) +
         "&redirect_to=" + k.redirect_to + "&reply_bytes=" + std::to_string(k.reply_bytes) +
         "&replace_from=" + k.replace_from + "&replace_to=" + k.replace_to;
}

// A Base64 decode failure yields an empty string, so a bad field reads the same as an empty one.
std::string from_b64(const wire::JsonValue& v, std::string_view name) {
  return wire::base64_decode(v.text(name)).value_or(std::string());
}

}  // namespace

// Example: marks 2 gives "原创度 97% 第2次".
std::string primary_check_utf8(int marks) { return "原创度 97% 第" + std::to_string(marks) + "次"; }

// Skips the request line by starting after the first CRLF, then splits each header line at its
// first colon. The first line whose name matches wins. A last line without CRLF is still read
// whole, because end is npos, and the loop then stops.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  const std::string wanted = lower(name);
  std::size_t pos = head.find("\r\n");
  while (pos != std::string::npos && pos + 2 < head.size()) {
    const std::size_t start = pos + 2;
    const std::size_t end = head.find("\r\n", start);
    const std::string_view line = std::string_view(head).substr(start, end - start);
    pos = end;
    const auto colon = line.find(':');
    // Lines without a colon are passed over.
    if (colon == std::string_view::npos || lower(line.substr(0, colon)) != wanted) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    return std::string(value);
  }
  return std::nullopt;
}

StandIn::~StandIn() { stop(); }

std::string StandIn::host() const { return "127.0.0.1:" + std::to_string(port_); }

std::string StandIn::service_url() const { return "http://" + host() + "/api.php"; }

Config StandIn::config() const {
  Config config;
  config.endpoints.primary_host = Text(host());
  config.endpoints.batch_host = Text(host());
  config.limits.connect_timeout = std::chrono::seconds(10);
  config.limits.stall_timeout = std::chrono::seconds(20);
  config.limits.deadline = std::chrono::seconds(60);
  return config;
}

std::optional<std::string> StandIn::raw_exchange(std::string_view method, std::string_view target,
                                                  std::string_view body, std::string_view extra_headers) {
  if (!ok()) return std::nullopt;
  const std::string request = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: " + host() +
                              "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
                              std::string(extra_headers) + "\r\n" + std::string(body);
  return testing::net::exchange_once(port_, request, kExchangeTimeoutMs);
}

std::optional<std::pair<int, std::string>> StandIn::exchange(std::string_view method, std::string_view target,
                                                             std::string_view body,
                                                             std::string_view extra_headers) {
  const auto reply = raw_exchange(method, target, body, extra_headers);
  if (!reply) return std::nullopt;
  // Only "HTTP/1.1 " replies with a complete head are accepted.
  const auto head_end = reply->find("\r\n\r\n");
  if (!reply->starts_with("HTTP/1.1 ") || head_end == std::string::npos) return std::nullopt;
  // atoi at offset 9 reads the status digits and stops at the space: "HTTP/1.1 200 OK" gives 200.
  // The body is everything after the first blank line, with no chunked decoding.
  return std::make_pair(std::atoi(reply->c_str() + 9), reply->substr(head_end + 4));
}

// Anything but status 200, or no answer, counts as refused.
bool StandIn::configure(const StandInSettings& settings) {
  const auto r = exchange("POST", "/_control", settings_form(settings));
  return r && r->first == 200;
}

bool StandIn::reset() {
  const auto r = exchange("POST", "/_reset");
  return r && r->first == 200;
}

std::optional<StandInStats> StandIn::stats() {
  const auto r = exchange("GET", "/_stats");
  if (!r || r->first != 200) return std::nullopt;
  const auto v = wire::json_read(r->second);
  if (!v) return std::nullopt;
  StandInStats s;
  s.service_requests = v->integer("service_requests");
  s.primary_requests = v->integer("primary_requests");
  s.batch_requests = v->integer("batch_requests");
  s.rejected = v->integer("rejected");
  s.cookie_returned = v->integer("cookie_returned");
  s.faults = v->integer("faults");
  s.in_flight = v->integer("in_flight");
  s.max_in_flight = v->integer("max_in_flight");
  s.max_connections_open = v->integer("max_connections_open");
  s.connections_total = v->integer("connections_total");
  s.records = v->integer("records");
  s.cookie = v->text("cookie");
  return s;
}

// A failed exchange or unreadable JSON gives an empty vector, the same as having no records. Byte
// fields arrive Base64-encoded under *_b64 names and are decoded here.
std::vector<RecordedRequest> StandIn::requests(long long from_seq) {
  std::vector<RecordedRequest> out;
  const auto r = exchange("GET", "/_requests?from=" + std::to_string(from_seq));
  if (!r || r->first != 200) return out;
  const auto v = wire::json_read(r->second);
  if (!v) return out;
  for (const wire::JsonValue& item : v->items) {
    RecordedRequest rec;
    rec.seq = item.integer("seq");
    rec.service = item.text("service");
    rec.method = item.text("method");
    rec.target = from_b64(item, "target_b64");
    rec.head = from_b64(item, "head_b64");
    rec.body = from_b64(item, "body_b64");
    rec.cookie = from_b64(item, "cookie_b64");
    rec.cookie_returned = item.flag("cookie_returned");
    rec.fault = item.text("fault");
    rec.outcome = item.text("outcome");
    rec.payload = from_b64(item, "payload_b64");
    rec.signature = from_b64(item, "signature_b64");
    rec.text = from_b64(item, "text_b64");
    rec.num = from_b64(item, "num_b64");
    rec.file_name = from_b64(item, "file_name_b64");
    rec.content = from_b64(item, "content_b64");
    rec.reply_str = from_b64(item, "reply_str_b64");
    out.push_back(std::move(rec));
  }
  return out;
}

// A function-local static, built once on the first call; its destructor runs at exit and stops the
// child.
StandIn& shared_stand_in() {
  static StandIn instance;
  return instance;
}

}  // namespace kestrin::test_support
