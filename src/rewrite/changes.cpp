// The changed runs of a rewrite's output: an open-addressing table of the input's 4-character
// sequences (each slot the position of one sequence in the decoded input), then one pass over
// the output that finds which of its characters some known sequence covers.
#include "rewrite/changes.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>

#include "text/utf8.h"

namespace kestrin {
namespace {

constexpr std::uint32_t kEmpty = UINT32_MAX;

std::uint64_t hash_gram(const char32_t* g) {
  // Each code point takes 21 bits; fold the four into 64 bits and mix.
  std::uint64_t h = (std::uint64_t{g[0]} << 43) ^ (std::uint64_t{g[1]} << 22) ^ (std::uint64_t{g[2]} << 1) ^
                    (std::uint64_t{g[3]} * 0x9E3779B97F4A7C15ULL);
  h ^= h >> 31;
  h *= 0xBF58476D1CE4E5B9ULL;
  h ^= h >> 29;
  return h;
}

bool same_gram(const char32_t* a, const char32_t* b) {
  return a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && a[3] == b[3];
}

// The distinct 4-character sequences of one text, by their first position in it.
class GramSet {
 public:
  explicit GramSet(const std::u32string& text) : text_(text) {
    if (text.size() < kChangeGram) return;
    const std::size_t grams = text.size() - kChangeGram + 1;
    const std::size_t slots = std::bit_ceil(grams * 2);
    mask_ = slots - 1;
    slots_.assign(slots, kEmpty);
    for (std::size_t i = 0; i < grams; ++i) {
      const char32_t* g = text.data() + i;
      std::size_t at = hash_gram(g) & mask_;
      while (slots_[at] != kEmpty && !same_gram(text.data() + slots_[at], g)) at = (at + 1) & mask_;
      if (slots_[at] == kEmpty) slots_[at] = static_cast<std::uint32_t>(i);
    }
  }

  [[nodiscard]] bool contains(const char32_t* g) const {
    if (slots_.empty()) return false;
    std::size_t at = hash_gram(g) & mask_;
    while (slots_[at] != kEmpty) {
      if (same_gram(text_.data() + slots_[at], g)) return true;
      at = (at + 1) & mask_;
    }
    return false;
  }

 private:
  const std::u32string& text_;
  std::vector<std::uint32_t> slots_;
  std::size_t mask_ = 0;
};

// The output's code point at `byte` and its length in bytes (an ill-formed sequence is one
// U+FFFD, as decode_utf8 reads it).
Utf8Sequence next_character(std::string_view utf8, std::size_t byte) {
  Utf8Sequence sequence = decode_utf8_sequence(utf8, byte);
  if (!sequence.well_formed) sequence.code_point = kReplacementCharacter;
  return sequence;
}

}  // namespace

std::vector<ChangedRun> changed_runs(std::string_view input_utf8, std::string_view output_utf8) {
  std::vector<ChangedRun> runs;
  if (output_utf8.empty()) return runs;
  const std::u32string input = decode_utf8(input_utf8);

  // changed[i]: no known sequence covers output character i. The output is read as it goes,
  // its last four characters in a window, so that only the input is held decoded.
  std::vector<bool> changed;
  changed.reserve(output_utf8.size());
  {
    const GramSet known(input);
    char32_t window[kChangeGram] = {};
    std::size_t covered_until = 0;  // characters before this are covered
    std::size_t i = 0;              // characters read
    for (std::size_t byte = 0; byte < output_utf8.size(); ++i) {
      const Utf8Sequence sequence = next_character(output_utf8, byte);
      byte += sequence.length;
      std::copy(window + 1, window + kChangeGram, window);
      window[kChangeGram - 1] = sequence.code_point;
      changed.push_back(true);
      if (i + 1 >= kChangeGram && known.contains(window)) {
        const std::size_t first = i + 1 - kChangeGram;
        for (std::size_t j = std::max(first, covered_until); j <= i; ++j) changed[j] = false;
        covered_until = i + 1;
      }
    }
    if (i < kChangeGram && input.find(decode_utf8(output_utf8)) != std::u32string::npos) {
      changed.assign(i, false);  // a short output is kept when it occurs in the input
    }
  }

  // The runs, with their byte offsets found by walking the output's sequences again.
  std::size_t byte = 0;
  for (std::size_t i = 0; i < changed.size(); ++i) {
    const std::size_t length = decode_utf8_sequence(output_utf8, byte).length;
    if (changed[i]) {
      if (!runs.empty() && runs.back().end_char == i) {
        runs.back().end_char = i + 1;
        runs.back().end_byte = byte + length;
      } else {
        runs.push_back({i, i + 1, byte, byte + length});
      }
    }
    byte += length;
  }
  return runs;
}

}  // namespace kestrin
