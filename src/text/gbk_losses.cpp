// Counting what a conversion to or from GBK would lose.
#include "text/gbk_losses.h"

#include <string>
#include <unordered_map>
#include <vector>

#include "text/codecs.h"
#include "text/utf8.h"

namespace kestrin {
namespace {

// True when one character's conversion came out empty or as "?" (the source is never "?").
bool lost_in_conversion(std::string_view converted) {
  // A "?" in the output marks the loss, since the source character is never "?".
  return converted.empty() || converted.find('?') != std::string_view::npos;
}

}  // namespace

Losses gbk_losses_of_utf8(std::string_view utf8) {
  // Fast path: the whole text survives the trip to GBK and back.
  const Utf8Text whole{std::string(utf8)};
  // The fast path is taken only when Utf8Text kept every byte and the round trip returns the input
  // unchanged. Empty text skips it, and the loop then gives no losses.
  if (whole.size() == utf8.size() && !utf8.empty() &&
      gbk_to_utf8(utf8_to_gbk(whole)).view() == utf8) {
    return {};
  }
  Losses losses;
  // Each distinct code point is converted once, whatever its number of occurrences.
  std::unordered_map<char32_t, bool> lost_cache;
  std::size_t line = 1;
  for (std::size_t pos = 0; pos < utf8.size();) {
    const Utf8Sequence sequence = decode_utf8_sequence(utf8, pos);
    bool lost = false;
    if (!sequence.well_formed) {
      lost = true;
    } else if (sequence.code_point >= 0x80) {
      auto [it, fresh] = lost_cache.try_emplace(sequence.code_point, false);
      if (fresh) {
        it->second = lost_in_conversion(utf8_to_gbk(Utf8Text(utf8.substr(pos, sequence.length))).view());
      }
      lost = it->second;
    }
    // The post-increment records first_line only when count goes from 0 to 1.
    if (lost && losses.count++ == 0) losses.first_line = line;
    if (utf8[pos] == '\n') ++line;
    pos += sequence.length;
  }
  return losses;
}

Losses undecodable_gbk(std::string_view gbk) {
  const Text whole{std::string(gbk)};
  if (whole.size() == gbk.size() && !gbk.empty() &&
      utf8_to_gbk(gbk_to_utf8(whole)).view() == gbk) {
    return {};
  }
  Losses losses;
  // Keys are a lone byte 80-FF or a pair lead<<8|trail of at least 0x8140, so the two kinds never
  // collide and every key fits below 0x10000.
  std::vector<signed char> lost_cache(0x10000, -1);  // by unit value; -1 unknown
  std::size_t line = 1;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(gbk[i]); };
  for (std::size_t pos = 0; pos < gbk.size();) {
    const unsigned char lead = byte(pos);
    std::size_t length = 1;
    bool lost = false;
    if (lead >= 0x80) {
      // A lead byte without a valid trail is checked as one byte, and the next byte is read on its
      // own. For example, 81 7F gives a lone 0x81, then ASCII 0x7F.
      if (lead >= 0x81 && lead <= 0xFE && pos + 1 < gbk.size() && byte(pos + 1) >= 0x40 &&
          byte(pos + 1) <= 0xFE && byte(pos + 1) != 0x7F) {
        length = 2;
      }
      const unsigned key = length == 2 ? (lead << 8 | byte(pos + 1)) : lead;
      if (lost_cache[key] < 0) {
        lost_cache[key] = lost_in_conversion(gbk_to_utf8(Text(gbk.substr(pos, length))).view());
      }
      lost = lost_cache[key] != 0;
    }
    if (lost && losses.count++ == 0) losses.first_line = line;
    if (gbk[pos] == '\n') ++line;
    pos += length;
  }
  return losses;
}

}  // namespace kestrin
