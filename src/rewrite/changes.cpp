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

}  // namespace

std::vector<ChangedRun> changed_runs(std::string_view input_utf8, std::string_view output_utf8) {
  std::vector<ChangedRun> runs;
  const std::u32string output = decode_utf8(output_utf8);
  if (output.empty()) return runs;
  const std::u32string input = decode_utf8(input_utf8);

  // changed[i]: no known sequence covers output character i.
  std::vector<bool> changed(output.size(), true);
  if (output.size() < kChangeGram) {
    if (input.find(output) != std::u32string::npos) changed.assign(output.size(), false);
  } else {
    const GramSet known(input);
    std::size_t covered_until = 0;  // characters before this are covered
    for (std::size_t i = 0; i + kChangeGram <= output.size(); ++i) {
      if (known.contains(output.data() + i)) {
        for (std::size_t j = std::max(i, covered_until); j < i + kChangeGram; ++j) changed[j] = false;
        covered_until = i + kChangeGram;
      }
    }
  }

  // The runs, with their byte offsets found by walking the output's sequences once.
  std::size_t byte = 0;
  for (std::size_t i = 0; i < output.size(); ++i) {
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
