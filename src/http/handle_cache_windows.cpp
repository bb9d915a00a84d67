// What a thread keeps between calls on Windows: its multi handle, which holds the idle
// connections, and nothing else. Threads there keep no easy handles (text/thread_kept.h):
// each hop sets up one of its own.
#include "http/handle_cache.h"

namespace kestrin::curl {

CURLM* thread_connections() {
  thread_local const MultiHandle multi = made_multi();
  return multi.get();
}

KeptEasy* kept_easy(bool /*use_cookie_store*/) { return nullptr; }

}  // namespace kestrin::curl
