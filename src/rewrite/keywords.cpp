// Protected keywords: finding, replacing and putting back.
#include "rewrite/keywords.h"

#include <algorithm>
#include <array>

#include "text/codecs.h"
#include "text/utf8.h"

namespace kestrin {
namespace {

// A placeholder is the stem, lengthened with kStemLonger until it occurs nowhere, then the
// keyword's number in letters, then the stem reversed.
constexpr std::string_view kStem = "KWQ";
constexpr char kStemLonger = 'V';
constexpr std::string_view kNumberLetters = "ABCDEFGHIJ";

// The keywords that may start at each first byte, the longest first.
class Matcher {
 public:
  // keywords_ is a reference, so a Matcher must not outlive its vector. Each use in this file
  // builds a Matcher and scans within one statement. Empty keywords are never indexed.
  explicit Matcher(const std::vector<Utf8Text>& keywords) : keywords_(keywords) {
    for (std::size_t k = 0; k < keywords.size(); ++k) {
      if (!keywords[k].empty()) by_first_[static_cast<unsigned char>(keywords[k].view()[0])].push_back(k);
    }
    for (auto& list : by_first_) {
      // At one position the longest candidate is tried first, so "ab" beats "a". The stable sort
      // keeps equal lengths in input order.
      std::stable_sort(list.begin(), list.end(), [&](std::size_t a, std::size_t b) {
        return keywords[a].size() > keywords[b].size();
      });
    }
  }

  // Calls found(position, keyword) for each match, left to right; returns nothing.
  template <typename Found>
  void scan(std::string_view text, Found found) const {
    std::size_t i = 0;
    // Matches never overlap: scanning resumes past each match. For example, "aa" in "aaa" matches
    // once, at 0.
    while (i < text.size()) {
      const auto& candidates = by_first_[static_cast<unsigned char>(text[i])];
      bool matched = false;
      for (const std::size_t k : candidates) {
        const std::string_view word = keywords_[k].view();
        // compare clamps the count at the end of the text, so a word longer than what remains
        // simply fails to match.
        if (text.compare(i, word.size(), word) == 0) {
          found(i, k);
          i += word.size();
          matched = true;
          break;
        }
      }
      if (!matched) ++i;
    }
  }

 private:
  const std::vector<Utf8Text>& keywords_;
  std::array<std::vector<std::size_t>, 256> by_first_{};
};

// Decimal digits are spelled with the letters A to J: 0 gives "A" and 12 gives "BC".
std::string number_letters(std::size_t n) {
  std::string digits;
  do {
    digits.insert(digits.begin(), kNumberLetters[n % 10]);
    n /= 10;
  } while (n > 0);
  return digits;
}

std::string_view trimmed(std::string_view line) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!line.empty() && blank(line.front())) line.remove_prefix(1);
  while (!line.empty() && blank(line.back())) line.remove_suffix(1);
  return line;
}

}  // namespace

// Empty entries, invalid UTF-8 and repeats are dropped, and the first occurrences keep their
// order.
std::vector<Utf8Text> usable_keywords(const std::vector<Utf8Text>& keywords) {
  std::vector<Utf8Text> usable;
  for (const Utf8Text& word : keywords) {
    if (!word.empty() && first_invalid_utf8(word.view()) == std::string_view::npos && std::find(usable.begin(), usable.end(), word) == usable.end()) usable.push_back(word);
  }
  return usable;
}

std::vector<std::size_t> count_keywords(std::string_view utf8, const std::vector<Utf8Text>& keywords) {
  std::vector<std::size_t> counts(keywords.size(), 0);
  Matcher(keywords).scan(utf8, [&](std::size_t, std::size_t k) { ++counts[k]; });
  return counts;
}

ShieldedText shield_keywords(std::string_view utf8, const std::vector<Utf8Text>& keywords) {
  ShieldedText shielded;
  shielded.keywords = usable_keywords(keywords);
  std::string open(kStem);
  // The stem must occur neither in the text nor in any keyword. For example, if the text holds
  // "KWQ", the stem becomes "KWQV" and the close becomes "VQWK".
  const auto holds = [&](const std::string& stem) {
    if (utf8.find(stem) != std::string_view::npos) return true;
    return std::any_of(shielded.keywords.begin(), shielded.keywords.end(),
                       [&](const Utf8Text& word) { return word.view().find(stem) != std::string_view::npos; });
  };
  while (holds(open)) open += kStemLonger;
  const std::string close(open.rbegin(), open.rend());
  for (std::size_t k = 0; k < shielded.keywords.size(); ++k) {
    // For example, keyword 1 with stem "KWQ" gets "KWQBQWK".
    shielded.placeholders.push_back(open + number_letters(k) + close);
  }
  // These counts record how often each keyword was hidden, and restore_keywords demands the same
  // counts back.
  shielded.counts.assign(shielded.keywords.size(), 0);
  shielded.text.reserve(utf8.size());
  std::size_t copied = 0;
  // Each match appends the untouched gap before it, then the keyword's placeholder.
  Matcher(shielded.keywords).scan(utf8, [&](std::size_t at, std::size_t k) {
    shielded.text.append(utf8.substr(copied, at - copied));
    shielded.text += shielded.placeholders[k];
    copied = at + shielded.keywords[k].size();
    ++shielded.counts[k];
  });
  shielded.text.append(utf8.substr(copied));
  return shielded;
}

RestoredText restore_keywords(std::string_view reply_utf8, const ShieldedText& shielded) {
  RestoredText restored;
  std::vector<Utf8Text> placeholders;
  placeholders.reserve(shielded.placeholders.size());
  // The placeholders are wrapped as Utf8Text so that the same Matcher can find them in the reply.
  for (const std::string& p : shielded.placeholders) placeholders.emplace_back(p);
  std::vector<std::size_t> found(placeholders.size(), 0);
  restored.text.reserve(reply_utf8.size());
  std::size_t copied = 0;
  Matcher(placeholders).scan(reply_utf8, [&](std::size_t at, std::size_t k) {
    restored.text.append(reply_utf8.substr(copied, at - copied));
    restored.text += shielded.keywords[k].view();
    copied = at + placeholders[k].size();
    ++found[k];
  });
  restored.text.append(reply_utf8.substr(copied));
  for (std::size_t k = 0; k < found.size(); ++k) {
    // Any placeholder that comes back missing or repeated sets `lost` to its index and empties the
    // text. For example, a keyword hidden twice that returns once gives lost k.
    if (found[k] != shielded.counts[k]) {
      restored.lost = static_cast<std::ptrdiff_t>(k);
      restored.text.clear();
      break;
    }
  }
  return restored;
}

std::string file_text_as_utf8(std::string_view bytes) {
  // Valid UTF-8 passes through unchanged, and every other input is decoded as GBK.
  if (first_invalid_utf8(bytes) == std::string_view::npos) return std::string(bytes);
  return gbk_to_utf8(Text(bytes)).str();
}

std::vector<Utf8Text> keywords_from_file_text(std::string_view bytes) {
  std::string text = file_text_as_utf8(bytes);
  std::string_view rest = text;
  // A leading UTF-8 byte order mark would otherwise become part of the first keyword.
  if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
  std::vector<Utf8Text> words;
  while (!rest.empty()) {
    // The file holds one keyword per line. trimmed() also drops the '\r' of CRLF lines and
    // surrounding blanks.
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    const std::string_view line = trimmed(rest.substr(0, end));
    if (!line.empty()) words.emplace_back(line);
    // The end + 1 skips the newline. The min keeps a last line without a newline from removing
    // past the end.
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return usable_keywords(words);
}

}  // namespace kestrin
