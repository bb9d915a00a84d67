// The history store against real SQLite files in a scratch folder.
#include "history/history_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"

namespace kestrin::history {
namespace {

namespace fs = std::filesystem;
using test_support::utf8_path;
using test_support::utf8_text;

// Each test gets a scratch folder named after the process id and the test's own name, so the
// fixture's tests, and the same tests run in parallel processes, never share a database file.
class HistoryStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("kestrin-history-" + std::to_string(test_support::process_id()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Removing first clears a folder left behind by an earlier run that died before TearDown, so
    // every test starts from an empty folder.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    // The error_code overload keeps a folder that cannot be removed from throwing out of TearDown.
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  // Only joins the name onto the scratch folder and converts it with utf8_text. A nested name such
  // as "deep/er/history.db" is not created here, which lets the permissions test check that
  // opening the store makes the folders.
  [[nodiscard]] std::string path(const std::string& name = "history.db") const { return utf8_text(folder_ / name); }

  fs::path folder_;
};

// A complete run with fixed fields, ended 1,500 ms after its start and with all 3 passes done.
// Tests change single fields afterwards to show that each one is stored.
RunRecord run_of(std::string input, std::string output = "", std::int64_t at = 1'700'000'000'000) {
  RunRecord run;
  run.started_ms = at;
  run.ended_ms = at + 1500;
  run.host = "api.kestrinseo.com";
  run.passes_asked = 3;
  run.passes_done = 3;
  run.input = Utf8Text(std::move(input));
  run.output = Utf8Text(std::move(output));
  return run;
}

TEST_F(HistoryStoreTest, RunsAndBatchesComeBackAsRecorded) {
  HistoryStore store = HistoryStore::open(path());
  ASSERT_TRUE(store.ok()) << store.failure().reason;

  // Fifty ASCII letters come before the Chinese text, so the 40-character preview checked below is
  // exactly forty 'x' and no multi-byte character is cut in half.
  RunRecord run = run_of(std::string(50, 'x') + "伪原创文章的第一段", "改写后的文章");
  run.passes_done = 2;
  run.check = Utf8Text("{\"similarity\":0.42}");
  run.outcome = Outcome::failed;
  run.failure = Utf8Text("服务器没有回应");
  run.estimate = 37;
  const Result<std::int64_t> run_id = store.record_run(run);
  ASSERT_TRUE(run_id.ok()) << run_id.failure.reason;

  BatchRecord batch;
  batch.started_ms = 1'700'000'100'000;
  batch.ended_ms = 1'700'000'200'000;
  batch.host = "batch.kestrinseo.com";
  batch.passes_asked = 2;
  batch.folder = Utf8Text("/home/用户/文章");
  // Three files, two of them done: that count of 2 is what the list shows below as the batch's
  // passes_done.
  batch.files = {{Utf8Text("/home/用户/文章/一.txt"), Outcome::done, {}},
                 {Utf8Text("/home/用户/文章/二.txt"), Outcome::failed, Utf8Text("文件太大")},
                 {Utf8Text("/home/用户/文章/三.txt"), Outcome::done, {}}};
  batch.outcome = Outcome::stopped;
  const Result<std::int64_t> batch_id = store.record_batch(batch);
  ASSERT_TRUE(batch_id.ok()) << batch_id.failure.reason;

  // get answers by id for both kinds; kind says whether the run fields or the folder and files
  // hold the data.
  const Result<StoredRun> got_run = store.get(run_id.value);
  ASSERT_TRUE(got_run.ok());
  EXPECT_EQ(got_run.value.kind, Kind::run);
  EXPECT_EQ(got_run.value.run.input, run.input);
  EXPECT_EQ(got_run.value.run.output, run.output);
  EXPECT_EQ(got_run.value.run.check, run.check);
  EXPECT_EQ(got_run.value.run.failure, run.failure);
  EXPECT_EQ(got_run.value.run.outcome, Outcome::failed);
  EXPECT_EQ(got_run.value.run.passes_done, 2);
  EXPECT_EQ(got_run.value.run.ended_ms, run.ended_ms);
  EXPECT_EQ(got_run.value.run.estimate, 37);

  const Result<StoredRun> got_batch = store.get(batch_id.value);
  ASSERT_TRUE(got_batch.ok());
  EXPECT_EQ(got_batch.value.kind, Kind::batch);
  EXPECT_EQ(got_batch.value.folder, batch.folder);
  ASSERT_EQ(got_batch.value.files.size(), 3u);
  EXPECT_EQ(got_batch.value.files[1].path, batch.files[1].path);
  EXPECT_EQ(got_batch.value.files[1].outcome, Outcome::failed);
  EXPECT_EQ(got_batch.value.files[1].failure, Utf8Text("文件太大"));
  EXPECT_EQ(got_batch.value.run.outcome, Outcome::stopped);

  // Newest first; the preview is the first 40 characters (not bytes) of the input, and a
  // batch shows its folder and the files done.
  const Result<std::vector<Entry>> listed = store.list(10);
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed.value.size(), 2u);
  // The batch was recorded second, so it heads the newest-first list.
  EXPECT_EQ(listed.value[0].id, batch_id.value);
  EXPECT_EQ(listed.value[0].preview, batch.folder);
  EXPECT_EQ(listed.value[0].passes_done, 2);
  // The run's preview: its 50-letter input cut to 40 characters.
  EXPECT_EQ(listed.value[1].preview, Utf8Text(std::string(40, 'x')));
  EXPECT_EQ(listed.value[0].estimate, -1);  // a batch has none
  EXPECT_EQ(listed.value[1].estimate, 37);
  // A second argument of 1 leaves one of the two entries.
  EXPECT_EQ(store.list(10, 1).value.size(), 1u);

  // Reopened, the same runs are there.
  HistoryStore again = HistoryStore::open(path());
  // A fresh store on the same file sees both records, so they reached the file and were not only
  // kept in memory.
  EXPECT_EQ(again.count().value, 2u);
  // An id that was never given out is a not_found failure value, not an exception or an empty
  // record.
  EXPECT_EQ(again.get(987654).failure.fault, Fault::not_found);
}

// A store written before runs kept their estimate opens, keeps its runs (without one), and
// keeps the estimates of the runs recorded from then on.
TEST_F(HistoryStoreTest, AStoreWithoutEstimatesGetsThem) {
  {
    // The inner scope destroys the store, so the raw SQLite handle below is the only one using the
    // file while the column is dropped.
    HistoryStore store = HistoryStore::open(path());
    ASSERT_TRUE(store.ok()) << store.failure().reason;
    ASSERT_TRUE(store.record_run(run_of("旧的文章", "旧的结果")).ok());
  }
  {  // the store as the earlier version made it: the same table without the column
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path().c_str(), &raw), SQLITE_OK);
    // Dropping the column through SQLite directly gives the file the layout of a store without
    // estimates, with its one run still in it.
    EXPECT_EQ(sqlite3_exec(raw, "ALTER TABLE runs DROP COLUMN estimate", nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(raw);
    sqlite3_close(raw);
  }
  // Opening must bring the table back to the current layout: the new run's estimate of 80 is kept,
  // and the old run reads as -1, as a batch does.
  HistoryStore store = HistoryStore::open(path());
  ASSERT_TRUE(store.ok()) << store.failure().reason;
  RunRecord fresh = run_of("新的文章", "新的结果");
  fresh.estimate = 80;
  ASSERT_TRUE(store.record_run(fresh).ok());
  const Result<std::vector<Entry>> listed = store.list(10);
  ASSERT_EQ(listed.value.size(), 2u);
  EXPECT_EQ(listed.value[0].estimate, 80);
  EXPECT_EQ(listed.value[1].estimate, -1);
  EXPECT_EQ(listed.value[1].preview, Utf8Text("旧的文章"));
}

TEST_F(HistoryStoreTest, SearchFindsTextAnywhereInInputsAndOutputs) {
  HistoryStore store = HistoryStore::open(path());
  ASSERT_TRUE(store.ok());
  // Recorded in this order, so garden is newer than seo and comes first where a query finds both.
  const std::int64_t seo = store.record_run(run_of("关于搜索引擎优化的文章", "SEO 让网站排名更高")).value;
  const std::int64_t garden = store.record_run(run_of("花园里的玫瑰开了", "庭院之中蔷薇盛放")).value;
  const std::int64_t quote = store.record_run(run_of("he said \"hi\" twice", "")).value;
  struct Case {
    std::string query;
    std::vector<std::int64_t> found;  // newest first
  };
  // The notes mark which queries the index answers and which a scan answers; quotes, blanks and an
  // FTS5 keyword must all be taken as plain text, and an empty query finds nothing.
  const Case cases[] = {
      {"搜索引擎", {seo}},            // indexed, in an input
      {"蔷薇盛放", {garden}},         // indexed, in an output
      {"玫瑰", {garden}},             // two characters: a scan
      {"文", {seo}},                  // one character
      {"的", {garden, seo}},          // in both
      {"seo", {seo}},                 // ASCII in any case, scanned
      {"seo 让", {seo}},              // ASCII in any case, indexed
      {"\"hi\"", {quote}},            // quotes are text, not query syntax
      {"  玫瑰开了  ", {garden}},     // blanks trimmed
      {"月亮", {}},
      {"不存在的句子", {}},
      {"", {}},
      {"OR", {}},                     // an FTS5 keyword is text too
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const Result<std::vector<Entry>> found = store.search(c.query, 10);
    ASSERT_TRUE(found.ok()) << found.failure.reason;
    // Only the ids are compared, in the order search returned them.
    std::vector<std::int64_t> ids;
    for (const Entry& e : found.value) ids.push_back(e.id);
    EXPECT_EQ(ids, c.found);
  }
  // A removed run is no longer found, by either way of searching.
  ASSERT_TRUE(store.remove(garden).ok());
  // Both ways of searching are checked after the removal: the four-character query is marked
  // indexed above and the two-character one scanned.
  EXPECT_TRUE(store.search("蔷薇盛放", 10).value.empty());
  EXPECT_TRUE(store.search("玫瑰", 10).value.empty());
  // remove returns the failure itself rather than a Result, and a second removal of the same id
  // reports not_found.
  EXPECT_EQ(store.remove(garden).fault, Fault::not_found);
  // clear must empty the index too, and leave a file that still passes SQLite's integrity check.
  ASSERT_TRUE(store.clear().ok());
  EXPECT_EQ(store.count().value, 0u);
  EXPECT_TRUE(store.search("搜索引擎", 10).value.empty());
  EXPECT_EQ(store.integrity_check().value, "ok");
}

TEST_F(HistoryStoreTest, CapRemovesTheOldestRunsFirst) {
  {
    // With max_runs 5, the eighth record leaves ids[3] to ids[7]: ids[0] to ids[2] are deleted,
    // oldest first.
    HistoryStore store = HistoryStore::open(path("runs.db"), {.max_runs = 5, .max_bytes = kDefaultMaxBytes});
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 8; ++i) ids.push_back(store.record_run(run_of("第" + std::to_string(i) + "篇")).value);
    const Result<std::vector<Entry>> listed = store.list(100);
    ASSERT_EQ(listed.value.size(), 5u);
    EXPECT_EQ(listed.value.front().id, ids[7]);
    EXPECT_EQ(listed.value.back().id, ids[3]);
    // The capped run's text is gone from search too, so the cap deletes its index entry along with
    // the row.
    EXPECT_TRUE(store.search("第1篇", 10).value.empty());
  }
  {
    // 512 << 10 is 524,288 bytes.
    constexpr std::int64_t kCap = 512 << 10;
    HistoryStore store = HistoryStore::open(path("bytes.db"), {.max_runs = 1000, .max_bytes = kCap});
    std::int64_t last = 0;
    for (int i = 0; i < 40; ++i) {
      // Each run holds 40,000 bytes of input and the same again as output, so forty runs carry
      // about 3.2 MB of text, several times the cap, and older runs must go.
      const std::string text(40'000, static_cast<char>('a' + i % 26));
      const Result<std::int64_t> id = store.record_run(run_of(text, text));
      ASSERT_TRUE(id.ok()) << id.failure.reason;
      last = id.value;
    }
    EXPECT_LE(store.used_bytes().value, kCap);
    const std::size_t kept = store.count().value;
    EXPECT_GT(kept, 1u);
    EXPECT_LT(kept, 40u);
    // The newest run survives the cap.
    EXPECT_EQ(store.list(1).value.at(0).id, last);
    // A run larger than the cap on its own stays, alone.
    const std::string huge(700'000, 'z');
    // 700,000 bytes on its own is above the 524,288-byte cap: every other run is deleted, but not
    // the new one, whose whole input still reads back.
    const std::int64_t huge_id = store.record_run(run_of(huge)).value;
    EXPECT_EQ(store.count().value, 1u);
    EXPECT_EQ(store.get(huge_id).value.run.input.size(), huge.size());
  }
}

TEST_F(HistoryStoreTest, TwoWritersAtOnceLoseNothing) {
  // Two stores on one file, each used from its own thread, so the writes contend at the database
  // level rather than inside one object.
  HistoryStore first = HistoryStore::open(path());
  HistoryStore second = HistoryStore::open(path());
  ASSERT_TRUE(first.ok() && second.ok());
  // Atomic because both threads count their failures into it.
  std::atomic<int> failures{0};
  auto write = [&](HistoryStore& store, const std::string& who) {
    for (int i = 0; i < 100; ++i) {
      if (!store.record_run(run_of(who + std::to_string(i), std::string(2000, 'o'))).ok()) ++failures;
    }
  };
  // std::ref passes the store by reference; std::thread would otherwise try to copy its arguments.
  std::thread a(write, std::ref(first), "甲");
  std::thread b(write, std::ref(second), "乙");
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
  // The 2 × 100 runs are counted through the first store, so the second store's writes must be
  // visible to it.
  EXPECT_EQ(first.count().value, 200u);
}

TEST_F(HistoryStoreTest, AStoreThatCannotBeUsedSaysWhy) {
  // damaged: a file that is not a database
  ASSERT_TRUE(test_support::write_bytes(utf8_path(path("damaged.db")), std::string(8192, 'G')));
  // cannot open: its folder is a file
  ASSERT_TRUE(test_support::write_bytes(utf8_path(path("plain")), "x"));
  struct Case {
    std::string path;
    Fault fault;
  };
  // An empty path cannot be opened either; each case also needs a non-empty reason and non-empty
  // fault_words.
  const Case cases[] = {
      {path("damaged.db"), Fault::damaged},
      {path("plain") + "/history.db", Fault::cannot_open},
      {"", Fault::cannot_open},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // open does not throw: a store that failed keeps its failure and stays an object the test can
    // call.
    HistoryStore store = HistoryStore::open(c.path);
    EXPECT_EQ(store.failure().fault, c.fault);
    EXPECT_FALSE(store.failure().reason.empty());
    EXPECT_FALSE(fault_words(c.fault).empty());
    // Every call answers with the same failure, none throws.
    EXPECT_EQ(store.record_run(run_of("文章")).failure.fault, c.fault);
    EXPECT_EQ(store.list(10).failure.fault, c.fault);
    EXPECT_EQ(store.search("文章", 10).failure.fault, c.fault);
    EXPECT_EQ(store.clear().fault, c.fault);
  }
  // Opening a damaged file does not rewrite or repair it: all 8,192 bytes are unchanged.
  EXPECT_EQ(test_support::read_bytes(utf8_path(path("damaged.db"))), std::string(8192, 'G'));  // left alone
}

#if !defined(_WIN32)
// The mode bits checked here are POSIX ones; the test is built only where _WIN32 is not defined.
TEST_F(HistoryStoreTest, OnlyItsUserReadsTheStore) {
  const std::string nested = path("deep/er/history.db");
  // The two folders under the scratch folder do not exist yet, so open has to create them.
  HistoryStore store = HistoryStore::open(nested);
  ASSERT_TRUE(store.ok()) << store.failure().reason;
  ASSERT_TRUE(store.record_run(run_of("私密")).ok());
  // After a write the WAL and shared-memory files exist beside the database, and each must be
  // readable and writable by its owner alone.
  for (const std::string name : {"history.db", "history.db-wal", "history.db-shm"}) {
    SCOPED_TRACE(name);
    const fs::perms perms = fs::status(folder_ / "deep/er" / name).permissions();
    EXPECT_EQ(perms & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  }
  // The folder that open created is owner-only as well.
  EXPECT_EQ(fs::status(folder_ / "deep/er").permissions() & fs::perms::all, fs::perms::owner_all);
  // A file made earlier with a wider mode is narrowed.
  ASSERT_TRUE(test_support::write_bytes(utf8_path(path("wide.db")), ""));
  // The file starts with others_read added to the owner's read and write, and open must take that
  // bit away.
  fs::permissions(folder_ / "wide.db", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  ASSERT_TRUE(HistoryStore::open(path("wide.db")).ok());
  EXPECT_EQ(fs::status(folder_ / "wide.db").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}
#endif

// The Linux and Windows paths are both worked out from the same Location, whatever platform the
// test runs on.
TEST(HistoryPath, FromTheValuesPassedIn) {
  struct Case {
    Location where;
    std::string linux_path;
    std::string windows_path;
  };
  // An absolute first value is the data root; a relative one is ignored and the home folder's
  // .local/share is used instead. On Windows the third value is the root and a trailing backslash
  // is not doubled. With all three empty, both paths are empty.
  const Case cases[] = {
      {{"/data", "/home/u", ""}, "/data/kestrinseo/history.db", ""},
      {{"", "/home/u", "C:\\Users\\u\\AppData\\Roaming"}, "/home/u/.local/share/kestrinseo/history.db",
       "C:\\Users\\u\\AppData\\Roaming\\KestrinSEO\\history.db"},
      {{"relative/data", "/home/u", "C:\\R\\"}, "/home/u/.local/share/kestrinseo/history.db",
       "C:\\R\\KestrinSEO\\history.db"},
      {{}, "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(linux_history_path(c.where), c.linux_path);
    EXPECT_EQ(windows_history_path(c.where), c.windows_path);
  }
}

}  // namespace
}  // namespace kestrin::history
