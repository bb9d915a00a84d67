// MD5 for the stand-in's signature checks, through Windows' CNG (BCrypt).
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <array>
#include <string>

#include "support/stand_in/wire.h"

namespace kestrin::test_support::wire {
namespace {

// Algorithm and Hash close their BCrypt handles when they leave scope, so every early return in
// md5_hex releases what was opened. Hash is declared later and is destroyed first.
struct Algorithm {
  BCRYPT_ALG_HANDLE handle = nullptr;
  ~Algorithm() {
    if (handle != nullptr) ::BCryptCloseAlgorithmProvider(handle, 0);
  }
};
struct Hash {
  BCRYPT_HASH_HANDLE handle = nullptr;
  ~Hash() {
    if (handle != nullptr) ::BCryptDestroyHash(handle);
  }
};

}  // namespace

std::string md5_hex(std::string_view data) {
  Algorithm algorithm;
  // Any BCrypt failure gives an empty string instead of a digest.
  if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&algorithm.handle, BCRYPT_MD5_ALGORITHM, nullptr, 0))) return {};
  Hash hash;
  if (!BCRYPT_SUCCESS(::BCryptCreateHash(algorithm.handle, &hash.handle, nullptr, 0, nullptr, 0, 0))) return {};
  // BCryptHashData takes a ULONG length: feed a large input in pieces.
  std::string_view rest = data;
  while (!rest.empty()) {
    // Pieces are at most 2^30 bytes, which fits in a ULONG. For example, a 3 GiB input is hashed
    // in three pieces.
    const ULONG piece = static_cast<ULONG>(std::min<std::size_t>(rest.size(), 1u << 30));
    auto* bytes = reinterpret_cast<PUCHAR>(const_cast<char*>(rest.data()));
    if (!BCRYPT_SUCCESS(::BCryptHashData(hash.handle, bytes, piece, 0))) return {};
    rest.remove_prefix(piece);
  }
  // An MD5 digest is 16 bytes, so the buffer size is fixed. The hex output is the same 32
  // lowercase digits as the OpenSSL version gives.
  std::array<unsigned char, 16> digest{};
  if (!BCRYPT_SUCCESS(::BCryptFinishHash(hash.handle, digest.data(), static_cast<ULONG>(digest.size()), 0))) return {};
  static constexpr std::string_view kHex = "0123456789abcdef";
  std::string out;
  for (const unsigned char byte : digest) {
    out += kHex[byte >> 4];
    out += kHex[byte & 15];
  }
  return out;
}

}  // namespace kestrin::test_support::wire
