// kestrin_cp936_generate OUTPUT: writes the code page 936 tables (text/cp936_tables.h) as a C++
// source of constants, read once here, at build time, from ICU's "windows-936-2000" (the table
// Windows itself uses). The program then needs neither ICU nor any work at start to convert.
// Exit status 1, and no output file, when a table cannot be read or the file not written.
#include <cstdio>
#include <fstream>
#include <string>

#include "text/cp936_tables.h"

namespace {

using kestrin::cp936::DecodeTable;
using kestrin::cp936::EncodeTable;
using kestrin::cp936::RoundTripSet;

// Writes `values` as a braced list, a line break every 16 values.
template <typename Array, typename Write>
void write_list(std::string& out, const Array& values, Write write) {
  out += "{{";
  for (std::size_t i = 0; i < values.size(); ++i) {
    out += i % 16 == 0 ? "\n" : "";
    write(values[i]);
    out += ',';
  }
  out += "}}";
}

std::string source_of(const DecodeTable& decode, const EncodeTable& encode, const RoundTripSet& round_trip) {
  std::string out =
      "// Generated at build time by kestrin_cp936_generate (src/text/cp936_generate.cpp) from\n"
      "// ICU's \"windows-936-2000\". Do not edit.\n"
      "#include \"text/cp936_tables.h\"\n\n"
      "namespace kestrin::cp936 {\nnamespace {\n\n";
  const auto number = [&out](auto value) { out += std::to_string(static_cast<unsigned long long>(value)); };
  out += "constexpr DecodeTable kDecode = {\n";
  write_list(out, decode.single, number);
  out += ",\n";
  write_list(out, decode.pair, number);
  out += ",\n";
  write_list(out, decode.pair_utf8, [&out, &number](const DecodeTable::Utf8& utf8) {
    out += "{{";
    number(utf8.bytes[0]);
    out += ',';
    number(utf8.bytes[1]);
    out += ',';
    number(utf8.bytes[2]);
    out += "},";
    number(utf8.length);
    out += '}';
  });
  out += "};\n\nconstexpr EncodeTable kEncode = {\n";
  write_list(out, encode.code, number);
  out += "};\n\nconstexpr RoundTripSet kRoundTrip = {\n";
  write_list(out, round_trip.bits, [&out](std::uint64_t bits) { out += std::to_string(bits) + "U"; });
  out +=
      "};\n\n}  // namespace\n\n"
      "const DecodeTable* decode_table() { return &kDecode; }\n"
      "const EncodeTable* encode_table() { return &kEncode; }\n"
      "const RoundTripSet* round_trip_set() { return &kRoundTrip; }\n\n"
      "}  // namespace kestrin::cp936\n";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kestrin_cp936_generate OUTPUT\n");
    return 1;
  }
  const DecodeTable* decode = kestrin::cp936::decode_table();
  const EncodeTable* encode = kestrin::cp936::encode_table();
  const RoundTripSet* round_trip = kestrin::cp936::round_trip_set();
  if (decode == nullptr || encode == nullptr || round_trip == nullptr) {
    std::fprintf(stderr, "kestrin_cp936_generate: ICU gives no code page 936 table\n");
    return 1;
  }
  const std::string source = source_of(*decode, *encode, *round_trip);
  const std::string temporary = std::string(argv[1]) + ".part";
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file << source;
    if (!file.flush()) {
      std::fprintf(stderr, "kestrin_cp936_generate: cannot write %s\n", temporary.c_str());
      return 1;
    }
  }
  if (std::rename(temporary.c_str(), argv[1]) != 0) {
    std::fprintf(stderr, "kestrin_cp936_generate: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
