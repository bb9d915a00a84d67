// The changed runs of a rewrite's output on 1 MiB of Chinese text with about one character in
// twelve replaced, beside its floor: decoding both texts into code points, which any
// comparison by characters must do at the least.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "floors.h"
#include "rewrite/changes.h"
#include "text/codecs.h"
#include "text/utf8.h"

namespace {

constexpr std::size_t kInputSize = 1 << 20;

struct Pair {
  std::string input;
  std::string output;
};

// The article in UTF-8, and a rewrite of it: every character replaced with a chance of 1/12.
const Pair& texts() {
  static const Pair pair = [] {
    Pair p;
    p.input = kestrin::gbk_to_utf8(kestrin::bench::article_of(kInputSize)).str();
    p.input.resize(kInputSize);
    while (kestrin::first_invalid_utf8(p.input) != std::string::npos) p.input.pop_back();
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> pick(0, 11);
    std::uniform_int_distribution<char32_t> han(0x4E00, 0x9FA5);
    for (const char32_t c : kestrin::decode_utf8(p.input)) kestrin::append_utf8(p.output, pick(rng) == 0 ? han(rng) : c);
    return p;
  }();
  return pair;
}

void BM_changed_runs(benchmark::State& state) {
  const Pair& p = texts();
  for (auto _ : state) benchmark::DoNotOptimize(kestrin::changed_runs(p.input, p.output));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (p.input.size() + p.output.size())));
}
BENCHMARK(BM_changed_runs)->Unit(benchmark::kMillisecond);

void BM_baseline_decode_both(benchmark::State& state) {
  const Pair& p = texts();
  for (auto _ : state) {
    benchmark::DoNotOptimize(kestrin::decode_utf8(p.input));
    benchmark::DoNotOptimize(kestrin::decode_utf8(p.output));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (p.input.size() + p.output.size())));
}
BENCHMARK(BM_baseline_decode_both)->Unit(benchmark::kMillisecond);

}  // namespace
