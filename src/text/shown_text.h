// The one rule for showing text that came from elsewhere (a service's reply, a file name, a
// system's error text) to a person: every control character is written as an escape, so that
// nothing such a text holds can act on a terminal (move the cursor, set its title, write its
// clipboard, clear the screen) or pass for a line of the program's own. Every message,
// progress line, summary line and batch row goes through it, in the CLI and the window alike.
//
// The escapes are \xNN (two lower-case hex digits), and \r and \n for the line breaks of a
// one-line text. Backslashes stay as they are: the escapes are for reading, not for undoing.
#pragma once

#include <string>
#include <string_view>

#include "text/types.h"

namespace kestrin {

// Whether the shown text may keep its own line breaks (an article, check data on lines of its
// own) or must stay on one line (a message, a file name, a progress or summary line).
enum class ShownLines { one, many };

// UTF-8 `text` as shown: C0 controls (U+0000-U+001F) but tab, and but CR and LF under
// ShownLines::many, DEL (U+007F) and C1 controls (U+0080-U+009F) become \xNN of the
// character's code (ESC: \x1b, CSI: \x9b); each byte of an ill-formed sequence becomes \xNN
// of the byte, as a byte that is not UTF-8 may be read as a C1 control. Everything else stays.
[[nodiscard]] std::string escape_controls(std::string_view text, ShownLines lines = ShownLines::one);

// The same rule for GBK text: its controls are the single bytes below 0x20 and 0x7F (a
// character's second byte is never one of them); a byte of 0x80 or above that begins no
// character (0x80, 0xFF, a lead byte without its second byte) becomes \xNN.
[[nodiscard]] Text escape_controls(const Text& text, ShownLines lines = ShownLines::one);

}  // namespace kestrin
