/*
 * Keeps compiled bytecode for each code text in one process-wide map guarded by a mutex. Entries
 * are only ever added, never replaced or removed, and adding stops at the caps.
 */
#include "json/prelude_cache.h"

#include <functional>
#include <map>
#include <mutex>
#include <utility>

namespace kestrin::duktape {

namespace {

constexpr std::size_t kCodeCacheEntries = 8;
constexpr std::size_t kCodeCacheMaxText = 64 * 1024;

struct CodeCache {
  std::mutex mutex;
  // std::less<> lets find take a string_view without building a std::string.
  std::map<std::string, std::shared_ptr<const std::string>, std::less<>> bytecode;
};

CodeCache& code_cache() {
  static CodeCache cache;
  return cache;
}

}  // namespace

std::shared_ptr<const std::string> cached_bytecode(std::string_view code) {
  CodeCache& cache = code_cache();
  std::lock_guard lock(cache.mutex);
  auto it = cache.bytecode.find(code);
  return it == cache.bytecode.end() ? nullptr : it->second;
}

void remember_bytecode(std::string_view code, std::string bytecode) {
  if (code.size() > kCodeCacheMaxText) return;
  CodeCache& cache = code_cache();
  std::lock_guard lock(cache.mutex);
  // When the map is full, new texts are dropped, with no eviction. emplace leaves an existing
  // key's bytecode as it was.
  if (cache.bytecode.size() >= kCodeCacheEntries) return;
  cache.bytecode.emplace(std::string(code), std::make_shared<const std::string>(std::move(bytecode)));
}

}  // namespace kestrin::duktape
