// The batch runner against the stand-in batch service: 1,000 files of 4 KB, the service
// answering each request after 20 ms. Figures: wall time, files per second and peak RSS.
// Floor in the same run: the libcurl multi loop of floors.h (kMaxBatchJobs transfers at once,
// each file read and each reply written to its own file), and the disk's share alone. The
// files live under TMPDIR (or /tmp).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "floors.h"
#include "rewrite/batch.h"
#include "support/stand_in/stand_in.h"

namespace {

namespace fs = std::filesystem;
using kestrin::test_support::shared_stand_in;

using kestrin::bench::Corpus;
using kestrin::bench::kFileBytes;
using kestrin::bench::prepare_stand_in;

constexpr int kFiles = 1000;

// The stand-in starts on the main thread, before the benchmarks run.
[[maybe_unused]] const bool kStandInStarted = shared_stand_in().ok();

const Corpus& corpus() {
  static const Corpus c(kFiles);
  return c;
}

// A field of /proc/self/status in MiB (VmHWM: peak resident set; VmRSS: current).
double status_mib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024.0;
  }
  return 0;
}

// Starts a new peak-RSS measurement at the current RSS; false when the kernel refuses.
bool reset_peak_rss() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return clear.good();
}

// The floor's files per second, for the runner's benchmark to set its own beside.
double g_floor_files_per_second = 0;

void BM_BatchFloor_CurlMulti(benchmark::State& state) {
  if (!prepare_stand_in()) {
    state.SkipWithError("the stand-in is not running");
    return;
  }
  double seconds = 0;
  bool failed = false;
  for (auto _ : state) {
    const std::filesystem::path out = corpus().fresh("out-floor");
    const double elapsed = kestrin::bench::batch_floor(corpus(), out, failed);
    state.SetIterationTime(elapsed);
    seconds += elapsed;
  }
  if (failed) state.SkipWithError("bare uploads failed");
  g_floor_files_per_second = static_cast<double>(kFiles) * static_cast<double>(state.iterations()) / seconds;
  state.counters["files_per_s"] = g_floor_files_per_second;
}

// The disk's share, for reading the runner's figure on a slow file system: the 1,000 outputs
// written by kMaxBatchJobs bare threads the way a job writes them (a temporary file renamed
// over the target, flushed first when it replaces one), with no exchange at all.
void BM_BatchFloor_WriteOutputs(benchmark::State& state) {
  const fs::path folder = corpus().fresh("out-disk");
  const std::string content(kFileBytes, 'x');
  double seconds = 0;
  std::atomic<int> failed{0};
  for (auto _ : state) {
    std::atomic<int> next{0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < kestrin::kMaxBatchJobs; ++t) {
      threads.emplace_back([&] {
        for (int i; (i = next.fetch_add(1)) < kFiles;) {
          const fs::path target = folder / corpus().files[static_cast<std::size_t>(i)].filename();
          const fs::path temporary = folder / (".floor-" + std::to_string(i));
          const bool replacing = fs::exists(target);
          const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
          const bool ok = fd >= 0 && ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size()) &&
                          (!replacing || ::fsync(fd) == 0);
          if (fd >= 0) ::close(fd);
          if (!ok || ::rename(temporary.c_str(), target.c_str()) != 0) failed.fetch_add(1);
        }
      });
    }
    for (auto& t : threads) t.join();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(elapsed.count());
    seconds += elapsed.count();
  }
  if (failed.load() > 0) state.SkipWithError("bare writes failed");
  state.counters["files_per_s"] = static_cast<double>(kFiles) * static_cast<double>(state.iterations()) / seconds;
}

void BM_BatchRunner_1000Files(benchmark::State& state) {
  if (!prepare_stand_in()) {
    state.SkipWithError("the stand-in is not running");
    return;
  }
  const Corpus& files = corpus();
  const double rss_before = status_mib("VmRSS");
  const bool peak_reset = reset_peak_rss();
  const double rss_base = status_mib("VmRSS");

  std::atomic<std::size_t> written{0};
  std::atomic<std::size_t> failed{0};
  double seconds = 0;
  for (auto _ : state) {
    kestrin::BatchRunner runner(shared_stand_in().config(), [&](const fs::path&, kestrin::BatchOutcome outcome) {
      (outcome.written() ? written : failed).fetch_add(1, std::memory_order_relaxed);
    });
    const auto start = std::chrono::steady_clock::now();
    runner.start(files.files, files.fresh("out"));
    runner.wait();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(elapsed.count());
    seconds += elapsed.count();
  }
  if (failed.load() > 0) state.SkipWithError("jobs failed");
  const double files_per_second = static_cast<double>(written.load()) / seconds;
  state.counters["files_per_s"] = files_per_second;
  state.counters["wall_ms"] = 1000.0 * seconds / static_cast<double>(state.iterations());
  // Peak RSS of the process during the runs (or since it started, when the kernel did not let
  // the mark be reset), and the RSS the runs started from.
  state.counters["peak_rss_mib"] = status_mib("VmHWM");  // target < 150
  state.counters["rss_start_mib"] = peak_reset ? rss_base : rss_before;
  if (g_floor_files_per_second > 0) {
    state.counters["x_floor"] = files_per_second / g_floor_files_per_second;  // target >= 0.7
  }
}

// The floor first, so that both figures stand next to each other.
BENCHMARK(BM_BatchFloor_CurlMulti)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_BatchFloor_WriteOutputs)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_BatchRunner_1000Files)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace
