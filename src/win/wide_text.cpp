/*
 * Converts between the controls' wide strings and GBK Text or UTF-8 by way of the codecs' UTF-16LE
 * byte buffers. The two local helpers turn those bytes into wchar_t units and back, and each
 * public function pairs one helper with one codec call.
 */
#include "win/wide_text.h"

#include <cstring>

#include "text/codecs.h"

namespace kestrin::win {
namespace {

// UTF-16LE code units (with or without a terminator) as a wide string, up to the first zero.
std::wstring wide_from_bytes(const Bytes& units) {
  const std::string& bytes = units.str();
  // Integer division drops a trailing odd byte, so 5 bytes give 2 units.
  std::wstring wide(bytes.size() / sizeof(wchar_t), L'\0');
  if (!wide.empty()) std::memcpy(wide.data(), bytes.data(), wide.size() * sizeof(wchar_t));
  // Without a zero unit, find gives npos and substr keeps every unit.
  return wide.substr(0, wide.find(L'\0'));
}

Bytes bytes_from_wide(std::wstring_view wide) {
  return Bytes(std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(wchar_t)));
}

}  // namespace

std::wstring wide_from_text(const Text& text) { return wide_from_bytes(to_wide(text, kCodePageGbk)); }

Text text_from_wide(std::wstring_view wide) { return from_wide(bytes_from_wide(wide), kCodePageGbk); }

std::wstring wide_from_utf8(std::string_view utf8) {
  return wide_from_bytes(to_wide(Utf8Text(utf8)));
}

std::string utf8_from_wide(std::wstring_view wide) { return from_wide_to_utf8(bytes_from_wide(wide)).release(); }

std::wstring with_crlf_breaks(std::wstring_view wide) {
  std::wstring out;
  out.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    const wchar_t c = wide[i];
    if (c == L'\r') {
      out += L"\r\n";
      // A CR followed by LF is one break: the LF is skipped. For example, "a\r\nb\rc\n" gives
      // "a\r\nb\r\nc\r\n".
      if (i + 1 < wide.size() && wide[i + 1] == L'\n') ++i;
    } else if (c == L'\n') {
      out += L"\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace kestrin::win
