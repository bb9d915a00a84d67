// Code page 936 through lookup tables that map exactly as the platform's converter
// (text/platform.h) does: the user-defined areas to and from the private-use characters, "?"
// for a character without a code. On Windows each table is read from the Windows API once, at
// its first use (cp936_tables.cpp); elsewhere the tables are constants made at build time from
// ICU (cp936_generate.cpp), and never null. The codecs convert through the tables and go to the
// converter itself only when a table cannot be had. Safe to use from any thread; the tables
// are never freed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kestrin::cp936 {

inline constexpr unsigned kFirstLead = 0x81;
inline constexpr unsigned kLeads = 0xFE - kFirstLead + 1;

struct DecodeTable {
  // The UTF-16 unit of each single byte 00-80 (0x80 is the euro sign).
  std::array<char16_t, 0x81> single{};
  // The UTF-16 unit of each two-byte code, at (lead - 0x81) * 256 + trail; meaningful only
  // for a trail byte 40-7E or 80-FE. Never a surrogate.
  std::array<char16_t, kLeads * 256> pair{};
  // The same codes in UTF-8: up to three bytes, then their number in the fourth (0 where the
  // trail byte is not one), so that four bytes can be copied at once.
  struct Utf8 {
    std::array<unsigned char, 3> bytes;
    unsigned char length;
  };
  std::array<Utf8, kLeads * 256> pair_utf8{};
};

struct EncodeTable {
  // The code of each UTF-16 unit but the surrogates: a value below 0x100 is one byte ("?"
  // where the code page has no code), anything else a lead byte (high) and a trail byte.
  std::array<std::uint16_t, 0x10000> code{};
};

// The UTF-16 units that the code page gives back as themselves: encoded, then decoded, the
// same unit again. A unit without a code ("?"), or one whose code reads back as another
// unit, is not in the set.
struct RoundTripSet {
  std::array<std::uint64_t, 0x10000 / 64> bits{};
  [[nodiscard]] bool has(char16_t unit) const { return (bits[unit >> 6] >> (unit & 63)) & 1U; }
};

// The decoding table; null when the platform's converter cannot give one.
[[nodiscard]] const DecodeTable* decode_table();
// The encoding table; null when the platform's converter cannot give one.
[[nodiscard]] const EncodeTable* encode_table();
// The units that survive a round trip; null when either table cannot be had.
[[nodiscard]] const RoundTripSet* round_trip_set();

}  // namespace kestrin::cp936
