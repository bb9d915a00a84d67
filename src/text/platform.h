// The platform's facilities behind the codecs. Each has one implementation file per platform,
// chosen at build time: code page 936 on the Windows API or on ICU's "windows-936-2000", MD5
// on BCrypt or on OpenSSL EVP. Only the codecs include this header.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace kestrin::platform {

inline constexpr std::size_t kMd5Size = 16;

// Appends the UTF-16 units of `gbk` to `out`. `gbk` must be well-formed code page 936: single
// bytes 00-80 (0x80 is the euro sign) and pairs of a lead byte 81-FE with a trail byte 40-7E
// or 80-FE. Every such pair has a character; the user-defined areas give U+E000-U+E864.
// False (with `out` unspecified) only when the platform cannot convert at all.
[[nodiscard]] bool cp936_decode(std::string_view gbk, std::u16string& out);

// Appends the code page 936 bytes of `units` to `out`. `units` holds no surrogate. A character
// without a code of its own becomes one "?": no best-fit look-alikes. False (with `out`
// unspecified) only when the platform cannot convert at all.
[[nodiscard]] bool cp936_encode(std::u16string_view units, std::string& out);

// The MD5 digest of `data`; false when the platform cannot compute one.
[[nodiscard]] bool md5_digest(std::string_view data, std::array<unsigned char, kMd5Size>& digest);

}  // namespace kestrin::platform
