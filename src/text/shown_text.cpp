/*
 * Escapes control characters in text that is about to be shown. ASCII controls become \xNN, and
 * tab is always kept. CR and LF are kept when `lines` is many; otherwise they become \r and \n.
 * The UTF-8 overload also escapes the C1 controls and every byte of an ill-formed sequence. The
 * GBK overload copies well-formed lead/trail pairs unchanged and escapes any other byte from 0x80
 * up. Both overloads handle ASCII through escaped_ascii, so the two forms treat it alike.
 */
#include "text/shown_text.h"

#include "text/utf8.h"

namespace kestrin {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_escape(std::string& out, unsigned code) {
  out += "\\x";
  // Two lowercase hex digits; for example, 0x1B gives "\x1b".
  out += kHex[(code >> 4) & 0xF];
  out += kHex[code & 0xF];
}

// Appends the escape of ASCII `byte` when it is a control character under `lines`; false when
// it is shown as it is.
bool escaped_ascii(std::string& out, unsigned char byte, ShownLines lines) {
  if (byte == '\t') return false;
  if (byte == '\r' || byte == '\n') {
    if (lines == ShownLines::many) return false;
    out += byte == '\r' ? "\\r" : "\\n";
    return true;
  }
  // DEL (0x7F) is the one control at or above 0x20.
  if (byte >= 0x20 && byte != 0x7F) return false;
  append_escape(out, byte);
  return true;
}

}  // namespace

std::string escape_controls(std::string_view text, ShownLines lines) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      if (!escaped_ascii(out, byte, lines)) out += text[pos];
      ++pos;
      continue;
    }
    const Utf8Sequence sequence = decode_utf8_sequence(text, pos);
    if (!sequence.well_formed) {
      for (unsigned i = 0; i < sequence.length; ++i) append_escape(out, static_cast<unsigned char>(text[pos + i]));
    } else if (sequence.code_point <= 0x9F) {
      append_escape(out, static_cast<unsigned>(sequence.code_point));
    } else {
      out.append(text.substr(pos, sequence.length));
    }
    pos += sequence.length;
  }
  return out;
}

Text escape_controls(const Text& text, ShownLines lines) {
  const std::string_view bytes = text.view();
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const auto byte = static_cast<unsigned char>(bytes[pos]);
    if (byte < 0x80) {
      if (!escaped_ascii(out, byte, lines)) out += bytes[pos];
      ++pos;
      continue;
    }
    // 0 past the end, so a lead byte in last place fails the trail test below and is escaped.
    const auto next = pos + 1 < bytes.size() ? static_cast<unsigned char>(bytes[pos + 1]) : 0u;
    // A trail byte from 40-7E, such as 0x5C, is copied as part of its pair and never passes
    // through escaped_ascii.
    if (byte >= 0x81 && byte <= 0xFE && next >= 0x40 && next <= 0xFE && next != 0x7F) {
      out.append(bytes.substr(pos, 2));
      pos += 2;
    } else {
      append_escape(out, byte);
      ++pos;
    }
  }
  return Text(std::move(out));
}

}  // namespace kestrin
