// Protected keywords: words the rewrite must hand back as they are (a brand, a product name,
// the phrase a page ranks for).
//
// Before a pass of the single run every occurrence of a keyword is replaced by a placeholder;
// after it each placeholder is put back, and a reply in which one is missing, repeated or
// altered loses the pass. A placeholder is a run of upper-case ASCII letters: an opening stem
// ("KWQ"), the keyword's number written in the letters A to J (A for 0, BA for 10), and the
// stem reversed ("QWK"), e.g. "KWQAQWK". Every GBK text carries it, and a Chinese rewriter
// takes such a run for one foreign word that it has no synonym for: it neither translates nor
// splits it, and no punctuation in it can turn full-width. The stem is made longer ("KWQV",
// "KWQVV", ...) until neither the text nor any keyword holds it, so that no placeholder can
// stand in the text by chance; its letters are not among the number's, so two placeholders
// side by side cannot be read as a third.
//
// Occurrences are found on UTF-8 text (a match always starts and ends on a character's
// boundary), left to right, the longest keyword first where several start at one place
// ("北京大学" before "北京"); matches do not overlap. Keywords are plain text: no character is
// special. Pure functions; safe on any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "text/types.h"

namespace kestrin {

// The keywords a run keeps, in the order given, without the empty ones, those that are not
// valid UTF-8 (they could match inside a character) and repeats.
[[nodiscard]] std::vector<Utf8Text> usable_keywords(const std::vector<Utf8Text>& keywords);

// How often each keyword occurs in `utf8`, counted as the replacement finds them (so an
// occurrence of "北京" inside "北京大学" counts for "北京大学" only when both are keywords).
[[nodiscard]] std::vector<std::size_t> count_keywords(std::string_view utf8, const std::vector<Utf8Text>& keywords);

// A text with its keywords replaced, and what putting them back needs.
struct ShieldedText {
  std::string text;                       // UTF-8
  std::vector<std::string> placeholders;  // one per keyword, in the keywords' order
  std::vector<std::size_t> counts;        // the placeholders put into `text`
  std::vector<Utf8Text> keywords;
};

// `utf8` with every occurrence of each keyword (usable_keywords) replaced by its placeholder.
[[nodiscard]] ShieldedText shield_keywords(std::string_view utf8, const std::vector<Utf8Text>& keywords);

// A reply with its keywords put back, or the keyword it lost.
struct RestoredText {
  std::string text;  // UTF-8; meaningful only when ok()
  std::ptrdiff_t lost = -1;  // the first keyword whose placeholder is missing, repeated or altered
  [[nodiscard]] bool ok() const noexcept { return lost < 0; }
};

// `reply_utf8` with each placeholder of `shielded` replaced by its keyword. When a keyword's
// placeholder does not occur in the reply exactly as often as in the text sent, `lost` names
// the first such keyword (in their order).
[[nodiscard]] RestoredText restore_keywords(std::string_view reply_utf8, const ShieldedText& shielded);

// The keyword of a file of keywords' text, one a line: UTF-8 when the bytes are valid UTF-8
// (a byte-order mark dropped), GBK otherwise; CR LF or LF; blanks around each line trimmed,
// empty lines skipped.
[[nodiscard]] std::vector<Utf8Text> keywords_from_file_text(std::string_view bytes);

// Text of a file in the form the batch check counts keywords in: the bytes themselves when
// they are valid UTF-8, otherwise the bytes read as GBK.
[[nodiscard]] std::string file_text_as_utf8(std::string_view bytes);

}  // namespace kestrin
