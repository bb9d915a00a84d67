// The wire formats of the two rewriting services: request bodies, signatures, and the
// reading of replies. Pure operations; safe on any thread.
//
// The primary service takes a signed form body and carries line breaks inside the article
// as backslash-n; the batch service takes a multipart upload of a whole file. Both answer
// with a JSON object in UTF-8. The payload is built from GBK text (Text) or from a reply's
// UTF-8 text (Utf8Text); payloads, signatures and form bodies are ASCII and stay Text.
#pragma once

#include <cstddef>
#include <functional>

#include "http/http_request.h"
#include "rewrite/config.h"
#include "rewrite/failure.h"
#include "text/types.h"

namespace kestrin {

// The fixed key that enters every signature; it is never sent.
[[nodiscard]] const Text& signing_key();
// The multipart boundary of the batch upload (38 characters).
[[nodiscard]] const Text& upload_boundary();

// Every CR LF becomes backslash-n; lone CR and lone LF stay.
[[nodiscard]] Text fold_line_breaks(const Text& text);
// Every backslash-n becomes CR LF; a backslash that ends a GBK character is not one.
[[nodiscard]] Text unfold_line_breaks(const Text& text);

// Base64 of the UTF-8 form of a GBK text; empty text gives an empty payload.
[[nodiscard]] Text encode_payload(const Text& text);
// encode_payload(utf8_to_gbk(utf8)): the payload of the GBK form of a UTF-8 text, made without
// that form when the text survives it unchanged.
// With survives_gbk the caller knows that gbk_round_trips(utf8) holds, and it is not checked.
[[nodiscard]] Text encode_utf8_payload(const Utf8Text& utf8, bool survives_gbk = false);
// 32 lower-case hex digits of md5(signing_key + payload); empty when no digest is available.
[[nodiscard]] Text sign_payload(const Text& payload);
// "id=vip&user=admin&str=" + payload + "&num=1&sign=" + signature; nothing is escaped.
[[nodiscard]] Text build_form_body(const Text& payload, const Text& signature);

// The boundary for an upload of `content`: upload_boundary(), unless the content holds two
// hyphens and that boundary (a standard multipart reader would end the file there); then that
// boundary followed by 16 hex digits drawn from the content, which it does not hold.
[[nodiscard]] Text upload_boundary_for(const Bytes& content);

// The multipart body with the fields num ("1") and file (content raw): 263 bytes plus the
// name and the content, with the standard boundary. The name goes out as given, except that
// CR, LF and '"' are written %0D, %0A and %22, as browsers escape them, so that no name can
// break the part header. Another `boundary` (upload_boundary_for) makes it that much longer.
[[nodiscard]] Bytes build_upload_body(const Text& file_name, const Bytes& content,
                                      const Text& boundary = upload_boundary());
// The same body, built in the content's own buffer: the content is not copied when its
// capacity leaves room for upload_overhead(file_name, boundary) more bytes.
[[nodiscard]] Bytes build_upload_body(const Text& file_name, Bytes&& content,
                                      const Text& boundary = upload_boundary());
// The bytes build_upload_body adds around the content for this name and boundary.
[[nodiscard]] std::size_t upload_overhead(const Text& file_name, const Text& boundary = upload_boundary());
// The Content-Type line of the upload, followed by CR LF CR LF (85 bytes).
[[nodiscard]] const Text& upload_header_text();
// The same line for another boundary.
[[nodiscard]] Text upload_header_text(const Text& boundary);

// The reply's bytes before the first zero byte, converted from UTF-8 to GBK.
[[nodiscard]] Text decode_reply(const Bytes& reply);

// What one reply gave: a usable answer (outcome ok, str not empty) or the reason it gave none.
// The form in which read_answer hands `str` over.
enum class StrForm { gbk, utf8 };

struct Answer {
  Outcome outcome;
  Text str;               // `str` in GBK, as get_text reads it (StrForm::gbk); empty unless the outcome is ok
  Utf8Text str_utf8;      // `str` in UTF-8 (StrForm::utf8): its GBK form is utf8_to_gbk of this
  Text check_data;        // `ck` as text, when it was asked for; empty when the reply has none
  Utf8Text check_data_utf8;  // `ck` in UTF-8 instead, with StrForm::utf8
  bool str_survives_gbk = false;  // with StrForm::utf8: gbk_round_trips(str_utf8) is known to hold
};

// How a reply is read beyond its form: the caps on its shape and, for the batch, a call that
// may hold the reading back until its cost fits the memory budget.
struct ReplyReading {
  std::size_t max_values = kDefaultMaxReplyValues;
  std::size_t max_members = kDefaultMaxReplyMembers;
  std::size_t max_depth = kDefaultMaxReplyDepth;
  // Called once the reply's shape is known to pass, before the script engine reads it, with
  // its size up to the first zero byte and its number of values; may block. False ends the
  // reading as Failure::stopped. Empty: the reply is read at once.
  std::function<bool(std::size_t bytes, std::size_t values)> admit;
};

// The caps of `config`, with no admission.
[[nodiscard]] ReplyReading reply_reading(const Config& config);

// Reads one exchange's reply as an answer of either service. Usable when the exchange ended
// complete (HttpError::none; the status is not examined), the body up to its first zero byte
// is valid UTF-8, it is one JSON text whose value is not null and whose shape keeps to the
// caps of `reading` (reply_too_complex otherwise, found in one pass before the engine reads
// anything), and `str` is present and not null, is not an object or an array, holds no
// U+0000 and reads as non-empty text (a number or a boolean reads as its text). Otherwise the
// outcome names the first rule the reply broke. `ck` is read only with read_check_data; `str`
// and `ck` come in the form asked for, the other fields stay empty. The body is released as
// it is read; throws nothing.
[[nodiscard]] Answer read_answer(HttpResponse&& response, bool read_check_data = false,
                                 StrForm form = StrForm::gbk, const ReplyReading& reading = {});

}  // namespace kestrin
