#include "support/stand_in/control.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/stand_in/wire.h"

namespace kestrin::test_support::stand_in {

namespace wire = kestrin::test_support::wire;

namespace {

// The JSON is built by hand; fault_at {2, 5} becomes "[2,5]", with commas only between items.
std::string settings_json(const Settings& k) {
  std::string at = "[";
  for (std::size_t i = 0; i < k.fault_at.size(); ++i) at += (i ? "," : "") + std::to_string(k.fault_at[i]);
  at += "]";
  char share[32];
  // %.17g prints enough significant digits for the double to read back as exactly the same value.
  std::snprintf(share, sizeof share, "%.17g", k.fault_share);
  return "{\"delay_ms\":" + std::to_string(k.delay_ms) + ",\"fault\":\"" + std::string(fault_name(k.fault)) +
         "\",\"fault_at\":" + at + ",\"fault_every\":" + std::to_string(k.fault_every) +
         ",\"fault_next\":" + std::to_string(k.fault_next) + ",\"fault_share\":" + share +
         ",\"fault_seed\":" + std::to_string(k.fault_seed) + ",\"huge_bytes\":" + std::to_string(k.huge_bytes) +
         ",\"drip_ms\":" + std::to_string(k.drip_ms) + ",\"redirect_to\":" + wire::json_quote(k.redirect_to) +
         ",\"reply_bytes\":" + std::to_string(k.reply_bytes) +
         ",\"replace_from\":" + wire::json_quote(k.replace_from) + ",\"replace_to\":" + wire::json_quote(k.replace_to) + "}";
}

template <typename T>
bool parse_number(std::string_view s, T& out) {
  // from_chars takes no leading spaces or sign '+', and the end check requires the whole text to
  // be used, so "" and "12x" both fail.
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

// Applies "key=value&key=value" to the settings; the error names the first bad pair.
std::string apply_settings(std::string_view form, Settings& k, long long& fault_next_left, std::uint64_t& rng) {
  std::size_t start = 0;
  // The test is `<=` so the last pair is read too; empty pairs, as in "", "a=1&" or "&&", are
  // skipped.
  while (start <= form.size()) {
    auto amp = form.find('&', start);
    if (amp == std::string_view::npos) amp = form.size();
    const std::string_view pair = form.substr(start, amp - start);
    // start moves on before the empty-pair continue, so the loop always makes progress.
    start = amp + 1;
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    const std::string_view key = pair.substr(0, eq);
    // A pair without '=' gets an empty value: every number key then fails, and a string key is set
    // to "".
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    bool ok = true;
    if (key == "delay_ms") {
      ok = parse_number(value, k.delay_ms) && k.delay_ms >= 0;
    } else if (key == "fault") {
      const auto f = fault_from(value);
      ok = f.has_value();
      if (ok) k.fault = *f;
    } else if (key == "fault_at") {
      // The list is replaced, not extended. An empty value clears it, and an empty item, as in
      // "3,,4", fails the pair.
      k.fault_at.clear();
      std::size_t p = 0;
      while (ok && p < value.size()) {
        auto comma = value.find(',', p);
        if (comma == std::string_view::npos) comma = value.size();
        long long n = 0;
        ok = parse_number(value.substr(p, comma - p), n);
        k.fault_at.push_back(n);
        p = comma + 1;
      }
    } else if (key == "fault_every") {
      ok = parse_number(value, k.fault_every);
    } else if (key == "fault_next") {
      ok = parse_number(value, k.fault_next);
      // The countdown restarts from the new value whenever fault_next is given.
      fault_next_left = k.fault_next;
    } else if (key == "fault_share") {
      const std::string v(value);
      char* end = nullptr;
      k.fault_share = std::strtod(v.c_str(), &end);
      // strtod must use the whole text, and the value must lie in [0, 1]; NaN fails both
      // comparisons and so is refused.
      ok = !v.empty() && end == v.c_str() + v.size() && k.fault_share >= 0 && k.fault_share <= 1;
    } else if (key == "fault_seed") {
      ok = parse_number(value, k.fault_seed);
      // Setting a seed restarts rng from that seed.
      rng = k.fault_seed;
    } else if (key == "huge_bytes") {
      // The cap is 1 << 30, i.e. 1 GiB.
      ok = parse_number(value, k.huge_bytes) && k.huge_bytes <= (std::size_t{1} << 30);
    } else if (key == "drip_ms") {
      ok = parse_number(value, k.drip_ms) && k.drip_ms >= 0;
    } else if (key == "redirect_to") {
      k.redirect_to = std::string(value);
      ok = value.find_first_of("\r\n") == std::string_view::npos;
    } else if (key == "replace_from") {
      k.replace_from = std::string(value);
    } else if (key == "replace_to") {
      k.replace_to = std::string(value);
    } else if (key == "reply_bytes") {
      ok = parse_number(value, k.reply_bytes) && k.reply_bytes <= (std::size_t{1} << 30);
    } else {
      // An unknown key fails the whole form, not just that pair.
      ok = false;
    }
    if (!ok) return "bad setting: " + std::string(pair);
  }
  return {};
}

// Counters, records, generation and settings are read under s.mu; the connection figures come from
// the server's own accessors.
std::string stats_json(State& s, const testing::HttpServer& server) {
  std::lock_guard lock(s.mu);
  const Counters& c = s.counters;
  return "{\"service_requests\":" + std::to_string(c.service_requests) +
         ",\"primary_requests\":" + std::to_string(c.primary) + ",\"batch_requests\":" + std::to_string(c.batch) +
         ",\"rejected\":" + std::to_string(c.rejected) + ",\"cookie_returned\":" + std::to_string(c.cookie_returned) +
         ",\"faults\":" + std::to_string(c.faults) + ",\"in_flight\":" + std::to_string(c.in_flight) +
         ",\"max_in_flight\":" + std::to_string(c.max_in_flight) +
         ",\"connections_open\":" + std::to_string(server.connections_open()) +
         ",\"max_connections_open\":" + std::to_string(server.max_connections_open()) +
         ",\"connections_total\":" + std::to_string(server.connections_total()) +
         ",\"records\":" + std::to_string(s.records.size()) +
         ",\"dropped_records\":" + std::to_string(c.dropped_records) +
         ",\"cookie\":" + wire::json_quote(std::string(kCookieName) + "=" + cookie_token(s.generation)) +
         ",\"settings\":" + settings_json(s.settings) + "}";
}

std::string record_json(const Record& r) {
  // Fields that can hold any bytes are base64-encoded before quoting, so they fit in JSON strings.
  auto b64 = [](const std::string& s) { return wire::json_quote(wire::base64_encode(s)); };
  return "{\"seq\":" + std::to_string(r.seq) + ",\"service\":" + wire::json_quote(r.service) +
         ",\"method\":" + wire::json_quote(r.method) + ",\"target_b64\":" + b64(r.target) +
         ",\"head_b64\":" + b64(r.head) + ",\"body_b64\":" + b64(r.body) + ",\"cookie_b64\":" + b64(r.cookie) +
         ",\"cookie_returned\":" + (r.cookie_returned ? "true" : "false") + ",\"fault\":" + wire::json_quote(r.fault) +
         ",\"outcome\":" + wire::json_quote(r.outcome) + ",\"payload_b64\":" + b64(r.payload) +
         ",\"signature_b64\":" + b64(r.signature) + ",\"text_b64\":" + b64(r.text) + ",\"num_b64\":" + b64(r.num) +
         ",\"file_name_b64\":" + b64(r.file_name) + ",\"content_b64\":" + b64(r.content) +
         ",\"reply_str_b64\":" + b64(r.reply_str) + "}";
}

std::string records_json(State& s, long long from) {
  std::lock_guard lock(s.mu);
  std::string out = "[";
  bool first = true;
  for (const Record& r : s.records) {
    // Only records with seq >= from are listed, so a client that passes its last seq + 1 gets only
    // newer ones.
    if (r.seq < from) continue;
    if (!first) out += ",";
    first = false;
    out += record_json(r);
  }
  return out + "]";
}

Response json_response(int status, std::string reason, std::string body) {
  Response r;
  r.status = status;
  r.reason = std::move(reason);
  r.body = std::move(body);
  return r;
}


void usage() {
  std::fputs(
      "usage: kestrin-stand-in [PORT]\n"
      "Serves the primary and the batch rewriting services at http://127.0.0.1:PORT/api.php\n"
      "(PORT 0 or left out: any free port, printed on stdout). Control: POST /_control,\n"
      "POST /_reset, GET /_stats, GET /_requests. Stop it with Ctrl-C.\n",
      stderr);
}

}  // namespace

Response control(const HttpRequest& req, State& s, testing::HttpServer& server) {
  const std::string path = path_of(req.target);
  // This runs before parsing and outside the lock, so idle connections are closed even when the
  // new settings are then refused.
  if ((path == "/_control" || path == "/_reset") && req.method == "POST") server.close_idle_connections();
  if (path == "/_control" && req.method == "POST") {
    std::lock_guard lock(s.mu);
    // The settings, fault_next_left and rng are all worked on as copies, so a bad pair in either
    // part leaves all three unchanged.
    Settings next = s.settings;
    long long next_left = s.fault_next_left;
    std::uint64_t rng = s.rng;
    std::string error = apply_settings(query_of(req.target), next, next_left, rng);
    // The body is applied only when the query was clean, and after it, so a key given in both
    // takes the body's value.
    if (error.empty()) error = apply_settings(req.body, next, next_left, rng);
    if (!error.empty()) return json_response(400, "Bad Request", "{\"error\":" + wire::json_quote(error) + "}");
    s.settings = next;
    s.fault_next_left = next_left;
    s.rng = rng;
    return json_response(200, "OK", settings_json(s.settings));
  }
  if (path == "/_reset" && req.method == "POST") {
    std::lock_guard lock(s.mu);
    // in_flight is saved and put back, so it keeps counting requests still under way while every
    // other counter returns to zero.
    const int in_flight = s.counters.in_flight;
    s.settings = Settings{};
    s.counters = Counters{};
    s.counters.in_flight = in_flight;
    // This must follow the settings reset: rng restarts from the default fault_seed.
    s.rng = s.settings.fault_seed;
    s.fault_next_left = 0;
    // A new generation changes the cookie token that /_stats reports, and cookie_set goes back to
    // false.
    ++s.generation;
    s.cookie_set = false;
    s.records.clear();
    s.record_bytes = 0;
    server.forget_max_open();
    return json_response(200, "OK", "{\"reset\":true}");
  }
  if (path == "/_stats" && req.method == "GET") return json_response(200, "OK", stats_json(s, server));
  if (path == "/_requests" && req.method == "GET") {
    long long from = 0;
    const std::string q = query_of(req.target);
    // Only a query that begins with "from=" is read; with any other query from stays 0 and every
    // record is returned.
    if (q.starts_with("from=")) (void)parse_number(std::string_view(q).substr(5), from);
    return json_response(200, "OK", records_json(s, from));
  }
  // /_health answers any method.
  if (path == "/_health") return json_response(200, "OK", "{\"ok\":true}");
  return json_response(404, "Not Found", "{\"error\":\"no such endpoint\"}");
}


std::optional<int> port_from_command_line(int argc, char** argv) {
  int port = 0;
  // With no argument the port is 0, meaning any free port. More than one argument, or a value that
  // is not a whole number in 0..65535, prints usage and gives nullopt.
  if (argc > 2 || (argc == 2 && (!parse_number(std::string_view(argv[1]), port) || port < 0 || port > 65535))) {
    usage();
    return std::nullopt;
  }
  return port;
}

}  // namespace kestrin::test_support::stand_in
