// The tables are read from the converter in two calls each (every valid code, every unit),
// not one call per code. A table whose reading does not come out at exactly one unit per
// code, or one code per unit, is not used at all.
#include "text/cp936_tables.h"

#include <memory>
#include <string>

#include "text/platform.h"

namespace kestrin::cp936 {
namespace {

// The trail bytes run from 40 to FE without 7F, which makes 190 of them. With the 126 lead bytes
// from 81 to FE, that gives 23940 pairs.
bool is_trail(unsigned c) { return c >= 0x40 && c <= 0xFE && c != 0x7F; }
bool is_surrogate(unsigned u) { return u >= 0xD800 && u <= 0xDFFF; }

std::unique_ptr<DecodeTable> read_decode_table() {
  auto table = std::make_unique<DecodeTable>();
  std::string singles;
  for (unsigned b = 0; b <= 0x80; ++b) singles.push_back(static_cast<char>(b));
  std::u16string units;
  // single holds 0x81 entries, so the 129 bytes 00-80 must come back as exactly 129 units, or no
  // table is made.
  if (!platform::cp936_decode(singles, units) || units.size() != table->single.size()) return nullptr;
  for (std::size_t i = 0; i < units.size(); ++i) table->single[i] = units[i];

  std::string pairs;
  for (unsigned lead = kFirstLead; lead < kFirstLead + kLeads; ++lead) {
    for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
      if (!is_trail(trail)) continue;
      pairs.push_back(static_cast<char>(lead));
      pairs.push_back(static_cast<char>(trail));
    }
  }
  units.clear();
  // Each pair must give exactly one unit, because units[i] is matched to pairs[2i] and pairs[2i+1]
  // below. A single pair giving zero or two units would shift every later entry, so the whole
  // table is refused.
  if (!platform::cp936_decode(pairs, units) || units.size() * 2 != pairs.size()) return nullptr;
  for (std::size_t i = 0; i < units.size(); ++i) {
    // A surrogate is refused because the UTF-8 forms built below cover only units of up to three
    // bytes.
    if (is_surrogate(units[i])) return nullptr;
    const auto lead = static_cast<unsigned char>(pairs[2 * i]);
    const auto trail = static_cast<unsigned char>(pairs[2 * i + 1]);
    const char16_t u = units[i];
    // For example, lead 0x81 with trail 0x40 lands at 0*256+0x40 = 64. Slots for a trail byte that
    // is not one stay zero, and their UTF-8 length stays 0.
    const std::size_t at = (lead - kFirstLead) * 256 + trail;
    table->pair[at] = u;
    DecodeTable::Utf8& utf8 = table->pair_utf8[at];
    if (u < 0x80) {
      utf8 = {{static_cast<unsigned char>(u), 0, 0}, 1};
    } else if (u < 0x800) {
      utf8 = {{static_cast<unsigned char>(0xC0 | (u >> 6)), static_cast<unsigned char>(0x80 | (u & 0x3F)), 0}, 2};
    } else {
      // For example, U+4E2D gives E4 B8 AD.
      utf8 = {{static_cast<unsigned char>(0xE0 | (u >> 12)), static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F)),
               static_cast<unsigned char>(0x80 | (u & 0x3F))},
              3};
    }
  }
  return table;
}

// All 63488 non-surrogate units are encoded in one call. The resulting bytes are then split back
// into one code per unit, in order.
std::unique_ptr<EncodeTable> read_encode_table() {
  auto table = std::make_unique<EncodeTable>();
  std::u16string units;
  for (unsigned u = 0; u < 0x10000; ++u) {
    if (!is_surrogate(u)) units.push_back(static_cast<char16_t>(u));
  }
  std::string bytes;
  if (!platform::cp936_encode(units, bytes)) return nullptr;
  // A byte 81-FE leads a two-byte code; every other byte is a code of its own (0xFF too).
  std::size_t b = 0;
  for (const char16_t u : units) {
    if (b >= bytes.size()) return nullptr;
    const auto first = static_cast<unsigned char>(bytes[b]);
    // For example, the bytes D6 D0 become the code 0xD6D0.
    if (first >= kFirstLead && first < kFirstLead + kLeads) {
      if (b + 1 >= bytes.size()) return nullptr;
      table->code[u] = static_cast<std::uint16_t>((first << 8) | static_cast<unsigned char>(bytes[b + 1]));
      b += 2;
    } else {
      // A one-byte code covers "?" for a unit without a code, and 0xFF.
      table->code[u] = first;
      b += 1;
    }
  }
  // Leftover bytes mean the split did not come out at one code per unit.
  if (b != bytes.size()) return nullptr;
  return table;
}

// Each unit is encoded and decoded through the tables. A unit enters the set only when it comes
// back as itself, and the unit u sets bit u&63 of bits[u>>6].
std::unique_ptr<RoundTripSet> read_round_trip_set(const DecodeTable* decode, const EncodeTable* encode) {
  if (decode == nullptr || encode == nullptr) return nullptr;
  auto set = std::make_unique<RoundTripSet>();
  for (unsigned u = 0; u < 0x10000; ++u) {
    if (is_surrogate(u)) continue;
    const std::uint16_t code = encode->code[u];
    char16_t back = u'?';
    if (code > 0xFF) {
      const unsigned lead = code >> 8;
      const unsigned trail = code & 0xFF;
      // A code outside the pair ranges leaves back at "?".
      if (lead >= kFirstLead && lead < kFirstLead + kLeads && is_trail(trail)) {
        back = decode->pair[(lead - kFirstLead) * 256 + trail];
      }
    } else if (code < decode->single.size()) {
      back = decode->single[code];  // a single byte 81-FF alone reads as "?"
    }
    if (back == u) set->bits[u >> 6] |= std::uint64_t{1} << (u & 63);
  }
  return set;
}

}  // namespace

const DecodeTable* decode_table() {
  // The static is built once, on the first call, and a null result is kept for good rather than
  // read again.
  static const std::unique_ptr<DecodeTable> table = read_decode_table();
  return table.get();
}

const EncodeTable* encode_table() {
  static const std::unique_ptr<EncodeTable> table = read_encode_table();
  return table.get();
}

}  // namespace kestrin::cp936

namespace kestrin::cp936 {

const RoundTripSet* round_trip_set() {
  // The set is null whenever either table is null.
  static const std::unique_ptr<RoundTripSet> set = read_round_trip_set(decode_table(), encode_table());
  return set.get();
}

}  // namespace kestrin::cp936
