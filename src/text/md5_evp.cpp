// MD5 on OpenSSL EVP.
#include <openssl/evp.h>

#include <memory>

#include "text/platform.h"

namespace kestrin::platform {
namespace {

struct EvpMdCtxDeleter {
  void operator()(EVP_MD_CTX* ctx) const noexcept { EVP_MD_CTX_free(ctx); }
};
using EvpMdCtx = std::unique_ptr<EVP_MD_CTX, EvpMdCtxDeleter>;

struct EvpMdDeleter {
  void operator()(EVP_MD* md) const noexcept { EVP_MD_free(md); }
};
using EvpMd = std::unique_ptr<EVP_MD, EvpMdDeleter>;

// The digest fetched from the provider once: a digest named on every call is looked up
// again on every call.
const EVP_MD* md5_method() {
  static const EvpMd fetched(EVP_MD_fetch(nullptr, "MD5", nullptr));
  return fetched ? fetched.get() : EVP_md5();
}

}  // namespace

bool md5_digest(std::string_view data, std::array<unsigned char, kMd5Size>& digest) {
  EvpMdCtx ctx(EVP_MD_CTX_new());
  if (!ctx) return false;
  unsigned int length = 0;
  return EVP_DigestInit_ex(ctx.get(), md5_method(), nullptr) == 1 &&
         EVP_DigestUpdate(ctx.get(), data.data(), data.size()) == 1 &&
         EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) == 1 && length == kMd5Size;
}

}  // namespace kestrin::platform
