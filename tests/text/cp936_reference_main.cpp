// text_cp936_reference_test [--write FILE | --check FILE]: code page 936 straight from the Windows API
// (never through the project's codecs), written to FILE or compared with it. Under wine this
// is the reference the codecs of every build are tested against.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "text/cp936_table.h"

namespace {

using kestrin::test::Cp936Table;

// Decodes one code through MultiByteToWideChar. With MB_ERR_INVALID_CHARS an invalid sequence
// fails, and any result other than exactly one UTF-16 unit is reported as nullopt, so a pair that
// would split into two characters is not a pair code.
std::optional<char16_t> decode(const char* bytes, int length) {
  wchar_t units[4] = {};
  const int n = MultiByteToWideChar(936, MB_ERR_INVALID_CHARS, bytes, length, units, 4);
  if (n != 1) return std::nullopt;
  return static_cast<char16_t>(units[0]);
}

// Encodes one unit through WideCharToMultiByte with best-fit mapping turned off, so unmapped
// characters get the default character rather than a look-alike. A failed call (n is 0) gives an
// empty string.
std::string encode(char16_t unit) {
  const wchar_t wide[1] = {static_cast<wchar_t>(unit)};
  char bytes[8] = {};
  const int n = WideCharToMultiByte(936, WC_NO_BEST_FIT_CHARS, wide, 1, bytes, sizeof bytes,
                                    nullptr, nullptr);
  return n > 0 ? std::string(bytes, static_cast<std::size_t>(n)) : std::string();
}

Cp936Table windows_table() {
  Cp936Table table;
  std::u16string unused;
  std::vector<std::string> inverse(65536);  // the code each character is decoded from
  for (int b = 0; b < 256; ++b) {
    const char byte = static_cast<char>(b);
    // Byte 00 is set to U+0000 directly instead of being decoded.
    table.single[static_cast<std::size_t>(b)] = b == 0 ? std::optional<char16_t>(0) : decode(&byte, 1);
    if (b != 0 && table.single[static_cast<std::size_t>(b)]) {
      // Single bytes fill inverse before any pair does, so a character that a single byte decodes
      // to expects that byte as its encoding.
      inverse[*table.single[static_cast<std::size_t>(b)]] = std::string(1, byte);
    }
  }
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int i = 0; i < kestrin::test::kTrailsPerLead; ++i) {
      const char code[2] = {static_cast<char>(lead), static_cast<char>(kestrin::test::trail_of_index(i))};
      const auto unit = decode(code, 2);
      // Index is lead then trail, e.g. lead 0x81 with trail 0x40 lands at 0x8140.
      table.pair[static_cast<std::size_t>((lead << 8) | static_cast<unsigned char>(code[1]))] = unit;
      // Only the first code in table order that decodes to a unit becomes its expected encoding;
      // later duplicates never overwrite it.
      if (unit && inverse[*unit].empty()) inverse[*unit] = std::string(code, 2);
    }
  }
  for (unsigned u = 1; u < 0x10000; ++u) {
    // Surrogates are skipped because a lone surrogate is not a character to encode.
    if (u >= 0xD800 && u <= 0xDFFF) continue;
    // A unit that no code decodes to is expected to encode as "?"; only units whose bytes differ
    // from this expectation are stored.
    const std::string expected = inverse[u].empty() ? "?" : inverse[u];
    const std::string actual = encode(static_cast<char16_t>(u));
    if (actual != expected) table.encode_exceptions[static_cast<char16_t>(u)] = actual;
  }
  return table;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "--write") != 0 && std::strcmp(argv[1], "--check") != 0)) {
    std::fprintf(stderr, "usage: text_cp936_reference_test --write FILE | --check FILE\n");
    return 2;
  }
  // A different ANSI code page is only noted, since every call names 936 itself.
  if (GetACP() != 936) std::fprintf(stderr, "note: the ANSI code page is %u, not 936\n", GetACP());
  const std::string text = kestrin::test::format_cp936_table(windows_table());
  if (std::strcmp(argv[1], "--write") == 0) {
    std::ofstream out(argv[2], std::ios::binary);
    out << text;
    return out ? 0 : 1;
  }
  std::ifstream in(argv[2], std::ios::binary);
  std::ostringstream committed;
  // An unreadable file reads as empty, so it fails the comparison below.
  committed << in.rdbuf();
  if (committed.str() == text) return 0;
  std::istringstream a(committed.str()), b(text);
  std::string la, lb;
  // Walks the Windows text line by line, treating lines missing from the file as empty, and
  // reports only the first difference, cut to 120 characters.
  for (int line = 1; std::getline(b, lb); ++line) {
    if (!std::getline(a, la)) la.clear();
    if (la != lb) {
      std::fprintf(stderr, "%s differs from the Windows API at line %d:\n  file:    %.120s\n  windows: %.120s\n",
                   argv[2], line, la.c_str(), lb.c_str());
      break;
    }
  }
  return 1;
}
