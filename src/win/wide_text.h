// The text boundary of the Win32 window: the controls' wide strings against Text (GBK, CR LF
// between lines) and the session's UTF-8 words, always through the codecs.
#pragma once

#include <string>
#include <string_view>

#include "text/types.h"

namespace kestrin::win {

// The GBK text as a control shows it; invalid GBK sequences become "?". Empty gives empty.
[[nodiscard]] std::wstring wide_from_text(const Text& text);

// The control's text as GBK; characters GBK lacks become "?". Stops at a zero unit.
[[nodiscard]] Text text_from_wide(std::wstring_view wide);

// UTF-8 (the session's words, file names) to wide, and back; invalid sequences become "?".
[[nodiscard]] std::wstring wide_from_utf8(std::string_view utf8);
[[nodiscard]] std::string utf8_from_wide(std::wstring_view wide);

// A multi-line edit box breaks lines only at CR LF: every bare LF (or bare CR) becomes CR LF.
[[nodiscard]] std::wstring with_crlf_breaks(std::wstring_view wide);

}  // namespace kestrin::win
