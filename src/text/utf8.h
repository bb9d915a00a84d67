// UTF-8 decoding and encoding: the one place that knows which byte sequences are UTF-8.
//
// Strict mode takes only well-formed UTF-8: no overlong form, no surrogate, nothing above
// U+10FFFF, no sequence cut short. CESU-8 mode, the form the script engine keeps its strings
// in, also takes a surrogate pair written as two three-byte sequences as the one character
// it stands for; a surrogate without its partner stays ill-formed. An ill-formed sequence is
// its maximal subpart (the longest start of a sequence that could still have been
// well-formed, at least one byte), and every decoding puts one replacement in its place,
// chosen by the caller. Pure functions on byte strings; nothing here fails.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrin {

enum class Utf8Mode { kStrict, kCesu8 };

// The usual replacement for an ill-formed sequence among code points.
inline constexpr char32_t kReplacementCharacter = 0xFFFD;

struct Utf8Sequence {
  char32_t code_point = 0;  // meaningful only when well_formed
  unsigned length = 0;      // bytes taken: 1 to 4, 6 for a CESU-8 pair; at least 1
  bool well_formed = false;
};

// The sequence that starts at bytes[pos] (pos must be below bytes.size()): its code point
// and length when well-formed, otherwise the length of its maximal subpart.
[[nodiscard]] Utf8Sequence decode_utf8_sequence(std::string_view bytes, std::size_t pos,
                                                Utf8Mode mode = Utf8Mode::kStrict) noexcept;

// Byte offset of the first ill-formed sequence, or npos when the whole input is well-formed
// (empty input included).
[[nodiscard]] std::size_t first_invalid_utf8(std::string_view bytes,
                                             Utf8Mode mode = Utf8Mode::kStrict) noexcept;

// Offset of the first byte that is `least` or above (`least` must be 0x80 or above: a lead
// byte at least that high), or npos when there is none. Reads eight bytes at a time.
[[nodiscard]] std::size_t first_byte_from(std::string_view bytes, unsigned char least) noexcept;

// The code points of the input; each ill-formed sequence becomes one `replacement`.
[[nodiscard]] std::u32string decode_utf8(std::string_view bytes,
                                         char32_t replacement = kReplacementCharacter,
                                         Utf8Mode mode = Utf8Mode::kStrict);

// Appends the UTF-8 form of one code point (four bytes above U+FFFF); a surrogate or a value
// above U+10FFFF appends U+FFFD instead.
void append_utf8(std::string& out, char32_t code_point);
// As append_utf8, but a code point above U+FFFF as its surrogate pair, two three-byte
// sequences.
void append_cesu8(std::string& out, char32_t code_point);
// The UTF-8 form of one code point, as append_utf8 writes it.
[[nodiscard]] std::string encode_utf8(char32_t code_point);

// The input read in `from` mode and written in the form of `to` (kStrict: UTF-8, kCesu8:
// characters above U+FFFF as surrogate pairs); each ill-formed sequence becomes the bytes
// of `replacement`. Input that is already in the target form comes back unchanged, without
// a copy.
[[nodiscard]] std::string recode_utf8(std::string bytes, Utf8Mode from, Utf8Mode to,
                                      std::string_view replacement);

}  // namespace kestrin
