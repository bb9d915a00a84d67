// Tests of the code-page conversions, Base64 and the digests.
#include "text/codecs.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
// wincrypt.h needs the Windows types first.
#include <wincrypt.h>
#else
#include <openssl/evp.h>
#endif

#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "text/cp936_table.h"
#include "text/cp936_tables.h"
#include "text/platform.h"
#include "text/text_ops.h"
#include "text/utf8.h"

namespace kestrin {
namespace {

Text T(const std::string& s) { return Text(s); }
Utf8Text U(const std::string& s) { return Utf8Text(s); }
Bytes B(const std::string& s) { return Bytes(s); }

std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// Each conversion takes only the encoding it converts from, and says in its result's type
// what it gives: GBK text handed to utf8_to_gbk, or UTF-8 handed to gbk_to_utf8, does not
// build.
template <typename T>
concept ConvertsToGbk = requires(const T& t) { utf8_to_gbk(t); };
template <typename T>
concept ConvertsToUtf8 = requires(const T& t) { gbk_to_utf8(t); };
static_assert(ConvertsToGbk<Utf8Text> && !ConvertsToGbk<Text> && !ConvertsToGbk<std::string>);
static_assert(ConvertsToUtf8<Text> && !ConvertsToUtf8<Utf8Text> && !ConvertsToUtf8<std::string>);
static_assert(std::is_same_v<decltype(gbk_to_utf8(Text())), Utf8Text>);
static_assert(std::is_same_v<decltype(utf8_to_gbk(Utf8Text())), Text>);
static_assert(std::is_same_v<decltype(from_wide_to_utf8(Bytes())), Utf8Text>);

constexpr const char* kEuroGbk = "\x80";
constexpr const char* kEuroUtf8 = "\xE2\x82\xAC";

TEST(CodecConversion, KnownCharactersBothWays) {
  struct Case {
    std::string gbk, utf8;
  };
  const std::vector<Case> cases = {
      {"\xD6\xD0\xCE\xC4", "\xE4\xB8\xAD\xE6\x96\x87"},  // 中文
      {"", ""},
      {"plain ASCII\r\n", "plain ASCII\r\n"},
      {"\xC4\xE3\xBA\xC3, world", "\xE4\xBD\xA0\xE5\xA5\xBD, world"},  // 你好
      {"\xA1\xA1", "\xE3\x80\x80"},                      // full-width space
      {"\xA3\xA1", "\xEF\xBC\x81"},                      // full-width !
      {"\xA8\xA6", "\xC3\xA9"},                          // é
      {"\x81\x40", "\xE4\xB8\x82"},                      // first two-byte character
      // The user-defined areas are private-use characters, as on Windows.
      {"\xA2\xA0", "\xEE\x96\x85"},                      // U+E585
      {"\xAA\xA1", "\xEE\x80\x80"},                      // U+E000, the first
      {"\xA1\x40", "\xEE\x93\x86"},                      // U+E4C6
      {"\xD7\xFA", "\xEE\xA0\x90"},                      // U+E810
      {"\xFE\xFE", "\xEE\x93\x85"},                      // U+E4C5
      {"\xA1\xA4", "\xC2\xB7"},                          // middle dot
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hex(gbk_to_utf8(T(c.gbk)).view()), hex(c.utf8)) << hex(c.gbk);
    EXPECT_EQ(hex(utf8_to_gbk(U(c.utf8)).view()), hex(c.gbk)) << hex(c.utf8);
  }
}

// Texts whose UTF-8 form outgrows twice their GBK length: each is converted whole.
TEST(CodecConversion, EuroSignTextsAreNeverCut) {
  struct Case {
    std::string gbk, utf8;
  };
  std::string many_gbk, many_utf8;
  for (int i = 0; i < 5000; ++i) {
    many_gbk += kEuroGbk;
    many_utf8 += kEuroUtf8;
  }
  const std::vector<Case> cases = {
      {kEuroGbk, kEuroUtf8},
      {std::string(kEuroGbk) + kEuroGbk, std::string(kEuroUtf8) + kEuroUtf8},  // 6 bytes
      {std::string(kEuroGbk) + kEuroGbk + kEuroGbk + "a",
       std::string(kEuroUtf8) + kEuroUtf8 + kEuroUtf8 + "a"},
      {many_gbk, many_utf8},
      {many_gbk + "\xD6\xD0" + many_gbk, many_utf8 + "\xE4\xB8\xAD" + many_utf8},
  };
  for (const Case& c : cases) {
    const Utf8Text utf8 = gbk_to_utf8(T(c.gbk));
    EXPECT_EQ(utf8.size(), c.utf8.size());
    EXPECT_EQ(utf8, U(c.utf8));
    EXPECT_EQ(utf8_to_gbk(utf8), T(c.gbk));
  }
}

// One "?" per sequence that is invalid or that the target lacks; the rest converts.
TEST(CodecConversion, BadSequencesBecomeQuestionMarks) {
  struct Case {
    std::string input, expected;
  };
  const std::vector<Case> to_gbk = {
      {"a\xFF" "b", "a?b"},
      {"a\xE4\xB8", "a?"},                      // cut off at the end
      {"a\xE4\xB8" "b\xE4\xB8\xAD", "a?b\xD6\xD0"},
      {"\xF0\x9F\x98\x80!", "?!"},               // an emoji: valid, but not in GBK
      {"x\xED\xA0\x80y", "x???y"},               // an encoded surrogate is not UTF-8
      {"\xC0\x80", "??"},                        // overlong
      {"\xF4\x90\x80\x80", "????"},              // beyond U+10FFFF
      {"\x80\xBF" "a", "??a"},                   // stray continuation bytes
      {"\xE0\xA4\x85\xE4\xB8\xAD", "?\xD6\xD0"}, // Devanagari, then 中
      {"\xEF\xBB\xBF{}", "?{}"},                 // a byte-order mark has no GBK form
      {"\xC2\xAA" "a", "?a"},                    // no best-fit look-alike: ª is not "a"
      {"a\xC2\xAD" "b", "a?b"},                  // a soft hyphen is not dropped
      {"\xE2\x82\xAC", "\x80"},                  // the euro sign is one byte
  };
  for (const Case& c : to_gbk) {
    EXPECT_EQ(hex(utf8_to_gbk(U(c.input)).view()), hex(c.expected)) << hex(c.input);
  }
  const std::vector<Case> to_utf8 = {
      {"a\x81", "a?"},                // a first byte cut off at the end
      {"\xD6\xD0\xCE", "\xE4\xB8\xAD?"},
      {"a\x81\x30" "b", "a?0b"},      // no valid second byte: only the first is lost
      {"\xFF\xD6\xD0", "?\xE4\xB8\xAD"},          // a lone 0xFF is invalid
      {"\xD6\xFF" "a", "??a"},                  // 0xFF is no trail byte either
      {"\xD6\x7F" "a", "?\x7F" "a"},             // nor is 0x7F, which stands on its own
  };
  for (const Case& c : to_utf8) {
    EXPECT_EQ(hex(gbk_to_utf8(T(c.input)).view()), hex(c.expected)) << hex(c.input);
  }
}

// Code page 936 as the Windows API maps it, from the reference table written under wine.
class Cp936AgreesWithWindows : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const auto parsed = test::parse_cp936_table(test::read_reference_file());
    ASSERT_TRUE(parsed.has_value()) << "cannot read " << KESTRIN_CP936_REFERENCE;
    table_ = std::make_unique<test::Cp936Table>(*parsed);
  }
  static std::string utf8_of(char16_t unit) { return encode_utf8(unit); }
  static inline std::unique_ptr<test::Cp936Table> table_;
};

// Every byte alone and every two-byte code: decoded as Windows decodes it (an invalid one as
// "?"), and back to the same code. Converted one by one and all at once in one text.
TEST_F(Cp936AgreesWithWindows, EveryCodeDecodesAndRoundTrips) {
  ASSERT_TRUE(table_);
  std::string all_gbk, all_utf8;
  for (int b = 1; b < 256; ++b) {
    const std::string gbk(1, static_cast<char>(b));
    const auto& unit = table_->single[static_cast<std::size_t>(b)];
    const std::string expected = unit ? utf8_of(*unit) : "?";
    ASSERT_EQ(hex(gbk_to_utf8(T(gbk)).view()), hex(expected)) << hex(gbk);
    if (unit) {
      ASSERT_EQ(hex(utf8_to_gbk(U(expected)).view()), hex(gbk));
    }
  }
  int pairs = 0, private_use = 0;
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int i = 0; i < test::kTrailsPerLead; ++i) {
      const int trail = test::trail_of_index(i);
      const std::string gbk{static_cast<char>(lead), static_cast<char>(trail)};
      const auto& unit = table_->pair[static_cast<std::size_t>((lead << 8) | trail)];
      ASSERT_TRUE(unit.has_value()) << hex(gbk);  // Windows decodes every two-byte code
      ++pairs;
      if (*unit >= 0xE000 && *unit <= 0xF8FF) ++private_use;
      const std::string utf8 = utf8_of(*unit);
      ASSERT_EQ(hex(gbk_to_utf8(T(gbk)).view()), hex(utf8)) << hex(gbk);
      ASSERT_EQ(hex(utf8_to_gbk(U(utf8)).view()), hex(gbk)) << hex(utf8);
      all_gbk += gbk;
      all_utf8 += utf8;
    }
  }
  EXPECT_EQ(pairs, 23940);
  EXPECT_EQ(private_use, 2149);
  EXPECT_EQ(gbk_to_utf8(T(all_gbk)), U(all_utf8));
  EXPECT_EQ(utf8_to_gbk(U(all_utf8)), T(all_gbk));
}

// Every character of the Basic Multilingual Plane: encoded to the code it is decoded from,
// to Windows' own bytes where the table says so, and to "?" where code page 936 has none.
TEST_F(Cp936AgreesWithWindows, EveryBmpCharacterEncodes) {
  ASSERT_TRUE(table_);
  std::vector<std::string> inverse(65536);
  for (int b = 1; b < 256; ++b) {
    if (const auto& unit = table_->single[static_cast<std::size_t>(b)]) {
      inverse[*unit] = std::string(1, static_cast<char>(b));
    }
  }
  for (int code = 0x8140; code <= 0xFEFE; ++code) {
    const auto& unit = table_->pair[static_cast<std::size_t>(code)];
    if (unit && inverse[*unit].empty()) {
      inverse[*unit] = std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
    }
  }
  int without_code = 0;
  for (char32_t u = 1; u < 0x10000; ++u) {
    if (u >= 0xD800 && u <= 0xDFFF) continue;
    const auto exception = table_->encode_exceptions.find(static_cast<char16_t>(u));
    std::string expected = exception != table_->encode_exceptions.end() ? exception->second
                                                                          : inverse[u];
    if (expected.empty()) {
      expected.push_back('?');
      ++without_code;
    }
    ASSERT_EQ(hex(utf8_to_gbk(U(encode_utf8(u))).view()), hex(expected))
        << "U+" << std::hex << static_cast<unsigned>(u);
  }
  EXPECT_GT(without_code, 30000);
}

// The codecs' lookup tables hold, entry for entry, what the platform's converter gives for
// that one code or unit (the tests above check the codecs, and so the tables, against
// Windows); a table that cannot be read would silently cost every conversion its speed.
TEST(Cp936Tables, EveryEntryIsThePlatformsOwn) {
  const cp936::DecodeTable* decode = cp936::decode_table();
  const cp936::EncodeTable* encode = cp936::encode_table();
  ASSERT_NE(decode, nullptr);
  ASSERT_NE(encode, nullptr);
  std::u16string units;
  for (unsigned b = 0; b <= 0x80; ++b) {
    units.clear();
    ASSERT_TRUE(platform::cp936_decode(std::string(1, static_cast<char>(b)), units));
    ASSERT_EQ(units, std::u16string(1, decode->single[b])) << b;
  }
  for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
    for (int i = 0; i < test::kTrailsPerLead; ++i) {
      const auto trail = static_cast<unsigned>(test::trail_of_index(i));
      units.clear();
      ASSERT_TRUE(platform::cp936_decode(std::string{static_cast<char>(lead), static_cast<char>(trail)}, units));
      ASSERT_EQ(units, std::u16string(1, decode->pair[(lead - 0x81) * 256 + trail])) << lead << " " << trail;
    }
  }
  std::string bytes;
  for (unsigned u = 0; u < 0x10000; ++u) {
    if (u >= 0xD800 && u <= 0xDFFF) continue;
    bytes.clear();
    ASSERT_TRUE(platform::cp936_encode(std::u16string(1, static_cast<char16_t>(u)), bytes));
    const std::uint16_t code = encode->code[u];
    const std::string expected = code > 0xFF ? std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)}
                                             : std::string(1, static_cast<char>(code));
    ASSERT_EQ(hex(bytes), hex(expected)) << "U+" << std::hex << u;
  }
}

// Mixed text, ill-formed sequences and characters beyond the BMP among Chinese, converted in
// one piece: the direct conversions give what the two steps through UTF-16 give.
TEST(CodecConversion, MixedTextAgreesWithTwoSteps) {
  const std::vector<std::string> pieces = {
      "a", "\r\n", "\xD6\xD0", "\x80", "\xFF", "\x81", "\xA1\x7F", "\xAA\xA1", "\xFE\xFE",  // GBK
      "\xE4\xB8\xAD", "\xE2\x82\xAC", "\xC2\xAD", "\xF0\x9F\x98\x80", "\xED\xA0\x80",     // UTF-8
      "\xEE\x80\x80", "\xEF\xA3\xB5", "\xE0\x80", "\xC0\xAF", "\xF4\x90\x80\x80", "\xBF"};
  std::mt19937 rng(11);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  for (int round = 0; round < 2000; ++round) {
    std::string s;
    for (int k = round % 30; k > 0; --k) s += pieces[pick(rng)];
    const Text t = T(s);
    ASSERT_EQ(hex(gbk_to_utf8(t).view()), hex(from_wide(to_wide(t, kCodePageGbk), kCodePageUtf8).view())) << hex(s);
    ASSERT_EQ(hex(utf8_to_gbk(U(s)).view()), hex(from_wide(to_wide(U(s)), kCodePageGbk).view())) << hex(s);
  }
}

// gbk_round_trips answers "would GBK give this text back unchanged?": asked of every BMP
// character alone, and of texts with what cannot come back.
TEST(CodecConversion, RoundTripCheckAgreesWithConvertingBothWays) {
  for (char32_t c = 1; c < 0x10000; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::string utf8 = encode_utf8(c);
    const bool survives = gbk_to_utf8(utf8_to_gbk(Utf8Text(utf8))).str() == utf8;
    ASSERT_EQ(gbk_round_trips(utf8), survives) << std::hex << static_cast<unsigned>(c);
  }
  struct Case {
    std::string utf8;
    bool survives;
  };
  const Case cases[] = {
      {"", true},
      {"plain ASCII\r\n", true},
      {"\xE4\xB8\xAD\xE6\x96\x87\xEF\xBC\x8C\xE2\x82\xAC", true},  // 中文，€
      {"\xEE\x80\x80", true},                                      // U+E000: a user-defined area
      {"a\xF0\x9F\x98\x80", false},                                 // beyond U+FFFF
      {"a\xE0\xB8\x81", false},                                      // Thai: no code
      {"a\xE4\xB8", false},                                          // cut short
      {"a\xED\xA0\x80", false},                                      // a surrogate
      {"a\xFF", false},                                              // not UTF-8
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gbk_round_trips(c.utf8), c.survives) << hex(c.utf8);
    EXPECT_EQ(gbk_to_utf8(utf8_to_gbk(Utf8Text(c.utf8))).str() == c.utf8, c.survives) << hex(c.utf8);
  }
}

// to_wide then from_wide is the definition of both conversions; the direct path must agree.
TEST(CodecConversion, DirectPathEqualsTwoSteps) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> byte(1, 255);
  for (int round = 0; round < 3000; ++round) {
    std::string s(static_cast<std::size_t>(round % 40), ' ');
    for (char& c : s) c = static_cast<char>(byte(rng));
    const Text t = T(s);
    ASSERT_EQ(gbk_to_utf8(t), from_wide_to_utf8(to_wide(t, kCodePageGbk))) << hex(s);
    ASSERT_EQ(utf8_to_gbk(U(s)), from_wide(to_wide(t), kCodePageGbk)) << hex(s);
  }
}

TEST(CodecWide, ToWideIsExactlySizedWithOneTerminator) {
  struct Case {
    std::string text;
    std::optional<int> code_page;
    std::string wide;
  };
  const std::vector<Case> cases = {
      {"\xE6\x96\x87\xE6\x96\x87", std::nullopt, std::string("\x87\x65\x87\x65\0\0", 6)},
      {"", std::nullopt, std::string("\0\0", 2)},
      {"", kCodePageGbk, std::string("\0\0", 2)},
      {"a", kCodePageUtf8, std::string("a\0\0\0", 4)},
      {"\xD6\xD0", kCodePageGbk, std::string("\x2D\x4E\0\0", 4)},
      {"\xD6\xD0", kCodePageAnsi, std::string("\x2D\x4E\0\0", 4)},
      {"\x80", kCodePageAnsi, std::string("\xAC\x20\0\0", 4)},
      {"\xF0\x9F\x98\x80", std::nullopt, std::string("\x3D\xD8\x00\xDE\0\0", 6)},  // a pair
      {"a\xFF", std::nullopt, std::string("a\0?\0\0\0", 6)},
      {"a", 1252, ""},  // a code page this tool does not know
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hex(to_wide(T(c.text), c.code_page).view()), hex(c.wide)) << hex(c.text);
  }
}

TEST(CodecWide, FromWideReadsUpToTheFirstZeroUnit) {
  struct Case {
    std::string wide;
    std::optional<int> code_page;
    std::string text;
  };
  const std::vector<Case> cases = {
      {std::string("\x87\x65\x87\x65\0\0", 6), kCodePageGbk, "\xCE\xC4\xCE\xC4"},
      {std::string("\x87\x65\x87\x65\0\0", 6), std::nullopt, "\xCE\xC4\xCE\xC4"},  // ANSI is GBK
      {std::string("\x87\x65\x87\x65\0\0", 6), kCodePageUtf8, "\xE6\x96\x87\xE6\x96\x87"},
      {std::string("\x87\x65", 2), kCodePageGbk, "\xCE\xC4"},      // no terminator: to the end
      {std::string("a\0\0\0b\0", 6), kCodePageGbk, "a"},
      {std::string("\0\0", 2), kCodePageGbk, ""},
      {"", kCodePageGbk, ""},
      {std::string("\xAC\x20\0\0", 4), std::nullopt, "\x80"},
      {std::string("a\0\x00\xD8" "b\0", 6), kCodePageGbk, "a?b"},  // a lone surrogate
      {std::string("\x3D\xD8\x00\xDE" "b\0", 6), kCodePageGbk, "?b"},  // one character, one "?"
      {std::string("\x3D\xD8\x00\xDE", 4), kCodePageUtf8, "\xF0\x9F\x98\x80"},
      {std::string("a\0b", 3), kCodePageGbk, "a?"},                // half a unit at the end
      {std::string("a\0", 2), 1252, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hex(from_wide(B(c.wide), c.code_page).view()), hex(c.text)) << hex(c.wide);
  }
}

TEST(CodecBase64, Table) {
  struct Case {
    std::string data, encoded;
  };
  const std::vector<Case> cases = {
      {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},          {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      {std::string("\0\xFF\xFE", 3), "AP/+"},    {std::string("\0", 1), "AA=="},
      {"\xE4\xBD\xA0\xE5\xA5\xBD", "5L2g5aW9"},
  };
  for (const Case& c : cases) EXPECT_EQ(base64_encode(B(c.data)), T(c.encoded)) << c.data;
}

// Base64 of `data` by the platform's own crypto library.
std::string platform_base64(const std::string& data) {
#ifdef _WIN32
  if (data.empty()) return {};
  const auto* bytes = reinterpret_cast<const BYTE*>(data.data());
  const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  DWORD size = 0;
  if (!CryptBinaryToStringA(bytes, static_cast<DWORD>(data.size()), flags, nullptr, &size)) return "failed";
  std::string out(size, '\0');
  if (!CryptBinaryToStringA(bytes, static_cast<DWORD>(data.size()), flags, out.data(), &size)) return "failed";
  out.resize(size);
  return out;
#else
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(data.data()),
                                      static_cast<int>(data.size()));
  out.resize(static_cast<std::size_t>(written));
  return out;
#endif
}

TEST(CodecBase64, AgreesWithThePlatformAtEveryLengthWithoutLineBreaks) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string data;
  for (std::size_t length = 0; length <= 400; ++length) {
    const Bytes input(data);
    ASSERT_EQ(base64_encode(input), T(platform_base64(data))) << "length " << length;
    EXPECT_EQ(input.size(), length);
    data += static_cast<char>(byte(rng));
  }
  EXPECT_EQ(base64_encode(B(std::string(100, 'x'))).size(), 136u);
}

TEST(CodecDigest, Md5Forms) {
  const Bytes abc = B("abc");
  struct Case {
    std::optional<bool> upper_case, middle_16;
    const char* expected;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, "900150983cd24fb0d6963f7d28e17f72"},
      {true, std::nullopt, "900150983CD24FB0D6963F7D28E17F72"},
      {std::nullopt, true, "3cd24fb0d6963f7d"},
      {true, true, "3CD24FB0D6963F7D"},
      {false, false, "900150983cd24fb0d6963f7d28e17f72"},
  };
  for (const Case& c : cases) EXPECT_EQ(md5_hex(abc, c.upper_case, c.middle_16), Text(c.expected));
}

TEST(CodecDigest, Md5Vectors) {
  struct Case {
    std::string data;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      {std::string("\0\0", 2), "c4103f122d27677c9db144cae1394a66"},
  };
  for (const Case& c : cases) EXPECT_EQ(md5_hex(B(c.data)), Text(c.expected)) << c.data;
}

TEST(CodecDigest, HashHexLengthsAndAlgorithms) {
  const Bytes abc = B("abc");
  EXPECT_EQ(hash_hex(abc, kAlgorithmMd5, kMd5Length), Text("900150983CD24FB0D6963F7D28E17F72"));
  EXPECT_EQ(hash_hex(abc, kAlgorithmMd5, 64), Text("900150983CD24FB0D6963F7D28E17F72"));
  EXPECT_EQ(hash_hex(abc, kAlgorithmMd5, 15), Text());
  EXPECT_EQ(hash_hex(abc, kAlgorithmMd5, 0), Text());
  EXPECT_EQ(hash_hex(abc, kAlgorithmMd5, -1), Text());
  EXPECT_EQ(hash_hex(abc, 0x8004, 20), Text());  // an algorithm this tool does not offer
  EXPECT_EQ(hash_hex(abc, 0, 16), Text());
}

// Each thread converts with its own converters; results must not mix.
TEST(CodecConcurrency, ThreadsConvertIndependently) {
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int id = 0; id < 4; ++id) {
    threads.emplace_back([id, &failures] {
      const std::string gbk = std::string(static_cast<std::size_t>(id + 1), 'a') + "\xD6\xD0\x80";
      for (int i = 0; i < 500; ++i) {
        const Utf8Text utf8 = gbk_to_utf8(T(gbk));
        if (utf8_to_gbk(utf8) != T(gbk) || from_wide(to_wide(utf8)) != T(gbk) ||
            md5_hex(utf8_to_bytes(utf8)).size() != 32) {
          ++failures[static_cast<std::size_t>(id)];
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace kestrin
