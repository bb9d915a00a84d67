// The stand-in's services: what the primary and the batch service answer, the faults that
// replace an answer, and the state they share with the control endpoints (the knobs, the
// counters, the recorded requests). What each service expects and answers is described in
// stand_in.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/http_server.h"

namespace kestrin::test_support::stand_in {

using testing::HttpReply;
using testing::HttpRequest;

inline constexpr std::string_view kCookieName = "kestrin_session";

// What a selected request gets instead of its normal answer (the knob "fault").
enum class Fault {
  kNone, kDrop, kCut, kHttp500, kHtml, kEmpty, kTruncated, kNul, kNulAfter, kInvalidUtf8,
  kNonGbk, kCrLf, kNoStr, kNoCk, kCkNumber, kCkTrue, kStrNumber, kHuge,
  kEmptyStr, kStrObject, kStrArray, kStrU0000, kGbk, kShortBody, kChunkedCut, kDrip, kRedirect,
  kControls, kManyValues, kManyMembers, kMoved, kNoStatus, kCookieFlood, kQuota, kReplace,
};

inline constexpr std::pair<Fault, std::string_view> kFaultNames[] = {
    {Fault::kNone, "none"},           {Fault::kDrop, "drop"},
    {Fault::kCut, "cut"},             {Fault::kHttp500, "http500"},
    {Fault::kHtml, "html"},           {Fault::kEmpty, "empty"},
    {Fault::kTruncated, "truncated"}, {Fault::kNul, "nul"},
    {Fault::kNulAfter, "nul_after"},  {Fault::kInvalidUtf8, "invalid_utf8"},
    {Fault::kNonGbk, "non_gbk"},      {Fault::kCrLf, "crlf"},
    {Fault::kNoStr, "no_str"},        {Fault::kNoCk, "no_ck"},
    {Fault::kCkNumber, "ck_number"},  {Fault::kCkTrue, "ck_true"},
    {Fault::kStrNumber, "str_number"}, {Fault::kHuge, "huge"},
    {Fault::kEmptyStr, "empty_str"},  {Fault::kStrObject, "str_object"},
    {Fault::kStrArray, "str_array"},  {Fault::kStrU0000, "str_u0000"},
    {Fault::kGbk, "gbk"},             {Fault::kShortBody, "short_body"},
    {Fault::kChunkedCut, "chunked_cut"}, {Fault::kDrip, "drip"},
    {Fault::kRedirect, "redirect"},   {Fault::kMoved, "moved"},
    {Fault::kNoStatus, "no_status"},  {Fault::kCookieFlood, "cookie_flood"},
    {Fault::kControls, "controls"},   {Fault::kQuota, "quota"},
    {Fault::kReplace, "replace"},
    {Fault::kManyValues, "many_values"}, {Fault::kManyMembers, "many_members"},
};

// The fault's name in the knobs ("none", "drop", ...), and the fault a name stands for.
std::string_view fault_name(Fault f);
std::optional<Fault> fault_from(std::string_view name);

// The knobs, as POST /_control sets them.
struct Settings {
  int delay_ms = 0;
  Fault fault = Fault::kNone;
  std::vector<long long> fault_at;  // service request numbers (1-based since reset)
  long long fault_every = 0;
  long long fault_next = 0;
  double fault_share = 0;
  std::uint64_t fault_seed = 1;
  std::size_t huge_bytes = std::size_t{8} << 20;
  int drip_ms = 100;            // the drip fault: one byte of the answer every drip_ms
  std::string redirect_to;      // the redirect fault: the Location of the 307
  std::size_t reply_bytes = 0;  // > 0: a normal str is padded so that the body has this size
  std::string replace_from;     // the replace fault: the first of these in str ...
  std::string replace_to;       // ... becomes this
};

// One service request as the stand-in saw it, and what it made of it.
struct Record {
  long long seq = 0;
  std::string service;  // "primary", "batch" or "other"
  std::string method, target, head, body;
  std::string cookie;          // the Cookie header as sent
  bool cookie_returned = false;
  std::string fault;
  std::string outcome;         // "ok" or the error the answer names
  std::string payload, signature, text;   // primary
  std::string num, file_name, content;    // batch
  std::string reply_str;       // the str member answered (before any fault)
};

// Counted since the last reset.
struct Counters {
  long long service_requests = 0, primary = 0, batch = 0, rejected = 0, cookie_returned = 0,
            faults = 0, dropped_records = 0;
  int in_flight = 0, max_in_flight = 0;
};

// What the services and the control endpoints share; every field under `mu`.
struct State {
  std::mutex mu;
  Settings settings;
  Counters counters;
  std::uint64_t rng = 1;
  long long fault_next_left = 0;
  long long generation = 1;
  bool cookie_set = false;
  std::vector<Record> records;
  std::size_t record_bytes = 0;
};

// The cookie token of a generation (one per reset), unique to this process.
[[nodiscard]] std::string cookie_token(long long generation);

// An answer before it goes on the wire: the status, the headers and the body, and how it is
// sent. kCut: half the body, then a reset; kShort: the whole body under a Content-Length 100
// bytes longer, then a clean close; kChunkedCut: the body as one chunk without the last
// chunk, then a clean close; kDrip: one byte every drip_ms; kDrop: a reset, no answer.
struct Response {
  int status = 200;
  std::string reason = "OK";
  std::string content_type = "application/json; charset=utf-8";
  std::vector<std::string> extra_headers;
  std::string body;
  enum class Action { kSend, kDrop, kCut, kShort, kChunkedCut, kDrip, kNoStatus } action = Action::kSend;
  bool close_after = false;  // end the connection after this answer
  int drip_ms = 0;
};

// The answer to a service request (POST /api.php), which is counted and recorded: a form
// for the primary service, multipart/form-data for the batch service; faults applied as the
// knobs select them, after the knobs' delay.
[[nodiscard]] Response service(const HttpRequest& request, State& state);

// The bytes of `response` and what the connection does after them; `keep_alive` is what the
// client asked for.
[[nodiscard]] HttpReply to_reply(const Response& response, bool keep_alive);

// The target without its query, and the query without its "?" (empty when none).
[[nodiscard]] std::string path_of(std::string_view target);
[[nodiscard]] std::string query_of(std::string_view target);

}  // namespace kestrin::test_support::stand_in
