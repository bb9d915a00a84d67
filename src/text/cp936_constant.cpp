// Code page 936 through the constant tables made at build time from ICU's "windows-936-2000",
// the table Windows itself uses (text/cp936_tables.h; src/text/cp936_generate.cpp): the
// user-defined areas are private-use characters U+E000-U+E864 both ways, and U+F8F5 is encoded
// as 0xFF as Windows does. Nothing is read or built at start, and ICU is not linked.
#include "text/cp936_tables.h"
#include "text/platform.h"

namespace kestrin::platform {

bool cp936_decode(std::string_view gbk, std::u16string& out) {
  const cp936::DecodeTable* table = cp936::decode_table();
  const auto* bytes = reinterpret_cast<const unsigned char*>(gbk.data());
  const std::size_t n = gbk.size();
  out.reserve(out.size() + n);
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char c = bytes[i];
    if (c < table->single.size()) {
      out.push_back(table->single[c]);
    } else if (c >= cp936::kFirstLead && c < cp936::kFirstLead + cp936::kLeads && i + 1 < n) {
      out.push_back(table->pair[(c - cp936::kFirstLead) * 256 + bytes[i + 1]]);
      ++i;
    } else {
      return false;  // not well-formed: the codecs never pass such bytes here
    }
  }
  return true;
}

bool cp936_encode(std::u16string_view units, std::string& out) {
  const cp936::EncodeTable* table = cp936::encode_table();
  out.reserve(out.size() + units.size());
  for (const char16_t u : units) {
    const std::uint16_t code = table->code[u];
    if (code > 0xFF) out.push_back(static_cast<char>(code >> 8));
    out.push_back(static_cast<char>(code & 0xFF));
  }
  return true;
}

}  // namespace kestrin::platform
