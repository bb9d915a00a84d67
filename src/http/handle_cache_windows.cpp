// What a thread keeps between calls on Windows: its multi handle, which holds the idle
// connections, and nothing else. Threads there keep no easy handles (text/thread_kept.h):
// each hop sets up one of its own. The multi handle is held by a plain pointer, not by an
// object with a destructor: MinGW may run a thread-local object's destructor after the storage
// it lives in is gone, and a cleanup that then reads the handle from that storage reads
// garbage. A thread that made one closes it with release_thread_connections before it ends;
// one that does not leaves it to the process's end.
#include "http/handle_cache.h"

namespace kestrin::curl {
namespace {

thread_local CURLM* t_multi = nullptr;

}  // namespace

CURLM* thread_connections() {
  if (t_multi == nullptr) t_multi = made_multi().release();
  return t_multi;
}

void release_thread_connections() noexcept {
  if (t_multi == nullptr) return;
  curl_multi_cleanup(t_multi);
  t_multi = nullptr;
}

KeptEasy* kept_easy(bool /*use_cookie_store*/) { return nullptr; }

}  // namespace kestrin::curl
