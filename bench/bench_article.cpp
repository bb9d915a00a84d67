// rewrite_article against the stand-in primary service: 20 passes of a 10 KB Chinese
// article, per pass. The floor, in the same iterations: the same 20 request bodies POSTed
// through one reused bare libcurl handle, each answer decoded with a bare Duktape JSON
// decode. Each iteration runs the floor and then the tool, so that both see the same load.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "floors.h"
#include "rewrite/article.h"
#include "support/stand_in/stand_in.h"

namespace {

using kestrin::test_support::shared_stand_in;
using kestrin::bench::Clock;
using kestrin::bench::seconds_since;
using kestrin::bench::thread_cpu_seconds;

constexpr int kPasses = 20;

// The stand-in starts on the main thread, before the benchmarks run.
[[maybe_unused]] const bool kStandInStarted = shared_stand_in().ok();

// About 10 KB of GBK text, lines ending in CR LF.
const kestrin::Text& article() {
  static const kestrin::Text text = kestrin::bench::article_of(10 * 1024);
  return text;
}

// Time: the tool's 20-pass run. Counters: the tool and the floor per pass (wall time, and the
// calling thread's CPU time), and the ratio of their wall times (target: at most 1.5).
void BM_ArticleRewrite_20Passes(benchmark::State& state) {
  auto& stand_in = shared_stand_in();
  if (!stand_in.ok() || !stand_in.reset()) {
    state.SkipWithError("the stand-in is not running");
    return;
  }
  // The bodies the tool sends in a 20-pass run are the floor's bodies.
  (void)kestrin::rewrite_article(article(), kPasses, stand_in.config());
  std::vector<std::string> bodies;
  for (const auto& r : stand_in.requests()) bodies.push_back(r.body);
  if (bodies.size() != kPasses) {
    state.SkipWithError("the tool's run did not record 20 requests");
    return;
  }
  const std::size_t body_bytes = bodies.front().size();
  kestrin::bench::ArticleFloor floor(stand_in.service_url(), std::move(bodies));

  double tool_seconds = 0;
  double floor_seconds = 0;
  double tool_cpu = 0;
  double floor_cpu = 0;
  std::size_t sink = 0;
  for (auto _ : state) {
    const auto floor_start = Clock::now();
    const double floor_cpu_start = thread_cpu_seconds();
    if (!floor.run()) {
      state.SkipWithError("the bare exchange failed");
      return;
    }
    floor_cpu += thread_cpu_seconds() - floor_cpu_start;
    floor_seconds += seconds_since(floor_start);

    const auto tool_start = Clock::now();
    const double tool_cpu_start = thread_cpu_seconds();
    const kestrin::RewriteResult result = kestrin::rewrite_article(article(), kPasses, stand_in.config());
    tool_cpu += thread_cpu_seconds() - tool_cpu_start;
    const double elapsed = seconds_since(tool_start);
    tool_seconds += elapsed;
    state.SetIterationTime(elapsed);
    if (result.output.empty()) {
      state.SkipWithError("the rewrite came back empty");
      return;
    }
    sink += result.output.size();
  }
  sink += floor.decoded();
  benchmark::DoNotOptimize(sink);
  const double passes = static_cast<double>(state.iterations()) * kPasses;
  state.counters["tool_us_per_pass"] = tool_seconds / passes * 1e6;
  state.counters["floor_us_per_pass"] = floor_seconds / passes * 1e6;
  state.counters["x_floor"] = floor_seconds > 0 ? tool_seconds / floor_seconds : 0;
  state.counters["tool_cpu_us_per_pass"] = tool_cpu / passes * 1e6;
  state.counters["floor_cpu_us_per_pass"] = floor_cpu / passes * 1e6;
  state.counters["body_bytes"] = static_cast<double>(body_bytes);
}

BENCHMARK(BM_ArticleRewrite_20Passes)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
