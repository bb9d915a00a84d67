// The handles every platform keeps alike: libcurl's set-up and the easy handle lent to a
// hop. What a thread keeps is in the platform's file.
#include "http/handle_cache.h"

namespace kestrin::curl {
namespace {

constexpr long kIdleConnections = 32;  // kept per thread between calls

}  // namespace

void ensure_curl_ready() {
  static const CURLcode ready = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)ready;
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
    curl_easy_reset(kept_->handle.get());
  } else {
    kept_->handle.reset();
  }
  kept_->lent = false;
}

}  // namespace kestrin::curl
