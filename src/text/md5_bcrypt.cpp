// MD5 on Windows' BCrypt: an algorithm provider and a hash object per call, both released on
// every path.
#include <windows.h>
// bcrypt.h needs the Windows types first.
#include <bcrypt.h>

#include <algorithm>
#include <memory>

#include "text/platform.h"

namespace kestrin::platform {
namespace {

struct AlgorithmCloser {
  void operator()(void* algorithm) const noexcept { BCryptCloseAlgorithmProvider(algorithm, 0); }
};
using Algorithm = std::unique_ptr<void, AlgorithmCloser>;

struct HashDestroyer {
  void operator()(void* hash) const noexcept { BCryptDestroyHash(hash); }
};
using Hash = std::unique_ptr<void, HashDestroyer>;

bool succeeded(NTSTATUS status) { return status >= 0; }

}  // namespace

bool md5_digest(std::string_view data, std::array<unsigned char, kMd5Size>& digest) {
  BCRYPT_ALG_HANDLE raw_algorithm = nullptr;
  if (!succeeded(BCryptOpenAlgorithmProvider(&raw_algorithm, BCRYPT_MD5_ALGORITHM, nullptr, 0))) {
    return false;
  }
  const Algorithm algorithm(raw_algorithm);
  BCRYPT_HASH_HANDLE raw_hash = nullptr;
  if (!succeeded(BCryptCreateHash(algorithm.get(), &raw_hash, nullptr, 0, nullptr, 0, 0))) {
    return false;
  }
  const Hash hash(raw_hash);
  // BCryptHashData takes at most 4 GiB - 1 per call.
  constexpr std::size_t kChunk = 1u << 30;
  for (std::size_t done = 0; done < data.size(); done += kChunk) {
    const std::size_t n = std::min(kChunk, data.size() - done);
    auto* bytes = reinterpret_cast<PUCHAR>(const_cast<char*>(data.data() + done));
    if (!succeeded(BCryptHashData(hash.get(), bytes, static_cast<ULONG>(n), 0))) return false;
  }
  return succeeded(BCryptFinishHash(hash.get(), digest.data(), kMd5Size, 0));
}

}  // namespace kestrin::platform
