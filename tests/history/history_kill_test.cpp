// A writer killed with SIGKILL in the middle of its writes leaves a sound database: a child
// process records runs (and lets the cap delete old ones) without end; the test kills it
// after a random moment, again and again, and checks the file each time.
#include <signal.h>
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

}  // namespace
}  // namespace kestrin::history
