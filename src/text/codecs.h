// Code-page conversion (GBK, UTF-16, UTF-8), Base64 and hex digests.
//
// The types say the encoding: gbk_to_utf8 and utf8_to_gbk take and give Text (GBK) and
// Utf8Text. to_wide and from_wide are the code-page layer under them, where the code page
// given says how the bytes of a Text are to be read or written; what is UTF-8 outside this
// layer crosses to wide text through their Utf8Text forms.
//
// Code pages are Windows numbers: 936 (GBK), 65001 (UTF-8) and 0 (the ANSI code page,
// which is GBK for this tool). Code page 936 is Windows' own table on every platform: the
// user-defined areas are the private-use characters U+E000-U+E864, 0x80 is the euro sign, and
// a lone 0xFF is invalid (yet U+F8F5 is encoded as 0xFF, as Windows does). Each conversion is
// sized exactly, so any GBK text survives the trip to UTF-8 and back. Characters the target
// cannot represent (never swapped for look-alikes), and invalid input sequences, become "?"
// without stopping the rest. Failures give empty values.
#pragma once

#include <optional>
#include <string_view>

#include "text/types.h"

namespace kestrin {

inline constexpr int kCodePageAnsi = 0;
inline constexpr int kCodePageGbk = 936;
inline constexpr int kCodePageUtf8 = 65001;

// The digest algorithm identifier for MD5, and its digest length in bytes.
inline constexpr int kAlgorithmMd5 = 0x8003;
inline constexpr int kMd5Length = 16;

// Wide text: UTF-16LE code units of `text` decoded in `code_page` (UTF-8 when left out),
// followed by one zero unit. An empty text gives the terminator alone (two zero bytes).
// An unknown code page gives empty Bytes.
[[nodiscard]] Bytes to_wide(const Text& text, std::optional<int> code_page = std::nullopt);

// The wide text up to its first zero unit (never past the end), encoded in `code_page`
// (GBK when left out). Empty Bytes give an empty text.
[[nodiscard]] Text from_wide(const Bytes& wide, std::optional<int> code_page = std::nullopt);

// to_wide and from_wide with code page 65001, for UTF-8 text: the same bytes as
// to_wide(text, 65001) and from_wide(wide, 65001) give, in the UTF-8 type.
[[nodiscard]] Bytes to_wide(const Utf8Text& text);
[[nodiscard]] Utf8Text from_wide_to_utf8(const Bytes& wide);

// GBK to UTF-8; every invalid GBK sequence becomes "?". Empty gives empty.
[[nodiscard]] Utf8Text gbk_to_utf8(const Text& text);
// UTF-8 to GBK; what GBK lacks, and every invalid UTF-8 sequence, becomes "?". Empty gives
// empty.
[[nodiscard]] Text utf8_to_gbk(const Utf8Text& text);
// True when gbk_to_utf8(utf8_to_gbk(utf8)) is `utf8` unchanged: well-formed UTF-8 whose every
// character code page 936 holds and reads back as itself. Empty gives true. False as well
// when the code page's tables cannot be had, so false only means "convert to know".
[[nodiscard]] bool gbk_round_trips(std::string_view utf8);

// Standard Base64 (RFC 4648, "=" padding, no line breaks). Empty data gives empty text.
[[nodiscard]] Text base64_encode(const Bytes& data);

// Upper-case hex of the digest of `data`: 2 x the real digest length in characters.
// Empty when the algorithm is unknown or digest_length is shorter than its digest.
[[nodiscard]] Text hash_hex(const Bytes& data, int algorithm, int digest_length);

// MD5 as 32 lower-case hex digits; upper_case gives capitals, middle_16 the digits 9 to 24.
// Empty in every form when no digest can be computed.
[[nodiscard]] Text md5_hex(const Bytes& data, std::optional<bool> upper_case = std::nullopt,
                           std::optional<bool> middle_16 = std::nullopt);

}  // namespace kestrin
