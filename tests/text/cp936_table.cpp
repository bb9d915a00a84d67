// The text form of the code page 936 reference table.
#include "text/cp936_table.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

namespace kestrin::test {
namespace {

// Four uppercase hex digits, e.g. U+4E2D gives "4E2D", or "----" for nullopt, so every entry is
// four characters wide.
std::string unit_text(const std::optional<char16_t>& unit) {
  if (!unit) return "----";
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%04X", static_cast<unsigned>(*unit));
  return buffer;
}

// One table entry: four hex digits or "----"; false when the word is neither.
bool parse_unit(const std::string& word, std::optional<char16_t>& unit) {
  // Reset first so that "----" and every rejected word leave unit empty.
  unit.reset();
  if (word == "----") return true;
  // Only uppercase digits are accepted, matching what unit_text writes.
  if (word.size() != 4) return false;
  unsigned value = 0;
  for (char c : word) {
    value <<= 4;
    if (c >= '0' && c <= '9') {
      value |= static_cast<unsigned>(c - '0');
    } else if (c >= 'A' && c <= 'F') {
      value |= static_cast<unsigned>(c - 'A' + 10);
    } else {
      return false;
    }
  }
  unit = static_cast<char16_t>(value);
  return true;
}

// Splits on any run of whitespace, so spacing in the file does not matter.
std::vector<std::string> words_of(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

}  // namespace

std::string format_cp936_table(const Cp936Table& table) {
  std::string out =
      "# Code page 936 as the Windows API maps it, written under wine by text_cp936_reference_test.exe.\n"
      "# single: the UTF-16 unit of each byte 00-FF alone (MultiByteToWideChar with\n"
      "#   MB_ERR_INVALID_CHARS); ---- where the byte alone is invalid.\n"
      "# XX: lead byte XX, the units of its trail bytes 40-7E then 80-FE.\n"
      "# encode U+XXXX bytes: BMP characters whose WideCharToMultiByte (WC_NO_BEST_FIT_CHARS)\n"
      "#   is not the code they are decoded from; every other character without a code is \"?\".\n";
  // The single line is the label plus 256 entries, bytes 00 to FF in order.
  out += "single:";
  for (const auto& unit : table.single) {
    out += ' ';
    out += unit_text(unit);
  }
  out += "\n";
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    char head[8];
    // Each lead line starts with a label such as "81:", followed by its 190 entries.
    std::snprintf(head, sizeof head, "%02X:", lead);
    out += head;
    for (int i = 0; i < kTrailsPerLead; ++i) {
      out += ' ';
      // trail_of_index skips 7F, e.g. i=62 gives 0x7E and i=63 gives 0x80.
      out += unit_text(table.pair[static_cast<std::size_t>((lead << 8) | trail_of_index(i))]);
    }
    out += "\n";
  }
  // The map iterates in ascending unit order, so the same table always gives the same text; bytes
  // are written as uppercase hex pairs.
  for (const auto& [unit, bytes] : table.encode_exceptions) {
    out += "encode U+";
    out += unit_text(unit);
    out += ' ';
    for (unsigned char c : bytes) {
      char b[4];
      std::snprintf(b, sizeof b, "%02X", c);
      out += b;
    }
    out += "\n";
  }
  return out;
}

std::optional<Cp936Table> parse_cp936_table(const std::string& text) {
  Cp936Table table;
  std::istringstream in(text);
  bool have_single = false;
  int leads = 0;
  for (std::string line; std::getline(in, line);) {
    // Lines may come in any order; each non-comment line is a single, encode or lead line.
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> words = words_of(line);
    if (words[0] == "single:") {
      // 257 words are the label plus 256 entries.
      if (words.size() != 257) return std::nullopt;
      for (std::size_t i = 0; i < 256; ++i) {
        if (!parse_unit(words[i + 1], table.single[i])) return std::nullopt;
      }
      have_single = true;
    } else if (words[0] == "encode") {
      // words[1] must be "U+" plus four digits; a "----" unit parses but is rejected by !unit.
      if (words.size() != 3 || words[1].size() != 6) return std::nullopt;
      std::optional<char16_t> unit;
      if (!parse_unit(words[1].substr(2), unit) || !unit || words[2].size() % 2 != 0) {
        return std::nullopt;
      }
      std::string bytes;
      for (std::size_t i = 0; i < words[2].size(); i += 2) {
        // Each pair of hex digits becomes one byte, read with base 16.
        bytes += static_cast<char>(std::stoi(words[2].substr(i, 2), nullptr, 16));
      }
      table.encode_exceptions[*unit] = bytes;
    } else {
      // A lead line needs a three-character label plus 190 entries; only the label's first two
      // characters are read as the lead.
      if (words.size() != kTrailsPerLead + 1 || words[0].size() != 3) return std::nullopt;
      const int lead = std::stoi(words[0].substr(0, 2), nullptr, 16);
      if (lead < 0x81 || lead > 0xFE) return std::nullopt;
      for (int i = 0; i < kTrailsPerLead; ++i) {
        if (!parse_unit(words[static_cast<std::size_t>(i) + 1],
                        table.pair[static_cast<std::size_t>((lead << 8) | trail_of_index(i))])) {
          return std::nullopt;
        }
      }
      ++leads;
    }
  }
  // A whole table needs the single line and 126 lead lines, 0xFE - 0x81 + 1.
  if (!have_single || leads != 0xFE - 0x81 + 1) return std::nullopt;
  return table;
}

std::string read_reference_file() {
  std::ifstream file(KESTRIN_CP936_REFERENCE, std::ios::binary);
  std::ostringstream contents;
  contents << file.rdbuf();
  // The stream state after reading decides it: a file that failed to open gives an empty string.
  return file ? contents.str() : std::string();
}

}  // namespace kestrin::test
