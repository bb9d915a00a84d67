// OpenSSL's MD5 routines that md5_openssl.cpp calls, defined over libcrypto.so.3, which is
// opened the first time one of them is called (the object library kestrin_crypto_on_demand).
// A program linked with these, and --as-needed, starts without loading libcrypto, which only
// a request body's digest needs: the window paints first. When libcrypto cannot be opened
// every routine fails as OpenSSL's do, with 0.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <dlfcn.h>
#include <openssl/md5.h>

namespace {

// The routines of libcrypto, opened once and kept open for the rest of the process; each is
// null when the library, or that routine, is missing.
struct Md5Routines {
  decltype(&::MD5_Init) init = nullptr;
  decltype(&::MD5_Update) update = nullptr;
  decltype(&::MD5_Final) final = nullptr;
};

template <typename Function>
void bind(void* library, Function& slot, const char* name) {
  slot = reinterpret_cast<Function>(::dlsym(library, name));
}

const Md5Routines& md5_routines() {
  static const Md5Routines opened = [] {
    Md5Routines found;
    if (void* library = ::dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL)) {
      bind(library, found.init, "MD5_Init");
      bind(library, found.update, "MD5_Update");
      bind(library, found.final, "MD5_Final");
    }
    return found;
  }();
  return opened;
}

}  // namespace

extern "C" {

int MD5_Init(MD5_CTX* context) {
  const auto init = md5_routines().init;
  return init != nullptr ? init(context) : 0;
}

int MD5_Update(MD5_CTX* context, const void* data, size_t size) {
  const auto update = md5_routines().update;
  return update != nullptr ? update(context, data, size) : 0;
}

int MD5_Final(unsigned char* digest, MD5_CTX* context) {
  const auto final = md5_routines().final;
  return final != nullptr ? final(digest, context) : 0;
}

}  // extern "C"
