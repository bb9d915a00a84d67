// The string hash of the script engine: SipHash-1-3 of the string's bytes under a 128-bit key
// drawn once per process, cut to 32 bits. The engine files every string it holds (member names
// among them) by this hash; without a secret key a reply could be made of names that all fall
// into one bucket, and reading it would take time quadratic in their number.
#pragma once

#include <cstddef>
#include <cstdint>

// The hash of `len` bytes at `str` (str may be null when len is 0). The same bytes give the
// same hash within a process; the key, and so the hash, changes from one process to the next.
extern "C" std::uint32_t kestrin_keyed_string_hash(const std::uint8_t* str, std::size_t len);

namespace kestrin {

// SipHash-1-3 of `len` bytes at `data` under the key (k0, k1), all 64 bits; for tests of the
// function itself against its published vectors' shape.
[[nodiscard]] std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, const std::uint8_t* data,
                                      std::size_t len) noexcept;

}  // namespace kestrin
