// The characters a text would lose on its way to or from GBK: for the warnings and the
// questions that come before the loss (the CLI's warning, the window's question).
#pragma once

#include <cstddef>
#include <string_view>

namespace kestrin {

// Characters that a conversion would lose: how many, and the 1-based line of the first
// (lines end at LF). count 0 means nothing is lost, and first_line is then 0.
struct Losses {
  std::size_t count = 0;
  std::size_t first_line = 0;
  friend bool operator==(const Losses&, const Losses&) = default;
};

// The characters of UTF-8 text that GBK cannot represent (they would become "?"). Each
// ill-formed sequence counts as one lost character, as the conversion writes one "?" for it.
[[nodiscard]] Losses gbk_losses_of_utf8(std::string_view utf8);
// The byte sequences of GBK text that do not decode (a stray lead byte, 0x80, 0xFF, an
// unmapped pair): each would become "?" in the UTF-8 form the services receive.
[[nodiscard]] Losses undecodable_gbk(std::string_view gbk);

}  // namespace kestrin
