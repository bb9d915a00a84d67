// libFuzzer target: any byte sequence through the UTF-8 decoder in both modes. Checks that
// the pieces agree with each other: sequence lengths cover the input exactly, the first
// ill-formed offset is where decoding first replaces, and recoding gives well-formed output
// that decodes to the same characters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "text/utf8.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

void check_mode(std::string_view bytes, kestrin::Utf8Mode mode) {
  using kestrin::Utf8Mode;
  std::u32string by_sequence;
  std::size_t first_bad = std::string_view::npos;
  for (std::size_t pos = 0; pos < bytes.size();) {
    const kestrin::Utf8Sequence sequence = kestrin::decode_utf8_sequence(bytes, pos, mode);
    check(sequence.length >= 1 && sequence.length <= bytes.size() - pos);
    if (!sequence.well_formed && first_bad == std::string_view::npos) first_bad = pos;
    by_sequence.push_back(sequence.well_formed ? sequence.code_point : kestrin::kReplacementCharacter);
    pos += sequence.length;
  }
  check(kestrin::first_invalid_utf8(bytes, mode) == first_bad);
  const std::u32string decoded = kestrin::decode_utf8(bytes, kestrin::kReplacementCharacter, mode);
  check(decoded == by_sequence);

  const std::string utf8 = kestrin::recode_utf8(std::string(bytes), mode, Utf8Mode::kStrict, "\xEF\xBF\xBD");
  check(kestrin::first_invalid_utf8(utf8) == std::string_view::npos);
  check(kestrin::decode_utf8(utf8) == decoded);
  const std::string cesu8 = kestrin::recode_utf8(std::string(bytes), mode, Utf8Mode::kCesu8, "?");
  check(kestrin::first_invalid_utf8(cesu8, Utf8Mode::kCesu8) == std::string_view::npos);
  check(kestrin::recode_utf8(cesu8, Utf8Mode::kCesu8, Utf8Mode::kStrict, "?") ==
        kestrin::recode_utf8(std::string(bytes), mode, Utf8Mode::kStrict, "?"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check_mode(bytes, kestrin::Utf8Mode::kStrict);
  check_mode(bytes, kestrin::Utf8Mode::kCesu8);
  return 0;
}
