// The boundary between GBK text and the engine's strings. Duktape keeps strings in CESU-8
// (a character outside the BMP as two three-byte surrogates); script texts go in that form
// and results come back from it.
#pragma once

#include <string>
#include <string_view>

#include "text/types.h"

namespace kestrin::duktape {

// A GBK script text as the engine's string bytes. ASCII text is handed over as it is.
[[nodiscard]] std::string to_engine(const Text& text);

// The engine's string bytes as GBK, ending at the first U+0000. A surrogate pair is the one
// character it stands for; a lone surrogate, any other ill-formed sequence and every
// character GBK lacks become "?".
[[nodiscard]] Text from_engine(std::string_view bytes);

// The engine's string bytes as UTF-8, ending at the first U+0000: a surrogate pair as its
// four-byte character, a lone surrogate as "?"; without any surrogate, the bytes as they are
// (whatever else is ill-formed stays so). from_engine(bytes) is utf8_to_gbk of this.
[[nodiscard]] std::string utf8_from_engine(std::string_view bytes);

}  // namespace kestrin::duktape
