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

}  // namespace

bool md5_digest(std::string_view data, std::array<unsigned char, kMd5Size>& digest) {
  EvpMdCtx ctx(EVP_MD_CTX_new());
  if (!ctx) return false;
  unsigned int length = 0;
  return EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) == 1 &&
         EVP_DigestUpdate(ctx.get(), data.data(), data.size()) == 1 &&
         EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) == 1 && length == kMd5Size;
}

}  // namespace kestrin::platform
