// The single-article pipeline: fold, encode and sign the article, then one exchange with the
// primary service per pass, each pass sending the str of the reply before it.
#include "rewrite/article.h"

#include <utility>
#include <vector>

#include "http/http_request.h"
#include "text/codecs.h"
#include "rewrite/keywords.h"
#include "rewrite/protocol.h"

namespace kestrin {

RewriteResult rewrite_article(const Text& article, int passes, const Config& config, std::stop_token stop,
                              const PassStarting& on_pass) {
  RewriteResult result;
  const Text url = primary_service_url(config.endpoints);
  const ExchangeControl control{.limits = config.limits, .stop = stop, .admit_body = {}, .keep_post = true, .proxy = proxy_route_of(config)};
  const ReplyReading reading = reply_reading(config);

  // The primary service carries line breaks as backslash-n; only the article is folded; the
  // str of a reply already follows that convention and is sent on as it comes.
  // With protected keywords each pass sends its text with the keywords as placeholders
  // (rewrite/keywords.h) and puts them back in the reply before anything else reads it.
  const std::vector<Utf8Text> keywords = usable_keywords(config.keywords);
  ShieldedText shielded;
  Text payload;
  if (keywords.empty()) {
    payload = encode_payload(fold_line_breaks(article));
  } else {
    shielded = shield_keywords(gbk_to_utf8(fold_line_breaks(article)).view(), keywords);
    payload = encode_utf8_payload(Utf8Text(std::move(shielded.text)));
  }
  Text signature = sign_payload(payload);
  // The str of the last good reply, in UTF-8: the next pass sends its GBK form, which it
  // usually is already (encode_utf8_payload), and only the result is turned into GBK.
  Utf8Text last_str;
  Utf8Text last_check_data;  // in UTF-8 as well, turned into GBK once at the end

  for (int pass = 1; pass <= passes; ++pass) {  // passes below 1: no exchange at all
    Answer answer;
    if (stop.stop_requested()) {
      answer.outcome = {Failure::stopped, {}};
    } else {
      if (on_pass) on_pass(pass);
      // A POST of the form body; every other argument left out (no header text, no cookies
      // argument, so the client's own cookie store is used).
      answer = read_answer(
          http_exchange(url, {.method = kHttpPost, .text_body = build_form_body(payload, signature)}, control),
          /*read_check_data=*/true, StrForm::utf8, reading);
    }
    if (answer.outcome.ok() && !keywords.empty()) {
      RestoredText restored = restore_keywords(answer.str_utf8.view(), shielded);
      if (restored.ok()) {
        answer.str_utf8 = Utf8Text(std::move(restored.text));
      } else {
        answer.outcome = {Failure::keyword_lost, keywords[static_cast<std::size_t>(restored.lost)].str()};
      }
    }
    if (!answer.outcome.ok()) {
      // Each pass may cost the user quota at the service: a pass without an answer ends the
      // run, and the last good pass stands.
      result.failed_pass = pass;
      result.outcome = std::move(answer.outcome);
      break;
    }
    ++result.passes_done;
    last_str = std::move(answer.str_utf8);
    last_check_data = std::move(answer.check_data_utf8);
    if (keywords.empty()) {
      payload = encode_utf8_payload(last_str, answer.str_survives_gbk);
    } else {
      shielded = shield_keywords(last_str.view(), keywords);
      payload = encode_utf8_payload(Utf8Text(std::move(shielded.text)));
    }
    signature = sign_payload(payload);
  }

  result.output = unfold_line_breaks(utf8_to_gbk(last_str));
  result.check_data = utf8_to_gbk(last_check_data);
  return result;
}

}  // namespace kestrin
