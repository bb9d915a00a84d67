// The batch's memory worst case: 32 input files of 16 MiB (the input limit), run at the
// default 32 jobs and the default budget against the stand-in answering every job with a
// reply just under the 32 MiB reply cap, its str padded to fill it. The run happens in a
// child process of its own (kestrin_bench --batch-memory-worst-case), whose peak RSS
// (getrusage ru_maxrss) is printed beside the 1 GiB ceiling.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "rewrite/batch.h"
#include "rewrite/config.h"
#include "support/stand_in/stand_in.h"
#include "worst_case_memory.h"

namespace kestrin::bench {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kFiles = kMaxBatchJobs;
constexpr std::size_t kInputBytes = kDefaultMaxInputBytes;
constexpr std::size_t kReplyBytes = kDefaultHttpLimits.max_body_bytes - 4096;
constexpr double kCeilingMib = 1024;

// Input files of kInputBytes of ASCII text (which the service sends back byte for byte, so
// every copy on the way stays as large as it can be), written a MiB at a time.
bool write_inputs(const fs::path& folder, std::vector<fs::path>& files) {
  const std::string line = "The quick brown fox jumps over the lazy dog, 0123456789.\r\n";
  std::string block;
  while (block.size() < (std::size_t{1} << 20)) block += line;
  block.resize(std::size_t{1} << 20);
  for (std::size_t i = 0; i < kFiles; ++i) {
    files.push_back(folder / ("input" + std::to_string(i) + ".txt"));
    std::ofstream out(files.back(), std::ios::binary);
    for (std::size_t written = 0; written < kInputBytes; written += block.size()) out << block;
    if (!out) return false;
  }
  return true;
}

}  // namespace

int run_batch_memory_worst_case() {
  test_support::StandIn stand_in;
  if (!stand_in.ok() || !stand_in.configure({.reply_bytes = kReplyBytes})) {
    std::fprintf(stderr, "the stand-in is not running: %s\n", stand_in.error().c_str());
    return 1;
  }
  const fs::path root = fs::temp_directory_path() / ("kestrin-bench-memory-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "in");
  fs::create_directories(root / "out");
  std::vector<fs::path> files;
  if (!write_inputs(root / "in", files)) {
    std::fprintf(stderr, "cannot write the inputs under %s\n", root.c_str());
    fs::remove_all(root);
    return 1;
  }

  Config config;  // the defaults: 32 jobs, the budget, the reply cap and the input limit
  config.endpoints.batch_host = Text(stand_in.host());
  std::atomic<int> written{0};
  std::atomic<int> failed{0};
  const auto start = std::chrono::steady_clock::now();
  {
    BatchRunner runner(config, [&](const fs::path& file, BatchOutcome outcome) {
      if (outcome.written()) {
        written.fetch_add(1);
      } else {
        failed.fetch_add(1);
        std::fprintf(stderr, "%s: %s\n", file.c_str(), outcome.describe().c_str());
      }
    });
    runner.start(files, root / "out");
    runner.wait();
  }
  const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("peak_rss_kib=%ld written=%d failed=%d seconds=%.2f\n", usage.ru_maxrss, written.load(), failed.load(),
              seconds.count());
  std::fflush(stdout);
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return 0;
}

namespace {

void BM_BatchMemoryWorstCase(benchmark::State& state) {
  long peak_kib = 0;
  int written = 0;
  int failed = 0;
  double seconds = 0;
  for (auto _ : state) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
      state.SkipWithError("pipe failed");
      return;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::execl("/proc/self/exe", "kestrin_bench", kWorstCaseArgument, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    std::string report;
    char buffer[256];
    for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) != 0;) {
      if (got > 0) report.append(buffer, static_cast<std::size_t>(got));
      if (got < 0 && errno != EINTR) break;
    }
    ::close(out[0]);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        std::sscanf(report.c_str(), "peak_rss_kib=%ld written=%d failed=%d seconds=%lf", &peak_kib, &written, &failed,
                    &seconds) != 4) {
      state.SkipWithError(("the worst case did not run: " + report).c_str());
      return;
    }
    state.SetIterationTime(seconds);
  }
  state.counters["peak_rss_mib"] = static_cast<double>(peak_kib) / 1024.0;
  state.counters["ceiling_mib"] = kCeilingMib;  // target: peak_rss_mib below it
  state.counters["written"] = written;
  state.counters["failed"] = failed;
  if (written != static_cast<int>(kFiles)) state.SkipWithError("not every job was written");
}

BENCHMARK(BM_BatchMemoryWorstCase)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);

}  // namespace
}  // namespace kestrin::bench
