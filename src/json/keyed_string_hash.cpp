// SipHash-1-3 for the script engine's string table, keyed once per process.
#include "json/keyed_string_hash.h"

#include <array>
#include <cstring>
#include <random>

namespace kestrin {
namespace {

// b must be between 1 and 63, because shifting by 64 is undefined. Every call here passes 13, 16,
// 17, 21 or 32.
constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct State {
  std::uint64_t v0, v1, v2, v3;
  // Mixes the four words by add, rotate and xor. Compression runs one round per 8-byte word and
  // finalisation runs three.
  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
};

// Reads n bytes, up to 8, as a little-endian word, so the hash is the same on any host byte order.
// For example, the bytes 01 02 03 give 0x030201.
std::uint64_t little_endian(const std::uint8_t* p, std::size_t n) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < n; ++i) value |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return value;
}

// The process's key: from the system's random source, drawn on first use (thread-safe).
const std::array<std::uint64_t, 2>& process_key() {
  static const std::array<std::uint64_t, 2> key = [] {
    std::random_device source;
    std::array<std::uint64_t, 2> drawn{};
    for (std::uint64_t& word : drawn) {
      // source() returns an unsigned int, so two draws fill 64 bits where that type is 32 bits.
      word = (static_cast<std::uint64_t>(source()) << 32) ^ static_cast<std::uint64_t>(source());
    }
    return drawn;
  }();
  return key;
}

}  // namespace

std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, const std::uint8_t* data, std::size_t len) noexcept {
  State s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
          k1 ^ 0x7465646279746573ULL};
  // For len 13, whole is 8: one full block, with 5 bytes left for the tail.
  const std::size_t whole = len - len % 8;
  for (std::size_t at = 0; at < whole; at += 8) {
    const std::uint64_t m = little_endian(data + at, 8);
    s.v3 ^= m;
    s.round();
    s.v0 ^= m;
  }
  // The tail bytes fill the low end and len's low byte fills the top byte. When len % 8 is 0, no
  // tail bytes are read.
  const std::uint64_t last = (static_cast<std::uint64_t>(len) << 56) | little_endian(data + whole, len % 8);
  s.v3 ^= last;
  s.round();
  s.v0 ^= last;
  s.v2 ^= 0xff;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace kestrin

extern "C" std::uint32_t kestrin_keyed_string_hash(const std::uint8_t* str, std::size_t len) {
  // For len 0 no bytes are read, but the address of kNone is passed instead of a possibly null
  // str.
  static const std::uint8_t kNone = 0;
  const auto& key = kestrin::process_key();
  const std::uint64_t hash = kestrin::siphash13(key[0], key[1], len == 0 ? &kNone : str, len);
  // XOR-ing the two halves lets all 64 bits affect the 32-bit result.
  return static_cast<std::uint32_t>(hash ^ (hash >> 32));
}
