// Request bodies and reply decoding for the primary and the batch rewriting service.
#include "rewrite/protocol.h"

#include <cstddef>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "json/json_document.h"
#include "json/json_shape.h"
#include "text/codecs.h"
#include "text/shown_text.h"
#include "text/utf8.h"
#include "text/text_ops.h"

namespace kestrin {
namespace {

constexpr const char* kCrLf = "\r\n";
constexpr const char* kBackslashN = "\\n";  // backslash, letter n

// The file name as the part header carries it: CR, LF and '"' escaped as browsers escape them
// in multipart/form-data, so that no name can end the header line or the quoted value.
std::string escaped_file_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (const char c : name) {
    switch (c) {
      case '\r': out += "%0D"; break;
      case '\n': out += "%0A"; break;
      case '"': out += "%22"; break;
      default: out += c;
    }
  }
  return out;
}

// Everything of the upload body before the file's content.
std::string upload_head(const Text& file_name, const Text& boundary) {
  const Text delimiter = join_texts({"--", boundary});
  return join_texts({
                        delimiter, kCrLf,
                        "Content-Disposition: form-data; name=\"num\"", kCrLf,
                        kCrLf,
                        "1", kCrLf,
                        delimiter, kCrLf,
                        "Content-Disposition: form-data; name=\"file\"; filename=\"",
                        Text(escaped_file_name(file_name.view())), "\"", kCrLf,
                        "Content-Type: text/plain", kCrLf,
                        kCrLf,
                    })
      .str();
}

// Everything of the upload body after the file's content.
std::string upload_tail(const Text& boundary) { return join_texts({kCrLf, "--", boundary, "--"}).str(); }

Answer failed(Failure failure, std::string detail = {}) {
  Answer answer;
  answer.outcome = {failure, std::move(detail)};
  return answer;
}

// The status as a detail for a reply that came whole but holds no answer; empty for 200.
std::string status_detail(long status) {
  return status == 200 ? std::string() : "status " + std::to_string(status);
}

// The first kMaxServiceWords characters of `utf8` with the white space around them taken
// off, shown by the one rule for foreign text.
std::string shown_words(std::string_view utf8) {
  constexpr std::string_view kSpace = " \t\r\n";
  const std::size_t first = utf8.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  utf8.remove_prefix(first);
  std::size_t end = 0;
  for (std::size_t chars = 0; end < utf8.size() && chars < kMaxServiceWords; ++chars) {
    ++end;
    while (end < utf8.size() && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) ++end;
  }
  utf8 = utf8.substr(0, end);
  utf8 = utf8.substr(0, utf8.find_last_not_of(kSpace) + 1);
  return escape_controls(utf8);
}

// What a reply without a usable `str` says for itself: its first non-empty string member
// among the names services use for a message.
std::string service_words(JsonDocument& document) {
  if (document.type_of() != kJsonObject) return {};
  for (const char* name : {"msg", "message", "error", "info", "tip"}) {
    if (document.type_of(name) != kJsonString) continue;
    std::string words = shown_words(document.get_utf8(name));
    if (!words.empty()) return words;
  }
  return {};
}

// `answer` (a failure) with what the service said.
Answer said(Answer answer, std::string words) {
  answer.outcome.service_words = std::move(words);
  return answer;
}

}  // namespace

const Text& signing_key() {
  static const Text key = "c60f1a2b7d8e09f";
  return key;
}

const Text& upload_boundary() {
  static const Text boundary = "----WebKitFormBoundaryB7BfOcAAFtzC33eK";
  return boundary;
}

Text fold_line_breaks(const Text& text) { return replace_all(text, kCrLf, kBackslashN); }

Text unfold_line_breaks(const Text& text) { return replace_all(text, kBackslashN, kCrLf); }

Text encode_payload(const Text& text) { return base64_encode(utf8_to_bytes(gbk_to_utf8(text))); }

Text encode_utf8_payload(const Utf8Text& utf8, bool survives_gbk) {
  if (survives_gbk || gbk_round_trips(utf8.view())) return base64_encode(utf8_to_bytes(utf8));
  return encode_payload(utf8_to_gbk(utf8));
}

Text sign_payload(const Text& payload) {
  return md5_hex(text_to_bytes(join_texts({signing_key(), payload})));
}

Text build_form_body(const Text& payload, const Text& signature) {
  return join_texts({"id=vip&user=admin&str=", payload, "&num=1&sign=", signature});
}

Text upload_boundary_for(const Bytes& content) {
  const auto held = [&content](const Text& boundary) {
    return content.view().find(join_texts({"--", boundary}).view()) != std::string_view::npos;
  };
  if (!held(upload_boundary())) return upload_boundary();
  // Another boundary drawn from the content itself, so that no file made in advance holds it.
  for (int attempt = 0;; ++attempt) {
    Bytes seed = content;
    seed.append(std::to_string(attempt));
    const Text digest = md5_hex(seed);
    const Text suffix = digest.empty() ? Text(std::to_string(attempt)) : Text(digest.view().substr(0, 16));
    const Text boundary = join_texts({upload_boundary(), suffix});
    if (!held(boundary)) return boundary;
  }
}

Bytes build_upload_body(const Text& file_name, const Bytes& content, const Text& boundary) {
  const std::string head = upload_head(file_name, boundary);
  const std::string tail = upload_tail(boundary);
  std::string body;
  body.reserve(head.size() + content.size() + tail.size());
  body.append(head).append(content.view()).append(tail);
  return Bytes(std::move(body));
}

Bytes build_upload_body(const Text& file_name, Bytes&& content, const Text& boundary) {
  std::string body = std::move(content.str());
  body.insert(0, upload_head(file_name, boundary));
  body.append(upload_tail(boundary));
  return Bytes(std::move(body));
}

std::size_t upload_overhead(const Text& file_name, const Text& boundary) {
  return upload_head(file_name, boundary).size() + upload_tail(boundary).size();
}

const Text& upload_header_text() {
  static const Text header = upload_header_text(upload_boundary());
  return header;
}

Text upload_header_text(const Text& boundary) {
  return join_texts({"Content-Type:multipart/form-data; boundary=", boundary, "\r\n\r\n"});
}

Text decode_reply(const Bytes& reply) { return utf8_to_gbk(bytes_to_utf8(reply)); }

ReplyReading reply_reading(const Config& config) {
  ReplyReading reading;
  reading.max_values = config.max_reply_values;
  reading.max_members = config.max_reply_members;
  reading.max_depth = config.max_reply_depth;
  return reading;
}

Answer read_answer(HttpResponse&& response, bool read_check_data, StrForm form, const ReplyReading& reading) {
  try {
    if (!response.ok()) {
      std::string detail = std::move(response.message);
      if (detail.empty()) detail = std::string(http_error_name(response.error));
      return failed(failure_from_http(response.error), std::move(detail));
    }
    // The reply counts up to its first zero byte. The body's buffer becomes the text, which
    // the document reads as UTF-8 (the same value as its GBK form gives, without making
    // that form) and which is released as soon as the document holds the value.
    JsonDocument document;
    // Every character of a reply that GBK gives back unchanged, and that escapes none with
    // backslash-u, is one that GBK gives back unchanged: so is every member's text then.
    bool reply_survives_gbk = false;
    // The body ends at its first zero byte, and JSON allows no raw control character in a
    // string: a U+0000 in a member's text can only come from a backslash-u escape.
    bool escapes_code_units = true;
    {
      Utf8Text utf8(std::move(response.body.str()));
      response.body = Bytes();
      // Text that survives GBK is well-formed UTF-8 too: one pass answers both questions for
      // the usual reply. Only the UTF-8 form of `str` asks the first one.
      const bool survives = form == StrForm::utf8 && gbk_round_trips(utf8.view());
      if (!survives && first_invalid_utf8(utf8.view()) != std::string_view::npos) {
        return failed(Failure::reply_not_utf8, status_detail(response.status));
      }
      // The engine's cost grows with the reply's values and, for names built to collide in its
      // string hash, with the square of an object's members: the shape is bounded first, in
      // one pass that holds nothing of the reply.
      const JsonShapeLimits caps{reading.max_values, reading.max_members, reading.max_depth};
      const JsonShape shape = scan_json_shape(utf8.view(), caps);
      if (shape.verdict == JsonShapeVerdict::not_json) {
        return said(failed(Failure::reply_not_json, status_detail(response.status)), shown_words(utf8.view()));
      }
      if (!shape.ok()) return failed(Failure::reply_too_complex, describe_json_shape(shape.verdict, caps));
      if (reading.admit && !reading.admit(utf8.size(), shape.values)) return failed(Failure::stopped);
      if (!document.parse_well_formed_utf8(utf8.view())) {
        return said(failed(Failure::reply_not_json, status_detail(response.status)), shown_words(utf8.view()));
      }
      escapes_code_units = utf8.view().find("\\u") != std::string_view::npos;
      reply_survives_gbk = survives && !escapes_code_units;
    }

    switch (document.type_of("str")) {
      case kJsonNull: return said(failed(Failure::no_str, status_detail(response.status)), service_words(document));
      case kJsonObject: return said(failed(Failure::str_not_text, "an object"), service_words(document));
      case kJsonArray: return said(failed(Failure::str_not_text, "an array"), service_words(document));
      case kJsonString:
        // The engine hands text back up to its first U+0000, which would cut the answer short.
        if (escapes_code_units && document.get_number("str.indexOf(String.fromCharCode(0))+1") > 0) {
          return failed(Failure::str_has_nul);
        }
        break;
      default: break;  // a number or a boolean reads as its text
    }
    Answer answer;
    if (form == StrForm::utf8) {
      answer.str_utf8 = Utf8Text(document.get_utf8("str"));  // empty exactly when its GBK form is
      if (answer.str_utf8.empty()) return said(failed(Failure::empty_str), service_words(document));
      answer.str_survives_gbk = reply_survives_gbk;
    } else {
      answer.str = document.get_text("str");
      if (answer.str.empty()) return said(failed(Failure::empty_str), service_words(document));
    }
    if (read_check_data) {
      if (form == StrForm::utf8) {
        answer.check_data_utf8 = Utf8Text(document.get_utf8("ck"));
      } else {
        answer.check_data = document.get_text("ck");
      }
    }
    return answer;
  } catch (const std::bad_alloc&) {
    return failed(Failure::exchange_failed, "out of memory reading the reply");
  }
}

}  // namespace kestrin
