// The floors the tool is measured against, and what they share with the tool's own runs: the
// bare libcurl and Duktape work that the same job needs at the least, one definition each,
// used by the Google Benchmark programs (bench_*.cpp) and by kestrin_compare alike.
#pragma once

#include <curl/curl.h>
#include <duktape.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "text/types.h"

namespace kestrin::bench {

using Clock = std::chrono::steady_clock;

// Seconds of wall time since `start`.
[[nodiscard]] double seconds_since(Clock::time_point start);
// CPU time of the calling thread, in seconds: the client's own work, whatever the load.
[[nodiscard]] double thread_cpu_seconds();

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct DukDeleter {
  void operator()(duk_context* ctx) const { duk_destroy_heap(ctx); }
};
using Easy = std::unique_ptr<CURL, CurlDeleter>;
using Multi = std::unique_ptr<CURLM, MultiDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;
using DukHeap = std::unique_ptr<duk_context, DukDeleter>;

// ---- article --------------------------------------------------------------------------------

// At least `bytes` of GBK Chinese text (a few poems over and over), lines ending in CR LF.
[[nodiscard]] Text article_of(std::size_t bytes);

// The article's floor: the tool's own request bodies POSTed through one reused bare handle,
// each answer's "str" read by a bare Duktape JSON decode.
class ArticleFloor {
 public:
  ArticleFloor(const std::string& url, std::vector<std::string> bodies);
  // Every body once; false when an exchange or a decode failed.
  [[nodiscard]] bool run();
  // The characters of every "str" decoded so far (kept so that no work can be left out).
  [[nodiscard]] std::size_t decoded() const { return decoded_; }

 private:
  std::string url_;
  std::vector<std::string> bodies_;
  std::string reply_;
  std::size_t decoded_ = 0;
  Easy curl_;
  Slist headers_;
  DukHeap duk_;
};

// ---- http -----------------------------------------------------------------------------------

// A 10 KB form body of the primary service's shape.
[[nodiscard]] const std::string& form_body();

// The HTTP floor of one thread: form_body() POSTed to `url` through one bare easy handle,
// kept and reused, with the header lines http_request sends by default.
class PostFloor {
 public:
  explicit PostFloor(const std::string& url);
  // One POST; false unless it gave a reply of `reply_bytes` bytes.
  [[nodiscard]] bool post(std::size_t reply_bytes);

 private:
  std::string url_;
  std::string reply_;
  Slist headers_;
  Easy easy_;
};

// ---- batch ----------------------------------------------------------------------------------

inline constexpr std::size_t kFileBytes = 4096;
inline constexpr int kDelayMs = 20;

// `count` input files of 4 KB of UTF-8 Chinese text under TMPDIR (or /tmp), removed at exit.
struct Corpus {
  std::filesystem::path root;
  std::vector<std::filesystem::path> files;

  explicit Corpus(int count);
  ~Corpus();
  Corpus(const Corpus&) = delete;
  Corpus& operator=(const Corpus&) = delete;

  // An empty folder of this name under the root (emptied first).
  [[nodiscard]] std::filesystem::path fresh(const std::string& name) const;
};

// The shared stand-in, reset and answering each request after kDelayMs; false when it is
// not running.
[[nodiscard]] bool prepare_stand_in();

// The batch's floor: kMaxBatchJobs transfers at once on one multi handle against the shared
// stand-in; each file is read and its upload body built when its transfer starts, and each
// reply is written to its own file in `out` as its transfer ends. Its seconds; `failed` is
// set when an upload failed.
[[nodiscard]] double batch_floor(const Corpus& corpus, const std::filesystem::path& out, bool& failed);

}  // namespace kestrin::bench
