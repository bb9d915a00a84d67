// kestrin_compare: the tool against its floors, in interleaved rounds (each round runs the
// floor, then the tool, so that load hits both alike). Prints one tab-separated row per
// comparison on stdout (name, figure, floor, ratio, target, spread of the per-round ratios,
// "ok" or "MISSED"); progress and extra figures go to stderr. Exit status 1 when a median
// ratio misses its target.
//
//   kestrin_compare [--rounds N] [--only article|http|batch|parallel|peer[,...]]
//                   [--peer-script PATH] [--parallel-script PATH]
//   kestrin_compare --growth        the cost as the work grows, one row per size
//
// Comparisons:
//   article  rewrite_article, 20 passes of a 10 KB article, wall time per pass, against a
//            bare reused libcurl handle POSTing the same 20 bodies and a bare Duktape decode
//            of each answer (target: at most 1.5x). Wall time, because that is what the user
//            waits for and what the floor's exchanges cost; the calling thread's CPU time
//            per pass is printed beside it.
//   http     http_request, 10 KB form POSTs to a loopback server from 8 threads, requests
//            per second, against a bare reused easy handle per thread (at least 0.7x).
//   batch    BatchRunner, 1,000 files of 4 KB, the stand-in answering after 20 ms, files per
//            second, against a libcurl multi loop with as many transfers at once that reads
//            each file and writes each reply to its own file (at least 0.8x).
//   parallel the same batch, at 0 ms and at 20 ms, against one curl process doing every upload
//            (bench/peer_parallel.sh: curl --parallel --parallel-max 64, then one python3 pass
//            that decodes the replies), files per second (at least 0.95x).
//   peer     the same against the script a user would write (bench/peer_batch.sh: xargs -P 64
//            curl, then the same python3 pass), at 0 ms and at 20 ms (at least 0.95x).
#include <curl/curl.h>
#include <duktape.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http/http_request.h"
#include "rewrite/article.h"
#include "rewrite/batch.h"
#include "rewrite/protocol.h"
#include "floors.h"
#include "support/loopback_server.h"
#include "support/stand_in/stand_in.h"

namespace {

namespace fs = std::filesystem;
namespace bench = kestrin::bench;
using kestrin::test_support::shared_stand_in;
using bench::Clock;
using bench::seconds_since;
using bench::thread_cpu_seconds;

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// ---- the rows -------------------------------------------------------------------------------

enum class Better { lower, higher };

struct Row {
  std::string name;
  std::string unit;
  double figure = 0;
  double floor = 0;
  std::vector<double> ratios;  // one per round
  double target = 0;
  Better better = Better::lower;
  bool failed = false;  // the comparison could not run
  std::string why;

  [[nodiscard]] double ratio() const { return median(ratios); }
  [[nodiscard]] bool ok() const {
    if (failed || ratios.empty()) return false;
    return better == Better::lower ? ratio() <= target : ratio() >= target;
  }
};

Row make_row(std::string name, std::string unit, double target, Better better) {
  Row row;
  row.name = std::move(name);
  row.unit = std::move(unit);
  row.target = target;
  row.better = better;
  return row;
}

void print_row(const Row& row) {
  if (row.failed) {
    std::printf("%s\t-\t-\t-\t%s%.2fx\t-\tMISSED (%s)\n", row.name.c_str(), row.better == Better::lower ? "<=" : ">=",
                row.target, row.why.c_str());
    std::fflush(stdout);
    return;
  }
  const auto [lo, hi] = std::minmax_element(row.ratios.begin(), row.ratios.end());
  std::printf("%s\t%.1f %s\t%.1f %s\t%.2fx\t%s%.2fx\t%.2f-%.2f (%zu rounds)\t%s\n", row.name.c_str(), row.figure,
              row.unit.c_str(), row.floor, row.unit.c_str(), row.ratio(), row.better == Better::lower ? "<=" : ">=",
              row.target, *lo, *hi, row.ratios.size(), row.ok() ? "ok" : "MISSED");
  std::fflush(stdout);
}

// ---- article --------------------------------------------------------------------------------

struct ArticleFigures {
  bool ok = false;
  std::vector<double> tool_us, floor_us, tool_cpu_us, floor_cpu_us;  // per pass, per round
};

ArticleFigures measure_article(std::size_t bytes, int passes, int rounds, int runs_per_round) {
  ArticleFigures f;
  auto& stand_in = shared_stand_in();
  if (!stand_in.ok() || !stand_in.reset()) return f;
  const kestrin::Text article = bench::article_of(bytes);
  // The bodies the tool sends in one run are the floor's bodies.
  if (kestrin::rewrite_article(article, passes, stand_in.config()).output.empty()) return f;
  std::vector<std::string> bodies;
  for (const auto& r : stand_in.requests()) bodies.push_back(r.body);
  if (static_cast<int>(bodies.size()) != passes || !stand_in.reset()) return f;
  bench::ArticleFloor floor(stand_in.service_url(), std::move(bodies));
  if (!floor.run()) return f;
  const double per = static_cast<double>(passes) * runs_per_round / 1e6;
  for (int round = 0; round < rounds; ++round) {
    auto start = Clock::now();
    double cpu = thread_cpu_seconds();
    for (int i = 0; i < runs_per_round; ++i) {
      if (!floor.run()) return f;
    }
    f.floor_cpu_us.push_back((thread_cpu_seconds() - cpu) / per);
    f.floor_us.push_back(seconds_since(start) / per);

    start = Clock::now();
    cpu = thread_cpu_seconds();
    for (int i = 0; i < runs_per_round; ++i) {
      if (kestrin::rewrite_article(article, passes, stand_in.config()).output.empty()) return f;
    }
    f.tool_cpu_us.push_back((thread_cpu_seconds() - cpu) / per);
    f.tool_us.push_back(seconds_since(start) / per);
  }
  f.ok = true;
  return f;
}

Row compare_article(int rounds) {
  Row row = make_row("article 20 passes x 10 KB", "us/pass", 1.5, Better::lower);
  const ArticleFigures f = measure_article(10 * 1024, 20, rounds, 10);
  if (!f.ok) {
    row.failed = true;
    row.why = "the stand-in or an exchange failed";
    return row;
  }
  for (std::size_t i = 0; i < f.tool_us.size(); ++i) row.ratios.push_back(f.tool_us[i] / f.floor_us[i]);
  row.figure = median(f.tool_us);
  row.floor = median(f.floor_us);
  std::fprintf(stderr, "article: CPU time per pass: tool %.1f us, floor %.1f us\n", median(f.tool_cpu_us),
               median(f.floor_cpu_us));
  return row;
}

// ---- http -----------------------------------------------------------------------------------

// Runs `work` on `threads` threads at once; the seconds from the start until all are done.
double run_threads(int threads, const std::function<bool()>& work, std::atomic<bool>& failed) {
  std::vector<std::thread> pool;
  const auto start = Clock::now();
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      if (!work()) failed = true;
    });
  }
  for (auto& t : pool) t.join();
  return seconds_since(start);
}

Row compare_http(int rounds) {
  Row row = make_row("http_request 10 KB POST, 8 threads", "req/s", 0.7, Better::higher);
  constexpr int kThreads = 8;
  constexpr int kPerThread = 400;
  kestrin::testing::LoopbackServer server(
      [](const std::string&) {
        return kestrin::testing::ScriptedReply{kestrin::testing::http_reply("200 OK", "{\"str\":\"ok\"}")};
      },
      false);
  const std::string url = server.url("/api.php");
  const auto floor_work = [&] {
    bench::PostFloor floor(url);
    for (int i = 0; i < kPerThread; ++i) {
      if (!floor.post(12)) return false;
    }
    return true;
  };
  const kestrin::Text tool_url(url);
  const kestrin::Text body(bench::form_body());
  const auto tool_work = [&] {
    for (int i = 0; i < kPerThread; ++i) {
      if (kestrin::http_request(tool_url, {.method = kestrin::kHttpPost, .text_body = body}).size() != 12) return false;
    }
    return true;
  };
  std::atomic<bool> failed{false};
  std::vector<double> tool, floor;
  const double requests = kThreads * kPerThread;
  for (int round = 0; round < rounds && !failed; ++round) {
    floor.push_back(requests / run_threads(kThreads, floor_work, failed));
    tool.push_back(requests / run_threads(kThreads, tool_work, failed));
    row.ratios.push_back(tool.back() / floor.back());
  }
  if (failed) {
    row.failed = true;
    row.why = "a request failed";
  }
  row.figure = median(tool);
  row.floor = median(floor);
  return row;
}

// ---- batch ----------------------------------------------------------------------------------

using bench::batch_floor;
using bench::Corpus;
using bench::prepare_stand_in;

double batch_tool(const Corpus& corpus, const fs::path& out, bool& failed) {
  std::atomic<std::size_t> bad{0};
  kestrin::BatchRunner runner(shared_stand_in().config(), [&](const fs::path&, kestrin::BatchOutcome outcome) {
    if (!outcome.written()) bad.fetch_add(1);
  });
  const auto start = Clock::now();
  runner.start(corpus.files, out);
  runner.wait();
  const double seconds = seconds_since(start);
  if (bad.load() > 0) failed = true;
  return seconds;
}

// The runner's files per second against a baseline's, in interleaved rounds (the baseline,
// then the runner). `baseline` gives its seconds for the corpus, or a negative number when it
// failed, which ends the comparison with `baseline_failed` as the reason.
Row compare_runner(Row row, const Corpus& corpus, int rounds, const std::function<double()>& baseline,
                   const char* baseline_failed, int delay_ms = bench::kDelayMs) {
  auto& stand_in = shared_stand_in();
  if (!stand_in.ok() || !stand_in.reset() || !stand_in.configure({.delay_ms = delay_ms})) {
    row.failed = true;
    row.why = "the stand-in is not running";
    return row;
  }
  bool failed = false;
  const double n = static_cast<double>(corpus.files.size());
  std::vector<double> tool, floor;
  for (int round = 0; round < rounds && !failed; ++round) {
    const double baseline_seconds = baseline();
    if (baseline_seconds < 0) {
      row.failed = true;
      row.why = baseline_failed;
      return row;
    }
    floor.push_back(n / baseline_seconds);
    tool.push_back(n / batch_tool(corpus, corpus.fresh("out-tool"), failed));
    row.ratios.push_back(tool.back() / floor.back());
  }
  if (failed) {
    row.failed = true;
    row.why = "uploads failed";
  }
  row.figure = median(tool);
  row.floor = median(floor);
  return row;
}

Row compare_batch(const Corpus& corpus, int rounds) {
  return compare_runner(
      make_row("batch 1,000 x 4 KB at 20 ms", "files/s", 0.8, Better::higher), corpus, rounds,
      [&corpus] {
        bool failed = false;
        const double seconds = batch_floor(corpus, corpus.fresh("out-floor"), failed);
        return failed ? -1.0 : seconds;
      },
      "the floor's uploads failed");
}

// Runs the peer script; its seconds, or a negative number when it failed.
double run_peer(const std::string& script, const Corpus& corpus) {
  const fs::path out = corpus.fresh("out-peer");
  const fs::path replies = corpus.fresh("replies-peer");
  const std::string command = "'" + script + "' '" + shared_stand_in().service_url() + "' '" +
                              (corpus.root / "in").string() + "' '" + out.string() + "' '" + replies.string() + "'";
  const auto start = Clock::now();
  const int status = std::system(command.c_str());
  const double seconds = seconds_since(start);
  if (status != 0) return -1;
  std::size_t written = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(out)) ++written;
  return written == corpus.files.size() ? seconds : -1;
}

// The runner against a peer script at a service delay of `delay_ms`: it must keep up with the
// peer (at least 0.95x its files per second).
Row compare_peer(const Corpus& corpus, int rounds, const std::string& name, const std::string& script, int delay_ms) {
  return compare_runner(make_row("batch vs " + name + " at " + std::to_string(delay_ms) + " ms", "files/s", 0.95,
                                 Better::higher),
                        corpus, rounds, [&] { return run_peer(script, corpus); }, "the peer script failed", delay_ms);
}

// ---- growth ---------------------------------------------------------------------------------

int growth() {
  std::printf("article\tpasses\ttool us/pass\tfloor us/pass\ttool CPU us/pass\ttool ms/run\n");
  for (const std::size_t kib : {1, 10, 100, 1024}) {
    for (const int passes : {1, 20}) {
      const int runs = kib >= 1024 ? 1 : kib >= 100 ? 2 : 5;
      const ArticleFigures f = measure_article(kib * 1024, passes, 3, runs);
      if (!f.ok) {
        std::printf("%zu KB\t%d\tfailed\n", kib, passes);
        continue;
      }
      std::printf("%zu KB\t%d\t%.1f\t%.1f\t%.1f\t%.2f\n", kib, passes, median(f.tool_us), median(f.floor_us),
                  median(f.tool_cpu_us), median(f.tool_us) * passes / 1000);
      std::fflush(stdout);
    }
  }
  std::printf("\nbatch files\ttool files/s\tfloor files/s\ttool s\tfloor s\n");
  for (const int count : {100, 1000, 10000}) {
    if (!prepare_stand_in()) return 1;
    const Corpus corpus(count);
    bool failed = false;
    std::vector<double> tool, floor;
    for (int round = 0; round < 2 && !failed; ++round) {
      floor.push_back(batch_floor(corpus, corpus.fresh("out-floor"), failed));
      tool.push_back(batch_tool(corpus, corpus.fresh("out-tool"), failed));
    }
    if (failed) {
      std::printf("%d\tfailed\n", count);
      continue;
    }
    std::printf("%d\t%.1f\t%.1f\t%.3f\t%.3f\n", count, count / median(tool), count / median(floor), median(tool),
                median(floor));
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 0;  // 0: each comparison's own default
  std::string only;
  std::string peer_script = KESTRIN_PEER_SCRIPT;
  std::string parallel_script = KESTRIN_PARALLEL_SCRIPT;
  bool grow = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--only" && i + 1 < argc) {
      only = argv[++i];
    } else if (arg == "--peer-script" && i + 1 < argc) {
      peer_script = argv[++i];
    } else if (arg == "--parallel-script" && i + 1 < argc) {
      parallel_script = argv[++i];
    } else if (arg == "--growth") {
      grow = true;
    } else {
      std::fprintf(stderr, "usage: %s [--rounds N] [--only article|http|batch|parallel|peer[,...]] [--peer-script PATH] "
                   "[--parallel-script PATH] [--growth]\n",
                   argv[0]);
      return 2;
    }
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  if (!shared_stand_in().ok()) {  // started on the main thread, before any other
    std::fprintf(stderr, "the stand-in did not start: %s\n", shared_stand_in().error().c_str());
    return 1;
  }
  if (grow) return growth();

  // --only takes one name or several, comma-separated ("http,batch").
  auto wanted = [&](const char* name) {
    return only.empty() || ("," + only + ",").find(std::string(",") + name + ",") != std::string::npos;
  };
  bool all_ok = true;
  auto report = [&](const Row& row) {
    print_row(row);
    all_ok = all_ok && row.ok();
  };
  if (wanted("article")) report(compare_article(rounds > 0 ? rounds : 25));
  if (wanted("http")) report(compare_http(rounds > 0 ? rounds : 15));
  if (wanted("batch") || wanted("peer") || wanted("parallel")) {
    const Corpus corpus(1000);
    if (wanted("batch")) report(compare_batch(corpus, rounds > 0 ? rounds : 7));
    for (const int delay_ms : {0, bench::kDelayMs}) {
      if (wanted("parallel")) {
        report(compare_peer(corpus, rounds > 0 ? rounds : 5, "curl --parallel+python3", parallel_script, delay_ms));
      }
      if (wanted("peer")) report(compare_peer(corpus, rounds > 0 ? rounds : 3, "xargs -P 64 curl+python3", peer_script, delay_ms));
    }
  }
  return all_ok ? 0 : 1;
}
