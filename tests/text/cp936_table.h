// Code page 936 as the Windows API maps it: the reference table tests/text/cp936_windows.txt,
// written under wine by text_cp936_reference_test.exe and checked against both builds' codecs.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrin::test {

struct Cp936Table {
  // UTF-16 unit of each single byte; nullopt where the byte alone is invalid.
  std::array<std::optional<char16_t>, 256> single{};
  // UTF-16 unit of each two-byte code, index (lead << 8) | trail; nullopt where invalid.
  std::vector<std::optional<char16_t>> pair = std::vector<std::optional<char16_t>>(65536);
  // BMP characters whose encoding is not the inverse of the decoding, with their bytes.
  std::map<char16_t, std::string> encode_exceptions;
};

// The two-byte codes in table order: lead 81-FE, trail 40-7E then 80-FE.
inline constexpr int kTrailsPerLead = 190;
inline int trail_of_index(int i) { return i < 0x3F ? 0x40 + i : 0x41 + i; }

// The table in the file's text form (see cp936_windows.txt for the format).
std::string format_cp936_table(const Cp936Table& table);
// The table read from that form; nullopt when the text is not a whole table.
std::optional<Cp936Table> parse_cp936_table(const std::string& text);
// The committed reference file's contents; empty when it cannot be read.
std::string read_reference_file();

}  // namespace kestrin::test
