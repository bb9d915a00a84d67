// The decoder follows Unicode's table of well-formed byte sequences: the lead byte fixes the
// length and the range the second byte may take, which rules out overlong forms, surrogates
// (in strict mode) and values above U+10FFFF without computing the code point first. Runs of
// ASCII are skipped eight bytes at a time, since most of what passes through here is ASCII
// markup around the characters that matter.
#include "text/utf8.h"

#include <cstdint>
#include <cstring>

namespace kestrin {
namespace {

bool is_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// Length of the run of ASCII bytes at the start of `bytes`.
std::size_t ascii_run(std::string_view bytes) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes.data() + i, sizeof word);
    if ((word & kHighBits) != 0) break;
  }
  while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
  return i;
}

void append_three_bytes(std::string& out, char32_t c) {
  out += static_cast<char>(0xE0 | (c >> 12));
  out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out += static_cast<char>(0x80 | (c & 0x3F));
}

// The sequence at p, with `left` bytes from p to the end of the input (at least one).
Utf8Sequence decode_general(const unsigned char* p, std::size_t left, Utf8Mode mode) noexcept {
  const unsigned char lead = p[0];
  if (lead < 0x80) return {lead, 1, true};

  unsigned length = 0;
  unsigned char low = 0x80;  // the range the second byte must lie in
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;                               // overlong
    if (lead == 0xED && mode == Utf8Mode::kStrict) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return {0, 1, false};  // a continuation byte, C0, C1 or F5 to FF
  }

  char32_t code_point = lead & (0x7Fu >> length);
  for (unsigned i = 1; i < length; ++i) {
    if (i >= left) return {0, i, false};
    const unsigned char next = p[i];
    if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return {0, i, false};
    code_point = (code_point << 6) | (next & 0x3Fu);
  }
  if (!is_surrogate(code_point)) return {code_point, length, true};

  // CESU-8 mode only: a high surrogate counts when a low one follows at once.
  if (code_point <= 0xDBFF && left >= 6 && p[3] == 0xED && p[4] >= 0xB0 && p[4] <= 0xBF &&
      (p[5] & 0xC0) == 0x80) {
    const char32_t low_unit = 0xD000 | ((p[4] & 0x3Fu) << 6) | (p[5] & 0x3Fu);
    return {0x10000 + ((code_point - 0xD800) << 10) + (low_unit - 0xDC00), 6, true};
  }
  return {0, 3, false};
}

// As decode_general, with the two cases that make up nearly all text taken first: ASCII, and
// a three-byte character outside the surrogate range (every CJK character).
inline Utf8Sequence decode_at(const unsigned char* p, std::size_t left, Utf8Mode mode) noexcept {
  const unsigned char lead = p[0];
  if (lead < 0x80) return {lead, 1, true};
  if ((lead & 0xF0) == 0xE0 && left >= 3 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80) {
    const char32_t code_point = ((lead & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
    if (code_point >= 0x800 && !is_surrogate(code_point)) return {code_point, 3, true};
  }
  return decode_general(p, left, mode);
}

const unsigned char* bytes_of(std::string_view bytes) { return reinterpret_cast<const unsigned char*>(bytes.data()); }

}  // namespace

Utf8Sequence decode_utf8_sequence(std::string_view bytes, std::size_t pos, Utf8Mode mode) noexcept {
  return decode_at(bytes_of(bytes) + pos, bytes.size() - pos, mode);
}


std::size_t first_invalid_utf8(std::string_view bytes, Utf8Mode mode) noexcept {
  const unsigned char* p = bytes_of(bytes);
  const std::size_t n = bytes.size();
  for (std::size_t pos = 0; pos < n;) {
    const unsigned char lead = p[pos];
    if (lead < 0x80) {
      pos += ascii_run(bytes.substr(pos));
      continue;
    }
    // A three-byte character (every CJK character) is checked here without decoding it:
    // continuation bytes, no overlong form after E0, no surrogate after ED.
    if ((lead & 0xF0) == 0xE0 && pos + 2 < n && (p[pos + 1] & 0xC0) == 0x80 && (p[pos + 2] & 0xC0) == 0x80 &&
        (lead != 0xE0 || p[pos + 1] >= 0xA0) && (lead != 0xED || p[pos + 1] <= 0x9F)) {
      pos += 3;
      continue;
    }
    const Utf8Sequence sequence = decode_at(bytes_of(bytes) + pos, bytes.size() - pos, mode);
    if (!sequence.well_formed) return pos;
    pos += sequence.length;
  }
  return std::string_view::npos;
}

std::size_t first_byte_from(std::string_view bytes, unsigned char least) noexcept {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  constexpr std::uint64_t kLowBits = 0x7F7F7F7F7F7F7F7FULL;
  // A byte b of 0x80 or above is `least` or above when (b & 0x7F) + (0x100 - least) carries
  // into its high bit; the sum stays below 0x100, so no byte carries into the next.
  const std::uint64_t add = 0x0101010101010101ULL * static_cast<std::uint64_t>(0x100 - least);
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes.data() + i, sizeof word);
    if ((((word & kLowBits) + add) & word & kHighBits) != 0) break;
  }
  for (; i < bytes.size(); ++i) {
    if (static_cast<unsigned char>(bytes[i]) >= least) return i;
  }
  return std::string_view::npos;
}

std::u32string decode_utf8(std::string_view bytes, char32_t replacement, Utf8Mode mode) {
  std::u32string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const Utf8Sequence sequence = decode_at(bytes_of(bytes) + pos, bytes.size() - pos, mode);
    out.push_back(sequence.well_formed ? sequence.code_point : replacement);
    pos += sequence.length;
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if (is_surrogate(c) || c > 0x10FFFF) c = kReplacementCharacter;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    append_three_bytes(out, c);
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

void append_cesu8(std::string& out, char32_t c) {
  if (c < 0x10000 || c > 0x10FFFF) {
    append_utf8(out, c);
    return;
  }
  const char32_t v = c - 0x10000;
  append_three_bytes(out, 0xD800 + (v >> 10));
  append_three_bytes(out, 0xDC00 + (v & 0x3FF));
}

std::string encode_utf8(char32_t code_point) {
  std::string out;
  append_utf8(out, code_point);
  return out;
}

std::string recode_utf8(std::string bytes, Utf8Mode from, Utf8Mode to, std::string_view replacement) {
  const std::string_view in = bytes;
  std::string out;
  bool changed = false;
  std::size_t copied = 0;  // bytes of `in` already accounted for in `out`
  for (std::size_t pos = 0; pos < in.size();) {
    if (static_cast<unsigned char>(in[pos]) < 0x80) {
      pos += ascii_run(in.substr(pos));
      continue;
    }
    const Utf8Sequence sequence = decode_at(bytes_of(in) + pos, in.size() - pos, from);
    // A sequence stays as it is unless it is ill-formed or written the other way: four
    // bytes where CESU-8 wants a pair, a pair where UTF-8 wants four bytes.
    const bool rewrite = !sequence.well_formed || (sequence.length == 4 && to == Utf8Mode::kCesu8) ||
                         (sequence.length == 6 && to == Utf8Mode::kStrict);
    if (rewrite) {
      if (!changed) {
        out.reserve(in.size() + in.size() / 4);
        changed = true;
      }
      out.append(in.substr(copied, pos - copied));
      if (!sequence.well_formed) {
        out.append(replacement);
      } else if (to == Utf8Mode::kCesu8) {
        append_cesu8(out, sequence.code_point);
      } else {
        append_utf8(out, sequence.code_point);
      }
      copied = pos + sequence.length;
    }
    pos += sequence.length;
  }
  if (!changed) return bytes;
  out.append(in.substr(copied));
  return out;
}

}  // namespace kestrin
