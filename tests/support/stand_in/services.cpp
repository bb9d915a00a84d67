#include "support/stand_in/services.h"

#include <iconv.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "support/stand_in/wire.h"

namespace kestrin::test_support::stand_in {

namespace wire = kestrin::test_support::wire;

namespace {

// primary_service accepts a form only when the MD5 hex digest of this key followed by the str
// value equals the sign value.
constexpr std::string_view kSigningKey = "c60f1a2b7d8e09f";
// Put before every decoded primary text; leading_marks counts the copies at its start for the ck
// line.
constexpr std::string_view kPrimaryMark = "【改】";
constexpr std::string_view kBatchMark = "【批】";

// The record list stops growing at this many entries or at kMaxRecordBytes of recorded text,
// whichever comes first.
constexpr std::size_t kMaxRecords = 20'000;
constexpr std::size_t kMaxRecordBytes = std::size_t{256} << 20;  // past either cap, requests are only counted

using Request = HttpRequest;

using testing::lower;
using testing::trim;

// splitmix64: a deterministic sequence per seed.
double next_random(std::uint64_t& s) {
  // Each call advances the state by a fixed odd step, so the same seed always yields the same
  // sequence of draws.
  std::uint64_t z = (s += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  z ^= z >> 31;
  // The top 53 bits divided by 2^53 give a double in [0, 1), which fault_selected compares with
  // fault_share.
  return static_cast<double>(z >> 11) / static_cast<double>(1ULL << 53);
}

// Whether service request n (1-based since reset) gets the fault. Called under the lock.
bool fault_selected(State& s, long long n) {
  // The rules combine by OR. For example, fault_at {3} with fault_every 5 selects requests 3, 5,
  // 10, 15 and so on.
  const Settings& k = s.settings;
  if (k.fault == Fault::kNone) return false;
  const bool any_rule =
      !k.fault_at.empty() || k.fault_every > 0 || k.fault_next > 0 || k.fault_share > 0;
  // A fault with no selection rule hits every request.
  if (!any_rule) return true;
  bool hit = std::find(k.fault_at.begin(), k.fault_at.end(), n) != k.fault_at.end();
  if (k.fault_every > 0 && n % k.fault_every == 0) hit = true;
  // One of the next-N budget is spent on each request while any is left, even when another rule
  // already hit, so fault_next 2 covers exactly the next two requests.
  if (s.fault_next_left > 0) {
    --s.fault_next_left;
    hit = true;
  }
  // A draw is taken only when a share is set, and each draw advances s.rng. Which requests hit
  // therefore depends on how many were drawn for since seeding.
  if (k.fault_share > 0 && next_random(s.rng) < k.fault_share) hit = true;
  return hit;
}

// The body for the http500 fault, sent with status 500.
constexpr std::string_view kHtmlError =
    "<!DOCTYPE html>\n<html><head><title>500 Internal Server Error</title></head>\n"
    "<body><h1>Internal Server Error</h1><p>The server is busy. Please try again later.</p>"
    "</body></html>\n";

// The body for the html fault, sent with the default status.
constexpr std::string_view kHtmlPage =
    "<!DOCTYPE html>\n<html><head><title>api.php</title></head>\n"
    "<body><p>服务维护中</p></body></html>\n";

// What a service made of a request, before any fault is applied.
struct Outcome {
  // The reply's str text; nullopt when the request was rejected.
  std::optional<std::string> str;  // UTF-8
  // Only the primary service fills it.
  std::optional<std::string> ck;   // UTF-8
  std::string error;               // non-empty: answered as {"error": ...}
};

std::size_t leading_marks(std::string_view s, std::string_view mark) {
  std::size_t n = 0;
  while (s.substr(n * mark.size(), mark.size()) == mark) ++n;
  return n;
}

// Splits the body on '&' and expects exactly five key=value fields in the fixed order, with
// nothing unescaped.
Outcome primary_service(const Request& req, Record& rec) {
  // id=vip&user=admin&str=<payload>&num=1&sign=<signature>, in this order, nothing escaped.
  std::vector<std::string_view> fields;
  std::string_view body(req.body);
  std::size_t start = 0;
  // An empty body gives one empty field, and a trailing '&' gives an empty last field. Both then
  // fail the count of five.
  while (true) {
    const auto amp = body.find('&', start);
    fields.push_back(body.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start));
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  static constexpr std::string_view kKeys[] = {"id", "user", "str", "num", "sign"};
  std::string_view values[5];
  bool form_ok = fields.size() == 5;
  for (std::size_t i = 0; form_ok && i < 5; ++i) {
    const auto eq = fields[i].find('=');
    if (eq == std::string_view::npos || fields[i].substr(0, eq) != kKeys[i]) {
      form_ok = false;
      break;
    }
    values[i] = fields[i].substr(eq + 1);
  }
  // Payload and signature are recorded once the shape is right, even if the fixed values or the
  // signature fail next, so a test can still see what was sent.
  if (form_ok) {
    rec.payload = std::string(values[2]);
    rec.signature = std::string(values[4]);
  }
  if (!form_ok || values[0] != "vip" || values[1] != "admin" || values[3] != "1") {
    return {.str = std::nullopt, .ck = std::nullopt,
            .error = "bad form: expected id=vip&user=admin&str=...&num=1&sign=..."};
  }
  // The signature covers the Base64 text exactly as sent, before any decoding.
  if (wire::md5_hex(std::string(kSigningKey) + rec.payload) != rec.signature) {
    return {.str = std::nullopt, .ck = std::nullopt, .error = "bad signature"};
  }
  auto text = wire::base64_decode(rec.payload);
  if (!text) return {.str = std::nullopt, .ck = std::nullopt, .error = "bad payload: not Base64"};
  // The decoded text is recorded before the UTF-8 check, so a rejected text still appears in the
  // records.
  rec.text = *text;
  if (!wire::valid_utf8(*text)) {
    return {.str = std::nullopt, .ck = std::nullopt, .error = "bad payload: not UTF-8"};
  }
  std::string str = std::string(kPrimaryMark) + *text;
  // The count includes the mark just added. A text without the mark gives 第1次; a text already
  // starting with one gives 第2次.
  std::string ck = "原创度 97% 第" + std::to_string(leading_marks(str, kPrimaryMark)) + "次";
  return {.str = std::move(str), .ck = std::move(ck), .error = {}};
}

struct IconvCloser {
  // Lets unique_ptr<void> own the iconv handle and close it on every return path.
  void operator()(void* cd) const { ::iconv_close(static_cast<iconv_t>(cd)); }
};

// GBK bytes as UTF-8; a byte sequence that is no GBK character becomes U+FFFD.
std::string gbk_to_utf8(std::string_view gbk) {
  std::unique_ptr<void, IconvCloser> cd(::iconv_open("UTF-8", "GBK"));
  // iconv_open signals failure with (iconv_t)-1. The pointer is released so the deleter never
  // closes that value, and the result is an empty string.
  if (cd.get() == reinterpret_cast<void*>(-1)) {
    cd.release();
    return {};
  }
  std::string out;
  std::size_t i = 0;
  while (i < gbk.size()) {
    // A lead byte of 0x81 or above is taken as the first of a two-byte GBK character; anything
    // lower is a single byte.
    const std::size_t width = static_cast<unsigned char>(gbk[i]) >= 0x81 ? 2 : 1;
    // At the end of input the second slot is padded, but in_left counts only the bytes that exist.
    // A lone lead byte at the end therefore fails as incomplete.
    char in_buf[2] = {gbk[i], i + 1 < gbk.size() ? gbk[i + 1] : '\0'};
    char out_buf[8];
    char* in_ptr = in_buf;
    char* out_ptr = out_buf;
    std::size_t in_left = std::min(width, gbk.size() - i);
    std::size_t out_left = sizeof out_buf;
    ::iconv(static_cast<iconv_t>(cd.get()), nullptr, nullptr, nullptr, nullptr);
    // On failure only one byte is replaced and skipped. For an invalid pair, the lead becomes
    // U+FFFD and the trail byte is then tried on its own.
    if (::iconv(static_cast<iconv_t>(cd.get()), &in_ptr, &in_left, &out_ptr, &out_left) == static_cast<std::size_t>(-1) ||
        in_left != 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    out.append(out_buf, static_cast<std::size_t>(out_ptr - out_buf));
    i += width;
  }
  return out;
}

// UTF-8 text as GBK bytes; what GBK lacks becomes "?".
std::string utf8_to_gbk(std::string_view utf8) {
  std::unique_ptr<void, IconvCloser> cd(::iconv_open("GBK", "UTF-8"));
  if (cd.get() == reinterpret_cast<void*>(-1)) {
    cd.release();
    return {};
  }
  // Room for the whole input plus a margin; the string is cut to what was written at the end.
  std::string out(utf8.size() + 16, '\0');
  char* in_ptr = const_cast<char*>(utf8.data());
  std::size_t in_left = utf8.size();
  char* out_ptr = out.data();
  std::size_t out_left = out.size();
  while (in_left > 0) {
    // A result other than -1 means all remaining input was converted.
    if (::iconv(static_cast<iconv_t>(cd.get()), &in_ptr, &in_left, &out_ptr, &out_left) != static_cast<std::size_t>(-1)) {
      break;
    }
    if (out_left == 0) break;  // GBK is never longer than UTF-8; cannot happen
    *out_ptr++ = '?';
    --out_left;
    do {  // skip the rest of the character
      ++in_ptr;
      --in_left;
    } while (in_left > 0 && (static_cast<unsigned char>(*in_ptr) & 0xC0) == 0x80);
  }
  out.resize(static_cast<std::size_t>(out_ptr - out.data()));
  return out;
}

std::optional<std::string> boundary_of(const Request& req) {
  const auto type = req.header("Content-Type");
  if (!type) return std::nullopt;
  // The header is matched case-insensitively on a lowered copy. The boundary itself is taken from
  // the original, so it keeps its case.
  const std::string t = lower(*type);
  if (!t.starts_with("multipart/form-data")) return std::nullopt;
  const auto at = t.find("boundary=");
  if (at == std::string::npos) return std::nullopt;
  // 9 is the length of "boundary=".
  std::string b = type->substr(at + 9);
  if (const auto semi = b.find(';'); semi != std::string::npos) b.resize(semi);
  b = trim(b);
  // For example, multipart/form-data; boundary="abc"; x=1 gives abc: the text after ';' is cut,
  // then spaces are trimmed, then the quotes are removed.
  if (b.size() >= 2 && b.front() == '"' && b.back() == '"') b = b.substr(1, b.size() - 2);
  if (b.empty()) return std::nullopt;
  return b;
}

struct Part {
  std::string head;  // the part's header lines
  std::string data;
};

// The parts of a multipart body, or nullopt when it is not well formed.
std::optional<std::vector<Part>> split_parts(std::string_view body, const std::string& boundary) {
  const std::string delimiter = "--" + boundary;
  // The body must open with the delimiter itself; a preamble is not accepted.
  if (!body.starts_with(delimiter)) return std::nullopt;
  std::vector<Part> parts;
  std::size_t pos = delimiter.size();
  while (true) {
    // Anything after the closing delimiter is ignored. A body of only the closing delimiter gives
    // an empty list.
    if (body.substr(pos, 2) == "--") return parts;  // closing delimiter
    if (body.substr(pos, 2) != "\r\n") return std::nullopt;
    pos += 2;
    const auto head_end = body.find("\r\n\r\n", pos);
    if (head_end == std::string_view::npos) return std::nullopt;
    Part part;
    part.head = std::string(body.substr(pos, head_end - pos));
    const auto data_start = head_end + 4;
    // A part's data runs up to the CRLF before the next delimiter, so data can never contain that
    // sequence.
    const auto next = body.find("\r\n" + delimiter, data_start);
    if (next == std::string_view::npos) return std::nullopt;
    part.data = std::string(body.substr(data_start, next - data_start));
    parts.push_back(std::move(part));
    // Moves past CRLF and the delimiter, to the "--" or CRLF that the next pass checks.
    pos = next + 2 + delimiter.size();
  }
}

// The value of name="..." or filename="..." inside a Content-Disposition line, bytes as they are.
std::optional<std::string> disposition_value(std::string_view head, std::string_view key) {
  // The leading "; " keeps the key name from matching inside filename=. The value ends at the next
  // quote, with no unescaping.
  const std::string marker = "; " + std::string(key) + "=\"";
  const auto at = head.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  const auto start = at + marker.size();
  const auto end = head.find('"', start);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(head.substr(start, end - start));
}

Outcome batch_service(const Request& req, Record& rec) {
  const auto boundary = boundary_of(req);
  if (!boundary) return {.str = std::nullopt, .ck = std::nullopt, .error = "bad upload: no multipart boundary"};
  const auto parts = split_parts(req.body, *boundary);
  // Exactly two parts are accepted: num first, then file.
  if (!parts || parts->size() != 2 || disposition_value((*parts)[0].head, "name") != "num" ||
      disposition_value((*parts)[1].head, "name") != "file") {
    return {.str = std::nullopt, .ck = std::nullopt, .error = "bad upload: expected the fields num and file"};
  }
  rec.num = (*parts)[0].data;
  // A file part without a filename is recorded with an empty name.
  rec.file_name = disposition_value((*parts)[1].head, "filename").value_or("");
  rec.content = (*parts)[1].data;
  // Content that is already valid UTF-8 is used unchanged; anything else is read as GBK.
  // rec.content keeps the raw bytes either way.
  const std::string text = wire::valid_utf8(rec.content) ? rec.content : gbk_to_utf8(rec.content);
  return {.str = std::string(kBatchMark) + text, .ck = std::nullopt, .error = {}};
}

// What the controls fault adds to str and ck, as JSON escapes: a window title, an OSC 52
// clipboard write, a screen clear, C1's CSI, and a line break before a forged summary line.
constexpr std::string_view kControlsEscaped =
    "\\u001b]0;pwned\\u0007\\u001b]52;c;aGk=\\u0007\\u001b[2J\\u009b31m\\r\\nsummary: forged";

// The JSON answer for an outcome, shaped by the fault.
std::string reply_json(const Outcome& o, Fault f, std::size_t huge_bytes, std::size_t reply_bytes) {
  // A rejected request always answers {"error": ...}, whatever fault reply_json was given.
  if (!o.error.empty()) return "{\"error\":" + wire::json_quote(o.error) + "}";
  // A service that declines in its own words, as one whose account is used up does.
  if (f == Fault::kQuota) return "{\"code\":402,\"msg\":\"\xE4\xBD\x99\xE9\xA2\x9D\xE4\xB8\x8D\xE8\xB6\xB3\"}";
  std::string str_inner = o.str ? wire::json_escape(*o.str) : std::string();
  switch (f) {
    case Fault::kEmptyStr: str_inner.clear(); break;
    // Inserted after the ninth byte of the escaped text, or at its end when the text is shorter.
    case Fault::kStrU0000: str_inner.insert(std::min<std::size_t>(9, str_inner.size()), "\\u0000"); break;
    case Fault::kInvalidUtf8: str_inner += "\xFF"; break;
    case Fault::kNonGbk: str_inner += "\xF0\x9F\x98\x80"; break;  // U+1F600, no GBK form
    case Fault::kCrLf: str_inner += "\\r\\n"; break;
    case Fault::kControls: str_inner += std::string(kControlsEscaped); break;
    case Fault::kNul: str_inner.insert(0, 1, '\0'); break;
    default: break;
  }
  std::vector<std::string> members;
  // The str member is left out when there is no str or the fault removes it.
  if (o.str && f != Fault::kNoStr) {
    if (f == Fault::kStrNumber) {
      members.emplace_back("\"str\":85");
    } else if (f == Fault::kStrObject) {
      members.push_back("\"str\":{\"text\":\"" + str_inner + "\"}");
    } else if (f == Fault::kStrArray) {
      members.push_back("\"str\":[\"" + str_inner + "\"]");
    } else {
      // Padded with "x" up to the reply size, the rest of the body counted.
      std::size_t pad = 0;
      if (reply_bytes > 0) {
        // Example: reply_bytes 100, str_inner of 10 bytes and no ck give rest 20 and pad 80. The
        // body {"str":"..."} is then exactly 100 bytes. A body already at or above the size gets
        // no pad.
        std::size_t rest = 2 + 8 + str_inner.size();  // {} and "str":"..."
        if (o.ck && f != Fault::kNoCk) rest += 6 + wire::json_quote(*o.ck).size();
        pad = reply_bytes > rest ? reply_bytes - rest : 0;
      }
      std::string member;
      member.reserve(8 + str_inner.size() + pad);
      member.append("\"str\":\"").append(str_inner).append(pad, 'x').append("\"");
      members.push_back(std::move(member));
    }
  }
  if (f == Fault::kCkNumber) {
    members.emplace_back("\"ck\":85");
  } else if (f == Fault::kCkTrue) {
    members.emplace_back("\"ck\":true");
  } else if (o.ck && f == Fault::kControls) {
    const std::string quoted = wire::json_quote(*o.ck);
    // The quoted ck loses its closing quote, gets the escapes appended, and is closed again.
    members.push_back("\"ck\":" + quoted.substr(0, quoted.size() - 1) + std::string(kControlsEscaped) + "\"");
  } else if (o.ck && f != Fault::kNoCk) {
    members.push_back("\"ck\":" + wire::json_quote(*o.ck));
  }
  std::string json = "{";
  for (std::size_t i = 0; i < members.size(); ++i) json += (i ? "," : "") + members[i];
  if (f == Fault::kHuge) {
    // The ten bytes are the 9 of ,"pad":"" plus the closing brace, so the pad brings the body to
    // huge_bytes.
    const std::size_t fixed = json.size() + 10;  // ,"pad":"" and }
    json += std::string(members.empty() ? "" : ",") + "\"pad\":\"" +
            std::string(huge_bytes > fixed ? huge_bytes - fixed : 0, 'x') + "\"";
  } else if (f == Fault::kManyValues || f == Fault::kManyMembers) {
    // "pad": [{},{},...] or {"m0":0,"m1":0,...}, as many as fit in huge_bytes.
    const bool object = f == Fault::kManyMembers;
    json += std::string(members.empty() ? "" : ",") + "\"pad\":" + (object ? "{" : "[");
    // Two bytes are kept for the closing bracket and brace. The max keeps end from wrapping when
    // huge_bytes is small; then no items are written.
    const std::size_t end = std::max(huge_bytes, json.size() + 2) - 2;
    for (std::size_t n = 0;; ++n) {
      const std::string item = (n ? "," : "") + (object ? "\"m" + std::to_string(n) + "\":0" : std::string("{}"));
      if (json.size() + item.size() > end) break;
      json += item;
    }
    json += object ? "}" : "]";
  }
  json += "}";
  // Half the bytes, which may end inside an escape or a multibyte character.
  if (f == Fault::kTruncated) json.resize(json.size() / 2);
  // The explicit length 15 keeps the bytes after the NUL: the NUL, "garbage " and two three-byte
  // characters.
  if (f == Fault::kNulAfter) json += std::string("\0garbage 垃圾", 15);
  return json;
}

std::string status_line(const Response& r) {
  return "HTTP/1.1 " + std::to_string(r.status) + " " + r.reason + "\r\n";
}

// The status line and the header lines, up to the empty line.
std::string serialize_head(const Response& r, bool keep_alive) {
  std::string out = status_line(r);
  if (!r.content_type.empty()) out += "Content-Type: " + r.content_type + "\r\n";
  for (const auto& h : r.extra_headers) out += h + "\r\n";
  if (r.action == Response::Action::kChunkedCut) {
    out += "Transfer-Encoding: chunked\r\n";
  } else {
    const std::size_t promised = r.body.size() + (r.action == Response::Action::kShort ? 100 : 0);
    out += "Content-Length: " + std::to_string(promised) + "\r\n";
  }
  out += keep_alive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
  out += "Server: kestrin-stand-in\r\n\r\n";
  return out;
}

}  // namespace

// Linear lookup in kFaultNames; a fault missing from the table reads as "none".
std::string_view fault_name(Fault f) {
  for (const auto& [fault, name] : kFaultNames) {
    if (fault == f) return name;
  }
  return "none";
}

// Unknown names give nullopt.
std::optional<Fault> fault_from(std::string_view name) {
  for (const auto& [fault, text] : kFaultNames) {
    if (text == name) return fault;
  }
  return std::nullopt;
}

std::string cookie_token(long long generation) {
  return "g" + std::to_string(generation) + "p" + std::to_string(::getpid());
}

std::string query_of(std::string_view target) {
  const auto q = target.find('?');
  // Empty when the target has no '?'; path_of then keeps the whole target.
  return q == std::string_view::npos ? std::string() : std::string(target.substr(q + 1));
}

std::string path_of(std::string_view target) { return std::string(target.substr(0, target.find('?'))); }

Response service(const HttpRequest& req, State& s) {
  Record rec;
  rec.method = req.method;
  rec.target = req.target;
  rec.head = req.head;
  rec.body = req.body;
  rec.cookie = req.header("Cookie").value_or("");
  // A multipart Content-Type without a boundary still counts as batch, and batch_service then
  // rejects it.
  const bool is_batch = boundary_of(req).has_value() ||
                        lower(req.header("Content-Type").value_or("")).starts_with("multipart/");
  // Non-POST requests are still counted, numbered and recorded, and are rejected later.
  rec.service = req.method != "POST" ? "other" : is_batch ? "batch" : "primary";

  Fault fault = Fault::kNone;
  int delay_ms = 0;
  std::size_t huge_bytes = 0;
  std::size_t reply_bytes = 0;
  int drip_ms = 0;
  std::string redirect_to;
  std::string replace_from;
  std::string replace_to;
  bool set_cookie = false;
  bool close_after = false;
  std::string token;
  {
    std::lock_guard lock(s.mu);
    // The sequence number is 1-based and is also the n given to the fault rules.
    const long long n = ++s.counters.service_requests;
    rec.seq = n;
    if (rec.service == "primary") ++s.counters.primary;
    if (rec.service == "batch") ++s.counters.batch;
    token = cookie_token(s.generation);
    const std::string expected = std::string(kCookieName) + "=" + token;
    // The cookie counts when one of the Cookie header's pairs is exactly ours.
    std::string_view rest(rec.cookie);
    while (!rest.empty()) {
      const auto semi = rest.find(';');
      // Each ';'-separated pair is trimmed and compared whole, so a longer value or another name
      // does not count.
      if (trim(rest.substr(0, semi)) == expected) rec.cookie_returned = true;
      if (semi == std::string_view::npos) break;
      rest.remove_prefix(semi + 1);
    }
    if (rec.cookie_returned) ++s.counters.cookie_returned;
    // The fault and the settings below are fixed here, so a control change during the delay does
    // not affect this request.
    if (fault_selected(s, n)) {
      fault = s.settings.fault;
      ++s.counters.faults;
    }
    delay_ms = s.settings.delay_ms;
    // While requests may be dropped, no connection is reused, so that no drop is retried.
    close_after = s.settings.fault == Fault::kDrop;
    huge_bytes = s.settings.huge_bytes;
    reply_bytes = s.settings.reply_bytes;
    drip_ms = s.settings.drip_ms;
    redirect_to = s.settings.redirect_to;
    replace_from = s.settings.replace_from;
    replace_to = s.settings.replace_to;
    // Only the first reply that is not dropped carries Set-Cookie, so the client actually receives
    // it.
    if (!s.cookie_set && fault != Fault::kDrop) {
      s.cookie_set = true;
      set_cookie = true;
    }
    // in_flight rises here and falls in the second locked block; max_in_flight keeps its peak.
    s.counters.max_in_flight = std::max(s.counters.max_in_flight, ++s.counters.in_flight);
  }
  // The sleep happens outside the lock, so concurrent requests overlap and max_in_flight can
  // exceed one.
  if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));

  Outcome outcome;
  if (rec.service == "other") {
    outcome.error = "method not allowed: POST the form or the upload";
  } else {
    outcome = rec.service == "batch" ? batch_service(req, rec) : primary_service(req, rec);
  }
  rec.outcome = outcome.error.empty() ? "ok" : outcome.error;
  // Recorded before the replace fault edits str, so the record shows what the service made.
  rec.reply_str = outcome.str.value_or("");
  rec.fault = std::string(fault_name(fault));
  if (fault == Fault::kReplace && outcome.str && !replace_from.empty()) {
    // Only the first occurrence is replaced.
    if (const std::size_t at = outcome.str->find(replace_from); at != std::string::npos) {
      outcome.str->replace(at, replace_from.size(), replace_to);
    }
  }

  Response resp;
  if (fault == Fault::kHttp500) {
    resp.status = 500;
    resp.reason = "Internal Server Error";
    resp.content_type = "text/html; charset=utf-8";
    resp.body = std::string(kHtmlError);
  } else if (fault == Fault::kHtml) {
    resp.content_type = "text/html; charset=utf-8";
    resp.body = std::string(kHtmlPage);
  } else if (fault == Fault::kEmpty) {
    resp.body.clear();
  } else if (fault == Fault::kRedirect) {
    resp.status = 307;
    resp.reason = "Temporary Redirect";
    resp.extra_headers.push_back("Location: " + redirect_to);
    // Redirect bodies carry the normal JSON with no fault applied.
    resp.body = reply_json(outcome, Fault::kNone, 0, 0);
  } else if (fault == Fault::kMoved) {
    resp.status = 303;
    resp.reason = "See Other";
    resp.extra_headers.push_back("Location: " + redirect_to);
    resp.body = reply_json(outcome, Fault::kNone, 0, 0);
  } else if (fault == Fault::kCookieFlood) {
    // 200 cookies of new names on every reply, as a hostile service may set them.
    for (int i = 0; i < 200; ++i) {
      resp.extra_headers.push_back("Set-Cookie: f" + std::to_string(rec.seq) + "_" + std::to_string(i) + "=" +
                                   std::string(32, 'v') + "; Path=/");
    }
    // The reply size still applies here, because reply_json pads whenever reply_bytes is set.
    resp.body = reply_json(outcome, Fault::kNone, huge_bytes, reply_bytes);
  } else {
    resp.body = reply_json(outcome, fault, huge_bytes, reply_bytes);
    // The whole JSON body is re-encoded after it is built.
    if (fault == Fault::kGbk) resp.body = utf8_to_gbk(resp.body);
  }
  resp.close_after = close_after;
  // These faults change how the bytes are sent rather than what they say; to_reply carries them
  // out.
  if (fault == Fault::kDrop) resp.action = Response::Action::kDrop;
  if (fault == Fault::kCut) resp.action = Response::Action::kCut;
  if (fault == Fault::kShortBody) resp.action = Response::Action::kShort;
  if (fault == Fault::kChunkedCut) resp.action = Response::Action::kChunkedCut;
  if (fault == Fault::kNoStatus) resp.action = Response::Action::kNoStatus;
  if (fault == Fault::kDrip) {
    resp.action = Response::Action::kDrip;
    resp.drip_ms = drip_ms;
  }
  if (set_cookie) {
    // Added after any redirect or flood headers.
    resp.extra_headers.push_back("Set-Cookie: " + std::string(kCookieName) + "=" + token + "; Path=/; HttpOnly");
  }

  {
    std::lock_guard lock(s.mu);
    --s.counters.in_flight;
    if (!outcome.error.empty()) ++s.counters.rejected;
    // Only the variable-size parts of the record count toward the byte cap.
    const std::size_t bytes = rec.head.size() + rec.body.size() + rec.payload.size() + rec.text.size() +
                              rec.content.size() + rec.reply_str.size();
    // When either cap would be passed, the record is dropped but still counted.
    if (s.records.size() < kMaxRecords && s.record_bytes + bytes <= kMaxRecordBytes) {
      s.record_bytes += bytes;
      s.records.push_back(std::move(rec));
    } else {
      ++s.counters.dropped_records;
    }
  }
  return resp;
}

HttpReply to_reply(const Response& resp, bool keep_alive) {
  // Nothing is sent and the connection is reset.
  if (resp.action == Response::Action::kDrop) return {.bytes = {}, .then = HttpReply::Then::reset};
  // Only normal and drip sends may keep the connection open, and only when the client asked for it
  // and no drop fault is set.
  const bool keep_open = keep_alive && !resp.close_after &&
                         (resp.action == Response::Action::kSend || resp.action == Response::Action::kDrip);
  const HttpReply::Then after = keep_open ? HttpReply::Then::keep_open : HttpReply::Then::close;
  const std::string head = serialize_head(resp, keep_open);
  const std::string_view body(resp.body);
  switch (resp.action) {
    case Response::Action::kCut:
      // The head promises the whole body; half of it arrives before the connection ends.
      return {.bytes = head + std::string(body.substr(0, body.size() / 2)), .then = HttpReply::Then::reset};
    case Response::Action::kShort:
      // The whole body, 100 bytes short of its Content-Length, then an orderly close.
      return {.bytes = head + resp.body, .then = HttpReply::Then::close};
    case Response::Action::kChunkedCut: {
      // One chunk holding the whole body, and never the last chunk.
      char size[32];
      // The chunk size line is in hex, as chunked encoding requires.
      std::snprintf(size, sizeof size, "%zx\r\n", body.size());
      return {.bytes = head + size + resp.body + "\r\n", .then = HttpReply::Then::close};
    }
    case Response::Action::kNoStatus:
      // The answer without its status line and header block, as a server of another
      // protocol might send it.
      return {.bytes = resp.body, .then = HttpReply::Then::close};
    case Response::Action::kDrip:
      // The full reply is sent slowly, with resp.drip_ms as the pause handed to the server.
      return {.bytes = head + resp.body, .then = after, .drip = std::chrono::milliseconds(resp.drip_ms)};
    default:
      return {.bytes = head + resp.body, .then = after};
  }
}

}  // namespace kestrin::test_support::stand_in
