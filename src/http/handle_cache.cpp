// The handles every platform keeps alike: libcurl's set-up, the cookie store, the easy
// handle lent to a hop. What a thread keeps is in the platform's file.
#include "http/handle_cache.h"

#include <array>
#include <cstddef>
#include <mutex>

namespace kestrin::curl {
namespace {

constexpr long kIdleConnections = 32;  // kept per thread between calls

// The one cookie store of the process, guarded by a mutex per kind of shared data.
class CookieStore {
 public:
  CookieStore() : share_(curl_share_init()) {
    if (!share_) return;
    curl_share_setopt(share_.get(), CURLSHOPT_LOCKFUNC, &CookieStore::lock);
    curl_share_setopt(share_.get(), CURLSHOPT_UNLOCKFUNC, &CookieStore::unlock);
    curl_share_setopt(share_.get(), CURLSHOPT_USERDATA, this);
    if (curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE) != CURLSHE_OK) share_.reset();
  }
  [[nodiscard]] CURLSH* get() const { return share_.get(); }

 private:
  std::mutex& mutex_for(curl_lock_data data) {
    const auto index = static_cast<std::size_t>(data);
    return mutexes_[index < mutexes_.size() ? index : 0];
  }
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<CookieStore*>(self)->mutex_for(data).lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<CookieStore*>(self)->mutex_for(data).unlock();
  }

  std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes_;
  ShareHandle share_;
};

}  // namespace

void ensure_curl_ready() {
  static const CURLcode ready = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)ready;
}

CURLSH* cookie_store() {
  // Never destroyed: batch jobs are not joined, so one may still be inside a call while the
  // process exits.
  static CookieStore* const store = new CookieStore();
  return store->get();
}

MultiHandle made_multi() {
  MultiHandle made(curl_multi_init());
  // libcurl's default keeps 4 idle connections per transfer in flight, and when that is
  // full it may close the connection just used instead of an older, dead one.
  if (made) curl_multi_setopt(made.get(), CURLMOPT_MAXCONNECTS, kIdleConnections);
  return made;
}

LentEasy::LentEasy(bool use_cookie_store) {
  KeptEasy* kept = kept_easy(use_cookie_store);
  if (kept != nullptr && !kept->lent) {
    if (!kept->handle) kept->handle.reset(curl_easy_init());
    if (kept->handle) {
      kept->lent = true;
      kept_ = kept;
      return;
    }
  }
  own_.reset(curl_easy_init());
}

LentEasy::~LentEasy() {
  if (kept_ == nullptr) return;
  if (clean_) {
    // libcurl's reset forgets the list of cookie files without freeing it: empty it first
    // (the shared store's cookies stay; a handle's own in-memory cookies end with the hop).
    curl_easy_setopt(kept_->handle.get(), CURLOPT_COOKIEFILE, static_cast<char*>(nullptr));
    curl_easy_reset(kept_->handle.get());
  } else {
    kept_->handle.reset();
  }
  kept_->lent = false;
}

}  // namespace kestrin::curl
