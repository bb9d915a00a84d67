// What a thread keeps between calls on Debian: its multi handle, which holds the idle
// connections, and one easy handle of each kind, in one object that is destroyed when the
// thread ends.
#include <array>

#include "http/handle_cache.h"
#include "text/thread_kept.h"

namespace kestrin::curl {
namespace {

// One object, so that the easy handles are closed before the multi handle when the thread
// ends (members go in reverse order).
struct ThreadCurl {
  MultiHandle multi = made_multi();
  std::array<KeptEasy, 2> kept;
};

}  // namespace

CURLM* thread_connections() {
  ThreadCurl* curl = thread_kept<ThreadCurl>();
  return curl != nullptr ? curl->multi.get() : nullptr;
}

// Kept until the thread ends, where thread-local objects are destroyed in time.
void release_thread_connections() noexcept {}

KeptEasy* kept_easy(bool use_cookie_store) {
  ThreadCurl* curl = thread_kept<ThreadCurl>();
  return curl != nullptr ? &curl->kept[use_cookie_store ? 1 : 0] : nullptr;
}

}  // namespace kestrin::curl
