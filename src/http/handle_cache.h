// The libcurl handles of the exchanges: owning wrappers and what each thread keeps between
// calls.
//
// Connections are kept between calls in one connection cache per thread (a multi handle that
// lives as long as its thread); libcurl cannot share one cache safely across threads. Where
// threads keep objects (text/thread_kept.h) a thread also keeps one easy handle of each kind,
// so that a hop does not set one up afresh. Which of these a thread keeps is chosen by the
// platform's file: handle_cache_posix.cpp or handle_cache_windows.cpp.
#pragma once

#include <curl/curl.h>

#include <memory>

namespace kestrin::curl {

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MultiDeleter {
  void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

// Initializes libcurl once for the process; later calls do nothing.
void ensure_curl_ready();

// A new multi handle that keeps up to 32 idle connections; null when libcurl has no memory.
[[nodiscard]] MultiHandle made_multi();

// This thread's connection cache, released when the thread ends; null when it could not be
// made, or once the thread is ending.
[[nodiscard]] CURLM* thread_connections();

// Closes this thread's connection cache where the platform does not close it by itself when
// the thread ends (Windows); a later call makes a new one. Elsewhere it does nothing.
void release_thread_connections() noexcept;

// One easy handle a thread keeps, and whether a hop holds it now.
struct KeptEasy {
  EasyHandle handle;
  bool lent = false;
};

// The thread's kept easy handle for calls on the cookie store or for calls that bring their
// own cookies (never given a stored cookie);
// null where a thread keeps none.
[[nodiscard]] KeptEasy* kept_easy(bool use_cookie_store);

// An easy handle for one hop: the thread's kept one of its kind when it is free, else one of
// its own (a hop that starts from inside a callback of another hop). get() is null when
// libcurl has no memory.
class LentEasy {
 public:
  explicit LentEasy(bool use_cookie_store);
  LentEasy(const LentEasy&) = delete;
  LentEasy& operator=(const LentEasy&) = delete;
  // Gives a kept handle back, reset (every option back to its default), or closes it when
  // its transfer did not end cleanly: a handle left paused, cut off or failed is not kept.
  ~LentEasy();

  [[nodiscard]] CURL* get() const { return kept_ != nullptr ? kept_->handle.get() : own_.get(); }
  // The transfer ended cleanly: the handle may serve the next hop.
  void ended_cleanly() { clean_ = true; }

 private:
  KeptEasy* kept_ = nullptr;
  EasyHandle own_;
  bool clean_ = false;
};

}  // namespace kestrin::curl
