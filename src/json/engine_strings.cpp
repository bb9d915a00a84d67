#include "json/engine_strings.h"

#include <algorithm>
#include <cstring>

#include "text/codecs.h"
#include "text/utf8.h"

namespace kestrin::duktape {

namespace {

bool is_ascii(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::string to_engine(const Text& text) {
  if (is_ascii(text.view())) return text.str();
  return recode_utf8(gbk_to_utf8(text).release(), Utf8Mode::kStrict, Utf8Mode::kCesu8, "?");
}

namespace {

// The bytes up to the first U+0000.
std::string_view before_zero(std::string_view bytes) {
  if (const void* zero = std::memchr(bytes.data(), 0, bytes.size())) {
    bytes = bytes.substr(0, static_cast<std::size_t>(static_cast<const char*>(zero) - bytes.data()));
  }
  return bytes;
}

}  // namespace

Text from_engine(std::string_view bytes) {
  bytes = before_zero(bytes);
  if (is_ascii(bytes)) return Text(bytes);
  // Without the byte 0xED there is no surrogate, so the engine's text is UTF-8 already, up
  // to ill-formed sequences, which the conversion to GBK puts a "?" for just as the recoding
  // would.
  if (std::memchr(bytes.data(), 0xED, bytes.size()) == nullptr) return utf8_to_gbk(Utf8Text(bytes));
  return utf8_to_gbk(Utf8Text(utf8_from_engine(bytes)));
}

std::string utf8_from_engine(std::string_view bytes) {
  bytes = before_zero(bytes);
  if (std::memchr(bytes.data(), 0xED, bytes.size()) == nullptr) return std::string(bytes);
  return recode_utf8(std::string(bytes), Utf8Mode::kCesu8, Utf8Mode::kStrict, "?");
}

}  // namespace kestrin::duktape
