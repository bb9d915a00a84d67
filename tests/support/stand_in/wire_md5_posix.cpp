// MD5 for the stand-in's signature checks, through OpenSSL's EVP interface.
#include <openssl/evp.h>

#include <array>
#include <memory>

#include "support/stand_in/wire.h"

namespace kestrin::test_support::wire {

// Returns the lowercase hex of the digest, 32 characters for MD5, or an empty string if any EVP
// step fails. The unique_ptr frees the context on every return path.
std::string md5_hex(std::string_view data) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned length = 0;
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1) {
    return {};
  }
  static constexpr std::string_view kHex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < length; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

}  // namespace kestrin::test_support::wire
