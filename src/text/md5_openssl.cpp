// MD5 on OpenSSL's own MD5 routines. Not through EVP: the first EVP digest of a process
// fetches its method from the default provider, which builds the provider's whole method
// store (about 5 M instructions, a fifth of a one-pass run of the command-line tool), where
// the MD5 of a request body costs a few thousand. These routines are deprecated in OpenSSL 3
// in favour of EVP, yet kept, and do the same computation.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>

#include "text/platform.h"

namespace kestrin::platform {

bool md5_digest(std::string_view data, std::array<unsigned char, kMd5Size>& digest) {
  static_assert(kMd5Size == MD5_DIGEST_LENGTH);
  MD5_CTX ctx;
  return MD5_Init(&ctx) == 1 && MD5_Update(&ctx, data.data(), data.size()) == 1 &&
         MD5_Final(digest.data(), &ctx) == 1;
}

}  // namespace kestrin::platform
