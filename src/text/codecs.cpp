// Code-page conversion, Base64 and hex digests.
//
// Every conversion goes through UTF-16, as the platform's own conversions do. This file knows
// which byte sequences are well-formed (GBK's single bytes and lead/trail pairs, UTF-8, UTF-16
// surrogate pairs) and puts one "?" in place of each ill-formed sequence; the platform layer
// (text/platform.h) converts only the well-formed runs between them, so the same input gives
// the same result on every platform. UTF-8 is decoded and encoded here.
#include "text/codecs.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "text/cp936_tables.h"
#include "text/platform.h"
#include "text/utf8.h"

namespace kestrin {
namespace {

// ---------------------------------------------------------------------------------------
// Well-formed sequences

enum class Encoding { kGbk, kUtf8 };

std::optional<Encoding> encoding_of_code_page(int code_page) {
  switch (code_page) {
    case kCodePageAnsi:
    case kCodePageGbk:
      return Encoding::kGbk;
    case kCodePageUtf8:
      return Encoding::kUtf8;
    default:
      return std::nullopt;
  }
}

bool is_gbk_lead(unsigned char c) { return c >= 0x81 && c <= 0xFE; }
bool is_gbk_trail(unsigned char c) { return c >= 0x40 && c <= 0xFE && c != 0x7F; }
bool is_surrogate(char16_t u) { return u >= 0xD800 && u <= 0xDFFF; }
bool is_high_surrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// GBK to UTF-16. Single bytes up to 0x80 and lead/trail pairs go to the platform in runs; a
// lead byte without a valid trail byte, a lone 0xFF, and a lead byte at the end each become
// one "?" (a lead byte's bad partner is read again on its own).
bool decode_gbk(std::string_view gbk, std::u16string& out) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(gbk.data());
  const std::size_t n = gbk.size();
  if (const cp936::DecodeTable* table = cp936::decode_table()) {
    for (std::size_t i = 0; i < n; ++i) {
      const unsigned char c = bytes[i];
      if (c <= 0x80) {
        out.push_back(table->single[c]);
      } else if (is_gbk_lead(c) && i + 1 < n && is_gbk_trail(bytes[i + 1])) {
        out.push_back(table->pair[(c - cp936::kFirstLead) * 256 + bytes[i + 1]]);
        ++i;
      } else {
        out.push_back(u'?');
      }
    }
    return true;
  }
  std::size_t run = 0;
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = bytes[i];
    if (c <= 0x80) {
      ++i;
    } else if (is_gbk_lead(c) && i + 1 < n && is_gbk_trail(bytes[i + 1])) {
      i += 2;
    } else {
      if (!platform::cp936_decode(gbk.substr(run, i - run), out)) return false;
      out.push_back(u'?');
      run = ++i;
    }
  }
  return platform::cp936_decode(gbk.substr(run), out);
}

// Reads UTF-8 and hands each character's code point to `put`, or kIllFormed for each
// ill-formed sequence (its maximal subpart). ASCII and the three-byte sequences of Chinese
// text are read inline; everything else by the shared UTF-8 decoder.
constexpr char32_t kIllFormed = 0xFFFFFFFF;

template <typename Put>
void read_utf8(std::string_view utf8, Put&& put) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(utf8.data());
  const std::size_t n = utf8.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = bytes[i];
    if (c < 0x80) {
      put(char32_t{c});
      ++i;
      continue;
    }
    // E1-EC and EE-EF lead three-byte sequences whose continuation bytes are all 80-BF.
    if ((c & 0xF0) == 0xE0 && c != 0xE0 && c != 0xED && i + 2 < n && (bytes[i + 1] & 0xC0) == 0x80 &&
        (bytes[i + 2] & 0xC0) == 0x80) {
      put(static_cast<char32_t>(((c & 0x0F) << 12) | ((bytes[i + 1] & 0x3F) << 6) | (bytes[i + 2] & 0x3F)));
      i += 3;
      continue;
    }
    const Utf8Sequence sequence = decode_utf8_sequence(utf8, i);
    i += sequence.length;
    put(sequence.well_formed ? sequence.code_point : kIllFormed);
  }
}

// UTF-8 to UTF-16; each ill-formed sequence becomes one "?".
void decode_utf8_to(std::string_view utf8, std::u16string& out) {
  const std::size_t start = out.size();
  out.resize(start + utf8.size());  // never more units than bytes
  char16_t* o = out.data() + start;
  read_utf8(utf8, [&o](char32_t c) {
    if (c == kIllFormed) {
      *o++ = u'?';
    } else if (c < 0x10000) {
      *o++ = static_cast<char16_t>(c);
    } else {
      const char32_t v = c - 0x10000;
      *o++ = static_cast<char16_t>(0xD800 + (v >> 10));
      *o++ = static_cast<char16_t>(0xDC00 + (v & 0x3FF));
    }
  });
  out.resize(static_cast<std::size_t>(o - out.data()));
}

// UTF-16 to UTF-8; a lone surrogate becomes "?".
void encode_utf8_to(std::u16string_view units, std::string& out) {
  const std::size_t n = units.size();
  const std::size_t start = out.size();
  out.resize(start + 3 * n);  // a pair takes 4 bytes for 2 units, any other unit at most 3
  auto* o = reinterpret_cast<unsigned char*>(out.data() + start);
  for (std::size_t i = 0; i < n; ++i) {
    const char16_t u = units[i];
    if (u < 0x80) {
      *o++ = static_cast<unsigned char>(u);
    } else if (u < 0x800) {
      *o++ = static_cast<unsigned char>(0xC0 | (u >> 6));
      *o++ = static_cast<unsigned char>(0x80 | (u & 0x3F));
    } else if (!is_surrogate(u)) {
      *o++ = static_cast<unsigned char>(0xE0 | (u >> 12));
      *o++ = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F));
      *o++ = static_cast<unsigned char>(0x80 | (u & 0x3F));
    } else if (is_high_surrogate(u) && i + 1 < n && is_low_surrogate(units[i + 1])) {
      const char32_t c = 0x10000 + ((char32_t{u} - 0xD800) << 10) + (char32_t{units[i + 1]} - 0xDC00);
      ++i;
      *o++ = static_cast<unsigned char>(0xF0 | (c >> 18));
      *o++ = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
      *o++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      *o++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
    } else {
      *o++ = '?';
    }
  }
  out.resize(static_cast<std::size_t>(reinterpret_cast<char*>(o) - out.data()));
}

// UTF-16 to GBK. Code page 936 has no character beyond U+FFFF: a surrogate pair becomes one
// "?", a lone surrogate too; the runs between go to the platform.
bool encode_gbk(std::u16string_view units, std::string& out) {
  const std::size_t n = units.size();
  if (const cp936::EncodeTable* table = cp936::encode_table()) {
    for (std::size_t i = 0; i < n; ++i) {
      const char16_t u = units[i];
      if (is_surrogate(u)) {
        out.push_back('?');
        if (is_high_surrogate(u) && i + 1 < n && is_low_surrogate(units[i + 1])) ++i;
        continue;
      }
      const std::uint16_t code = table->code[u];
      if (code > 0xFF) out.push_back(static_cast<char>(code >> 8));
      out.push_back(static_cast<char>(code & 0xFF));
    }
    return true;
  }
  std::size_t run = 0;
  std::size_t i = 0;
  while (i < n) {
    if (!is_surrogate(units[i])) {
      ++i;
      continue;
    }
    if (!platform::cp936_encode(units.substr(run, i - run), out)) return false;
    out.push_back('?');
    i += (is_high_surrogate(units[i]) && i + 1 < n && is_low_surrogate(units[i + 1])) ? 2 : 1;
    run = i;
  }
  return platform::cp936_encode(units.substr(run), out);
}

bool decode(Encoding from, std::string_view text, std::u16string& out) {
  if (from == Encoding::kGbk) return decode_gbk(text, out);
  decode_utf8_to(text, out);
  return true;
}

bool encode(Encoding to, std::u16string_view units, std::string& out) {
  if (to == Encoding::kGbk) return encode_gbk(units, out);
  encode_utf8_to(units, out);
  return true;
}

// Appends the UTF-8 form of a unit that is no surrogate.
[[gnu::always_inline]] inline unsigned char* put_utf8(unsigned char* o, char16_t u) {
  if (u >= 0x800) {  // the usual case: a Chinese character
    o[0] = static_cast<unsigned char>(0xE0 | (u >> 12));
    o[1] = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F));
    o[2] = static_cast<unsigned char>(0x80 | (u & 0x3F));
    return o + 3;
  }
  if (u < 0x80) {
    *o++ = static_cast<unsigned char>(u);
  } else if (u < 0x800) {
    *o++ = static_cast<unsigned char>(0xC0 | (u >> 6));
    *o++ = static_cast<unsigned char>(0x80 | (u & 0x3F));
  }
  return o;
}

// GBK to UTF-8 through the decoding table, with the same "?" as decode_gbk.
std::string gbk_to_utf8_by_table(const cp936::DecodeTable& table, std::string_view gbk) {
  static_assert(sizeof(cp936::DecodeTable::Utf8) == 4);
  const auto* bytes = reinterpret_cast<const unsigned char*>(gbk.data());
  const std::size_t n = gbk.size();
  // A byte gives at most three, a pair at most three; one more for the four-byte copies.
  std::string out(3 * n + 1, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = bytes[i];
    if (c < 0x80) {
      *o++ = c;
      ++i;
      continue;
    }
    if (is_gbk_lead(c) && i + 1 < n) {
      const cp936::DecodeTable::Utf8& utf8 = table.pair_utf8[(c - cp936::kFirstLead) * 256 + bytes[i + 1]];
      if (utf8.length != 0) {
        std::memcpy(o, &utf8, 4);
        o += utf8.length;
        i += 2;
        continue;
      }
    }
    o = c == 0x80 ? put_utf8(o, table.single[c]) : (*o = '?', o + 1);
    ++i;
  }
  out.resize(static_cast<std::size_t>(reinterpret_cast<char*>(o) - out.data()));
  return out;
}

// UTF-8 to GBK through the encoding table, with the same "?" as decode_utf8_to then
// encode_gbk: one for each ill-formed sequence and one for each character beyond U+FFFF.
std::string utf8_to_gbk_by_table(const cp936::EncodeTable& table, std::string_view utf8) {
  std::string out(utf8.size(), '\0');  // never more bytes than the UTF-8 form has
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  read_utf8(utf8, [&o, &table](char32_t c) {
    if (c >= 0x10000) {  // ill-formed, or beyond what code page 936 holds
      *o++ = '?';
      return;
    }
    const std::uint16_t code = table.code[c];
    if (code > 0xFF) *o++ = static_cast<unsigned char>(code >> 8);
    *o++ = static_cast<unsigned char>(code & 0xFF);
  });
  out.resize(static_cast<std::size_t>(reinterpret_cast<char*>(o) - out.data()));
  return out;
}

// `text` decoded from `from` and encoded in `to`; empty when the platform cannot convert.
std::string convert(Encoding from, Encoding to, std::string_view text) {
  if (from == Encoding::kGbk && to == Encoding::kUtf8) {
    if (const cp936::DecodeTable* table = cp936::decode_table()) return gbk_to_utf8_by_table(*table, text);
  } else if (from == Encoding::kUtf8 && to == Encoding::kGbk) {
    if (const cp936::EncodeTable* table = cp936::encode_table()) return utf8_to_gbk_by_table(*table, text);
  }
  std::u16string units;
  units.reserve(text.size());
  if (!decode(from, text, units)) return {};
  std::string out;
  if (!encode(to, units, out)) return {};
  return out;
}

// ---------------------------------------------------------------------------------------
// Digests

constexpr char kHexUpper[] = "0123456789ABCDEF";
constexpr char kHexLower[] = "0123456789abcdef";

using Digest = std::array<unsigned char, platform::kMd5Size>;

std::string hex_of(const Digest& digest, const char* table) {
  std::string hex(2 * digest.size(), '\0');
  for (std::size_t i = 0; i < digest.size(); ++i) {
    hex[2 * i] = table[digest[i] >> 4];
    hex[2 * i + 1] = table[digest[i] & 0x0F];
  }
  return hex;
}

// ---------------------------------------------------------------------------------------
// Base64

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two characters of every 12-bit value, so three bytes take two lookups.
struct Base64Pairs {
  std::array<char, 2 * 4096> chars{};
  constexpr Base64Pairs() {
    for (std::size_t v = 0; v < 4096; ++v) {
      chars[2 * v] = kBase64Alphabet[v >> 6];
      chars[2 * v + 1] = kBase64Alphabet[v & 63];
    }
  }
};
constexpr Base64Pairs kBase64Pairs;

// ---------------------------------------------------------------------------------------
// Wide text

// The UTF-16LE units of `bytes` read in `from`, and one zero unit; empty when the platform
// cannot convert.
Bytes wide_of(Encoding from, std::string_view bytes) {
  std::u16string units;
  units.reserve(bytes.size() + 1);
  if (!decode(from, bytes, units)) return {};
  units.push_back(u'\0');
  Bytes wide(std::string(2 * units.size(), '\0'));
  std::string& out = wide.str();
  for (std::size_t i = 0; i < units.size(); ++i) {
    out[2 * i] = static_cast<char>(units[i] & 0xFF);
    out[2 * i + 1] = static_cast<char>(units[i] >> 8);
  }
  return wide;
}

// The wide text up to its first zero unit written in `to`; a half unit at the end is "?".
// Empty when the platform cannot convert.
std::string bytes_of_wide(Encoding to, const Bytes& wide) {
  if (wide.empty()) return {};
  const std::string_view bytes = wide.view();
  std::u16string units;
  units.reserve(bytes.size() / 2);
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    const auto unit = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                            (static_cast<unsigned char>(bytes[i + 1]) << 8));
    if (unit == 0) break;
    units.push_back(unit);
  }
  std::string text;
  if (!encode(to, units, text)) return {};
  if (i + 1 == bytes.size()) text.push_back('?');  // half a unit at the end
  return text;
}

}  // namespace

Bytes to_wide(const Text& text, std::optional<int> code_page) {
  const auto from = encoding_of_code_page(code_page.value_or(kCodePageUtf8));
  if (!from) return {};
  return wide_of(*from, text.view());
}

Text from_wide(const Bytes& wide, std::optional<int> code_page) {
  const auto to = encoding_of_code_page(code_page.value_or(kCodePageAnsi));
  if (!to) return {};
  return Text(bytes_of_wide(*to, wide));
}

Bytes to_wide(const Utf8Text& text) { return wide_of(Encoding::kUtf8, text.view()); }

Utf8Text from_wide_to_utf8(const Bytes& wide) { return Utf8Text(bytes_of_wide(Encoding::kUtf8, wide)); }

Utf8Text gbk_to_utf8(const Text& text) {
  if (text.empty()) return {};
  return Utf8Text(convert(Encoding::kGbk, Encoding::kUtf8, text.view()));
}

Text utf8_to_gbk(const Utf8Text& text) {
  if (text.empty()) return {};
  return Text(convert(Encoding::kUtf8, Encoding::kGbk, text.view()));
}

bool gbk_round_trips(std::string_view utf8) {
  const cp936::RoundTripSet* set = cp936::round_trip_set();
  if (set == nullptr) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const std::size_t n = utf8.size();
  std::size_t i = 0;
  // While three bytes are left, a Chinese character is read without bounds checks.
  while (i + 3 <= n) {
    const unsigned c = p[i];
    if (c < 0x80) {
      if (!set->has(static_cast<char16_t>(c))) return false;
      ++i;
      continue;
    }
    const unsigned c1 = p[i + 1];
    const unsigned c2 = p[i + 2];
    if ((c & 0xF0) == 0xE0 && ((c1 & 0xC0) | ((c2 & 0xC0) << 8)) == 0x8080) {
      const auto code_point = static_cast<char16_t>(((c & 0x0F) << 12) | ((c1 & 0x3F) << 6) | (c2 & 0x3F));
      // An overlong form (below U+0800) or a surrogate is ill-formed; neither is in the set.
      if (code_point < 0x800 || !set->has(code_point)) return false;
      i += 3;
      continue;
    }
    if (c < 0xC2 || c >= 0xE0 || (c1 & 0xC0) != 0x80) return false;  // beyond U+FFFF, or ill-formed
    if (!set->has(static_cast<char16_t>(((c & 0x1F) << 6) | (c1 & 0x3F)))) return false;
    i += 2;
  }
  for (; i < n; ++i) {  // at most two bytes: ASCII, or one two-byte character
    const unsigned c = p[i];
    if (c < 0x80) {
      if (!set->has(static_cast<char16_t>(c))) return false;
    } else if (c >= 0xC2 && c < 0xE0 && i + 1 < n && (p[i + 1] & 0xC0) == 0x80) {
      if (!set->has(static_cast<char16_t>(((c & 0x1F) << 6) | (p[i + 1] & 0x3F)))) return false;
      ++i;
    } else {
      return false;
    }
  }
  return true;
}

Text base64_encode(const Bytes& data) {
  const std::size_t n = data.size();
  if (n == 0) return {};
  const auto* in = reinterpret_cast<const unsigned char*>(data.data());
  std::string out((n + 2) / 3 * 4, '\0');
  char* o = out.data();
  const char* pairs = kBase64Pairs.chars.data();
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3, o += 4) {
    const std::uint32_t group = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
    std::memcpy(o, pairs + 2 * (group >> 12), 2);
    std::memcpy(o + 2, pairs + 2 * (group & 0xFFF), 2);
  }
  if (const std::size_t rest = n - i; rest > 0) {
    const std::uint32_t group =
        (std::uint32_t{in[i]} << 16) | (rest == 2 ? std::uint32_t{in[i + 1]} << 8 : 0);
    o[0] = kBase64Alphabet[group >> 18];
    o[1] = kBase64Alphabet[(group >> 12) & 63];
    o[2] = rest == 2 ? kBase64Alphabet[(group >> 6) & 63] : '=';
    o[3] = '=';
  }
  return Text(std::move(out));
}

Text hash_hex(const Bytes& data, int algorithm, int digest_length) {
  if (algorithm != kAlgorithmMd5 || digest_length < kMd5Length) return {};
  Digest digest{};
  if (!platform::md5_digest(data.view(), digest)) return {};
  return Text(hex_of(digest, kHexUpper));
}

Text md5_hex(const Bytes& data, std::optional<bool> upper_case, std::optional<bool> middle_16) {
  Digest digest{};
  if (!platform::md5_digest(data.view(), digest)) return {};
  std::string hex = hex_of(digest, upper_case.value_or(false) ? kHexUpper : kHexLower);
  if (middle_16.value_or(false)) hex = hex.substr(8, 16);
  return Text(std::move(hex));
}

}  // namespace kestrin
