// A writer killed with SIGKILL in the middle of its writes leaves a sound database: a child
// process records runs (and lets the cap delete old ones) without end; the test kills it
// after a random moment, again and again, and checks the file each time. And a writer whose
// disk fills up (a file size limit in a child process) gets a failure value, not a crash.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "history/history_store.h"
#include "support/files.h"

namespace kestrin::history {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void write_until_killed(const std::string& path, int seed) {
  HistoryStore store = HistoryStore::open(path, {.max_runs = 30, .max_bytes = kDefaultMaxBytes});
  if (!store.ok()) _exit(3);
  const std::string text(6000, static_cast<char>('a' + seed % 26));
  for (int i = 0;; ++i) {
    RunRecord run;
    run.started_ms = i;
    run.input = Utf8Text("第" + std::to_string(i) + "篇" + text);
    run.output = Utf8Text(text + "改写");
    if (!store.record_run(run).ok()) _exit(4);
    if (i % 7 == 0) (void)store.remove(i / 2 + 1);
  }
}

TEST(HistoryKill, ASigkillDuringAWriteLeavesASoundDatabase) {
  const fs::path folder = fs::temp_directory_path() / ("kestrin-history-kill-" + std::to_string(test_support::process_id()));
  fs::remove_all(folder);
  const std::string path = (folder / "history.db").string();
  std::mt19937 random(12345);
  std::size_t most = 0;
  for (int round = 0; round < 25; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) write_until_killed(path, round);
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 120));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself with " << WEXITSTATUS(status);

    HistoryStore store = HistoryStore::open(path);
    ASSERT_TRUE(store.ok()) << store.failure().reason;
    const Result<std::string> check = store.integrity_check();
    ASSERT_TRUE(check.ok()) << check.failure.reason;
    EXPECT_EQ(check.value, "ok");
    const Result<std::vector<Entry>> found = store.search("改写", 100);
    ASSERT_TRUE(found.ok()) << found.failure.reason;
    EXPECT_EQ(found.value.size(), store.count().value);  // the index agrees with the runs
    most = std::max(most, store.count().value);
  }
  EXPECT_GT(most, 0u);  // the writers did write
  fs::remove_all(folder);
}

// The child's exit codes: what the store said when the disk was full.
constexpr int kSaidDiskFull = 10;
constexpr int kSaidSomethingElse = 11;
constexpr int kNeverFull = 12;

[[noreturn]] void write_until_full(const std::string& path) {
  signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
  HistoryStore store = HistoryStore::open(path);
  if (!store.ok()) _exit(3);
  const rlimit limit{256 * 1024, 256 * 1024};
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(4);
  for (int i = 0; i < 500; ++i) {
    RunRecord run;
    run.input = Utf8Text(std::string(20'000, static_cast<char>('a' + i % 26)) + std::to_string(i));
    const Result<std::int64_t> id = store.record_run(run);
    if (!id.ok()) {
      if (id.failure.fault != Fault::disk_full || id.failure.reason.empty()) _exit(kSaidSomethingElse);
      // The store goes on answering: reading still works, and another write fails the same way.
      if (!store.list(5).ok() || store.record_run(run).failure.fault != Fault::disk_full) _exit(kSaidSomethingElse);
      _exit(kSaidDiskFull);
    }
  }
  _exit(kNeverFull);
}

TEST(HistoryFull, AFullDiskIsAFailureValue) {
  const fs::path folder = fs::temp_directory_path() / ("kestrin-history-full-" + std::to_string(test_support::process_id()));
  fs::remove_all(folder);
  const std::string path = (folder / "history.db").string();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) write_until_full(path);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the writer ended with signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), kSaidDiskFull);
  HistoryStore store = HistoryStore::open(path);
  ASSERT_TRUE(store.ok()) << store.failure().reason;
  EXPECT_EQ(store.integrity_check().value, "ok");
  EXPECT_GT(store.count().value, 0u);  // what was written before stays
  fs::remove_all(folder);
}

}  // namespace
}  // namespace kestrin::history
