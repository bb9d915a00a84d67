// The batch jobs and their runner, against the stand-in batch service on loopback: what each
// job writes (and leaves alone) for every kind of answer, the inputs it refuses, the folders
// it cannot write, the cap on jobs at once, the memory budget, and what stopping a runner,
// ending it or ending the process does with jobs in flight.
#include "rewrite/batch.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <system_error>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "rewrite/files.h"
#include "support/files.h"
#include "support/loopback_server.h"
#include "support/stand_in/stand_in.h"
#include "support/stand_in/wire.h"

namespace kestrin {

static void PrintTo(Failure failure, std::ostream* out) { *out << failure_name(failure); }

namespace {

namespace fs = std::filesystem;
using test_support::gbk;
using test_support::kBatchMarkGbk;
using test_support::RecordedRequest;
using test_support::StandIn;
using test_support::StandInSettings;

using test_support::read_bytes;
using test_support::utf8_path;
using test_support::utf8_text;

void write_bytes(const fs::path& path, std::string_view bytes) {
  ASSERT_TRUE(test_support::write_bytes(path, bytes)) << path;
}

// Every entry under `root` (relative path, then the content, or "<dir>" for a folder).
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = utf8_text(fs::relative(entry.path(), root));
    entries[name] = entry.is_directory()      ? "<dir>"
                    : !entry.is_regular_file() ? "<special>"  // a pipe would block the read
                                               : read_bytes(entry.path()).value_or("<unreadable>");
  }
  return entries;
}

#ifdef _WIN32
// A file opened for reading and writing and shared with nobody, as an editor may hold one:
// every other open of it fails while this object lives.
class HeldOpen {
 public:
  explicit HeldOpen(const fs::path& path)
      : handle_(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~HeldOpen() {
    if (ok()) ::CloseHandle(handle_);
  }
  HeldOpen(const HeldOpen&) = delete;
  HeldOpen& operator=(const HeldOpen&) = delete;
  [[nodiscard]] bool ok() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};
#endif

// What the stand-in answers for a file, as the tool writes it: its mark and the text, in GBK.
// The content is read as UTF-8 when it is valid UTF-8, otherwise it is GBK already.
std::string expected_output(std::string_view content) {
  return std::string(kBatchMarkGbk) +
         (test_support::wire::valid_utf8(content) ? gbk(content) : std::string(content));
}

// The starts, retries and outcomes a runner reported, from any number of worker threads.
struct Reports {
  struct Retry {
    Failure failure;
    int attempts;
    std::chrono::milliseconds pause;
    bool operator==(const Retry&) const = default;
  };
  std::mutex mutex;
  std::map<fs::path, std::vector<Failure>> by_file;
  std::map<fs::path, std::vector<int>> attempts;        // outcome.attempts per JobDone
  std::map<fs::path, std::vector<Retry>> retries;
  std::map<fs::path, int> started;  // job-started calls per file
  std::size_t count = 0;
  std::size_t ended_unstarted = 0;  // outcomes of files with fewer starts than outcomes
  std::chrono::milliseconds pause{0};  // a slow reader of the reports

  BatchRunner::JobDone callback() {
    return [this](const fs::path& file, BatchOutcome outcome) {
      std::this_thread::sleep_for(pause);
      std::lock_guard lock(mutex);
      by_file[file].push_back(outcome.failure);
      attempts[file].push_back(outcome.attempts);
      ++count;
      if (started[file] < static_cast<int>(by_file[file].size())) ++ended_unstarted;
    };
  }
  BatchRunner::JobStarted started_callback() {
    return [this](const fs::path& file) {
      std::lock_guard lock(mutex);
      ++started[file];
    };
  }
  BatchRunner::JobRetrying retrying_callback() {
    return [this](const fs::path& file, const BatchOutcome& outcome, std::chrono::milliseconds pause) {
      std::lock_guard lock(mutex);
      retries[file].push_back({outcome.failure, outcome.attempts, pause});
    };
  }
  BatchRunner::Callbacks callbacks() { return {callback(), started_callback(), retrying_callback()}; }
  int retried() {
    std::lock_guard lock(mutex);
    int sum = 0;
    for (const auto& [file, list] : retries) sum += static_cast<int>(list.size());
    return sum;
  }
  int starts() {
    std::lock_guard lock(mutex);
    int sum = 0;
    for (const auto& [file, n] : started) sum += n;
    return sum;
  }
  std::size_t total() {
    std::lock_guard lock(mutex);
    return count;
  }
};

class BatchTest : public ::testing::Test {
 protected:
  // The process-wide stand-in, started here on the main thread (its child ends with the
  // thread that started it).
  static void SetUpTestSuite() { (void)stand_in(); }
  void SetUp() override {
    ASSERT_TRUE(stand_in().ok()) << stand_in().error();
    ASSERT_TRUE(stand_in().reset());
    // Named after the process that runs the tests, which a death test's child inherits, so
    // that parent and child share one folder.
    if (std::getenv("KESTRIN_BATCH_TEST_OWNER") == nullptr) {
      ::setenv("KESTRIN_BATCH_TEST_OWNER", std::to_string(test_support::process_id()).c_str(), 1);
    }
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = fs::temp_directory_path() /
            ("kestrin-batch-" + std::string(std::getenv("KESTRIN_BATCH_TEST_OWNER")) + "-" + info->name());
    fs::remove_all(root_);
    fs::create_directories(in_dir());
    fs::create_directories(out_dir());
  }
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(root_, ignored);
  }

  static StandIn& stand_in() { return test_support::shared_stand_in(); }
  static Config config() { return stand_in().config(); }
  static void configure(const StandInSettings& settings) { ASSERT_TRUE(stand_in().configure(settings)); }
  static std::vector<RecordedRequest> uploads() { return stand_in().requests(); }

  fs::path in_dir() const { return root_ / "in"; }
  fs::path out_dir() const { return root_ / "out"; }

  // An input file with this name (UTF-8) and content.
  fs::path input(const std::string& name, std::string_view content) {
    const fs::path path = in_dir() / utf8_path(name);
    write_bytes(path, content);
    return path;
  }

  // Waits (a bounded while) until the stand-in has this many service requests under way
  // (answered with a delay), or received (answered in any way).
  static bool wait_in_flight(long long n) {
    return wait_until([n](const test_support::StandInStats& stats) { return stats.in_flight >= n; });
  }
  static bool wait_received(long long n) {
    return wait_until([n](const test_support::StandInStats& stats) { return stats.service_requests >= n; });
  }
  static bool wait_until(const std::function<bool(const test_support::StandInStats&)>& done) {
    for (int i = 0; i < 3000; ++i) {
      if (done(stand_in().stats().value_or(test_support::StandInStats{}))) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  fs::path root_;
};
TEST_F(BatchTest, UploadNameIsTheLastComponentInGbk) {
  struct Case {
    fs::path path;
    std::string upload;
  };
  const std::vector<Case> cases = {
      {utf8_path("/data/in/a.txt"), "a.txt"},
      {utf8_path("/data/in/文章 一.txt"), gbk("文章 一.txt")},
      {utf8_path("relative/名.md"), gbk("名.md")},
      {utf8_path("bare"), "bare"},
      {utf8_path("/data/in/smile😀.txt"), "smile?.txt"},  // GBK has no emoji
#ifndef _WIN32
      {"/data/in/bad\xFF.txt", "bad?.txt"},  // not UTF-8 (a Windows name is always Unicode)
#endif
      {utf8_path("/data/in/"), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(upload_file_name(c.path).str(), c.upload) << c.path;
}

// 200 files with names in Chinese, with blanks and with characters GBK lacks; a fifth of the
// exchanges fail. Every success holds exactly its own result; every failure leaves the old
// file, or none; every upload carried its own name and content.
TEST_F(BatchTest, ManyFilesWithFailuresEachGetTheirOwnResultOrNothing) {
  constexpr int kFiles = 200;
  struct File {
    fs::path path;
    std::string content;
    std::optional<std::string> old_output;
  };
  std::vector<File> files;
  for (int i = 0; i < kFiles; ++i) {
    const std::string n = std::to_string(i);
    const std::string name = i % 4 == 0   ? "文章" + n + ".txt"
                             : i % 4 == 1 ? "note " + n + ".txt"
                             : i % 4 == 2 ? "名字 带 空格 " + n
                                          : "emoji😀" + n + ".txt";
    const std::string content = i == 7        ? std::string()
                                : i % 2 == 0  ? "第" + n + "篇文章\r\n正文 line " + n + "\n"
                                              : gbk("第" + n + "号 GBK 文本\r\n");
    std::optional<std::string> old;
    if (i % 5 == 0) {
      old = "old output " + n;
      write_bytes(out_dir() / utf8_path(name), *old);
    }
    files.push_back({input(name, content), content, old});
  }
  configure({.delay_ms = 5, .fault = "drop", .fault_share = 0.2, .fault_seed = 11});

  Reports reports;
  {
    BatchRunner runner(config(), reports.callback());
    std::vector<fs::path> paths;
    for (const auto& f : files) paths.push_back(f.path);
    runner.start(paths, out_dir());
    runner.wait();
    EXPECT_EQ(runner.unfinished(), 0u);
  }

  const auto records = uploads();
  ASSERT_EQ(records.size(), static_cast<std::size_t>(kFiles));
  std::map<std::string, const RecordedRequest*> by_name;
  for (const auto& r : records) by_name[r.file_name] = &r;
  ASSERT_EQ(by_name.size(), records.size()) << "a file was uploaded twice";

  std::set<std::string> expected_entries;
  int failures = 0;
  for (const auto& f : files) {
    const std::string name = utf8_text(f.path.filename());
    SCOPED_TRACE(name);
    const auto found = by_name.find(gbk(name));
    ASSERT_NE(found, by_name.end());
    const RecordedRequest& upload = *found->second;
    EXPECT_EQ(upload.service, "batch");
    EXPECT_EQ(upload.num, "1");
    EXPECT_EQ(upload.content, f.content);

    ASSERT_EQ(reports.by_file[f.path].size(), 1u);
    const Failure failure = reports.by_file[f.path].front();
    const auto output = read_bytes(out_dir() / utf8_path(name));
    if (upload.fault == "none") {
      EXPECT_EQ(failure, Failure::none);
      EXPECT_EQ(output, expected_output(f.content));
      expected_entries.insert(name);
    } else {
      ++failures;
      EXPECT_NE(failure, Failure::none);
      EXPECT_EQ(output, f.old_output);
      if (f.old_output) expected_entries.insert(name);
    }
  }
  EXPECT_GT(failures, 0);
  EXPECT_LT(failures, kFiles);

  std::set<std::string> entries;  // no temporary file is left behind
  for (const auto& entry : fs::directory_iterator(out_dir())) entries.insert(utf8_text(entry.path().filename()));
  EXPECT_EQ(entries, expected_entries);
  EXPECT_LE(stand_in().stats().value().max_in_flight, static_cast<long long>(kMaxBatchJobs));
}

// Only a usable answer is written. Everything else ends the job with its reason and leaves
// the folder as it was: an older output of the same name, and the input itself when the
// output folder is the input folder.
TEST_F(BatchTest, OnlyAUsableAnswerIsWritten) {
  testing::LoopbackServer elsewhere;  // another origin, which must never see the upload
  struct Case {
    std::string fault;
    Failure failure;
    std::string written_after_mark = {};  // when written: what follows the mark
    std::size_t max_body_bytes = 0;       // > 0: the reply cap of this case
  };
  const std::string content = "原文 text\r\n";
  const std::vector<Case> cases = {
      {"none", Failure::none, gbk(content)},
      {"nul_after", Failure::none, gbk(content)},
      {"non_gbk", Failure::none, gbk(content) + "?"},
      {"crlf", Failure::none, gbk(content) + "\r\n"},
      {"drop", Failure::closed_without_reply},
      {"cut", Failure::reply_cut_off},
      {"short_body", Failure::reply_cut_off},
      {"chunked_cut", Failure::reply_cut_off},
      {"huge", Failure::reply_too_large, "", 64 << 10},
      {"redirect", Failure::redirect_refused},
      {"moved", Failure::redirect_refused},  // a 303 would answer the upload with a GET elsewhere
      {"no_status", Failure::not_http_reply},
      {"invalid_utf8", Failure::reply_not_utf8},
      {"gbk", Failure::reply_not_utf8},
      {"empty", Failure::reply_not_json},
      {"http500", Failure::reply_not_json},
      {"html", Failure::reply_not_json},
      {"truncated", Failure::reply_not_json},
      {"nul", Failure::reply_not_json},
      {"no_str", Failure::no_str},
      {"empty_str", Failure::empty_str},
      {"str_object", Failure::str_not_text},
      {"str_array", Failure::str_not_text},
      {"str_u0000", Failure::str_has_nul},
      {"many_values", Failure::reply_too_complex},
      {"many_members", Failure::reply_too_complex},
  };
  for (const bool into_input_folder : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.fault + (into_input_folder ? " into the input folder" : " into another folder"));
      ASSERT_TRUE(stand_in().reset());
      configure({.fault = c.fault, .huge_bytes = std::size_t{1} << 20, .redirect_to = elsewhere.url("/api.php")});
      const fs::path path = input("同名 " + c.fault + ".txt", content);
      const fs::path folder = into_input_folder ? in_dir() : out_dir();
      if (!into_input_folder) write_bytes(out_dir() / path.filename(), "older output");
      Config cfg = config();
      if (c.max_body_bytes > 0) cfg.limits.max_body_bytes = c.max_body_bytes;
      const auto before = snapshot(folder);

      const BatchOutcome outcome = rewrite_file(path, folder, cfg);

      EXPECT_EQ(outcome.failure, c.failure) << outcome.describe();
      auto expected = before;
      if (c.failure == Failure::none) {
        expected[utf8_text(path.filename())] = std::string(kBatchMarkGbk) + c.written_after_mark;
      }
      EXPECT_EQ(snapshot(folder), expected);
      EXPECT_EQ(uploads().size(), 1u);
    }
  }
  EXPECT_TRUE(elsewhere.requests().empty());

  // A str that is a number reads as its text.
  ASSERT_TRUE(stand_in().reset());
  configure({.fault = "str_number"});
  EXPECT_TRUE(rewrite_file(input("n.txt", "x"), out_dir(), config()).written());
  EXPECT_EQ(read_bytes(out_dir() / "n.txt"), "85");
}

// With protected keywords a reply must hold each as often as its file did, the file read as
// UTF-8 when it is valid UTF-8 and as GBK otherwise; a file that lost one is not written.
TEST_F(BatchTest, AReplyThatLosesAKeywordIsNotWritten) {
  Config cfg = config();
  cfg.keywords = {Utf8Text("品牌"), Utf8Text("品牌名")};
  struct Case {
    std::string name, content, replace_from, replace_to;
    Failure failure;
  };
  const std::vector<Case> cases = {
      {"UTF-8 kept", "品牌名与品牌", "", "", Failure::none},
      {"GBK kept", gbk("品牌名与品牌"), "", "", Failure::none},
      {"UTF-8 one of two lost", "品牌名与品牌，品牌", "品牌", "", Failure::keyword_lost},
      {"GBK lost", gbk("品牌名与品牌"), "品牌", "商标", Failure::keyword_lost},
      // The longer keyword cut to the shorter: one lost, one more of the other.
      {"longer cut short", "品牌名", "品牌名", "品牌", Failure::keyword_lost},
      {"one more", "品牌", "品牌", "品牌品牌", Failure::keyword_lost},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(stand_in().reset());
    configure({.fault = "replace", .replace_from = c.replace_from, .replace_to = c.replace_to});
    const fs::path path = input("k.txt", c.content);
    fs::remove(out_dir() / "k.txt");

    const BatchOutcome outcome = rewrite_file(path, out_dir(), cfg);

    EXPECT_EQ(outcome.failure, c.failure) << outcome.describe();
    EXPECT_EQ(fs::exists(out_dir() / "k.txt"), c.failure == Failure::none);
    if (c.failure == Failure::keyword_lost) {
      EXPECT_FALSE(outcome.detail.empty());
    }
  }
  // No keyword travels as a placeholder: the file goes up as it is.
  ASSERT_EQ(uploads().size(), 1u);
  EXPECT_EQ(uploads()[0].content, "品牌");
}

// The service down with the input folder as output folder: every input file stays as it was.
TEST_F(BatchTest, ServiceDownLeavesTheInputFolderUntouched) {
  std::vector<fs::path> paths;
  for (int i = 0; i < 40; ++i) paths.push_back(input("输入" + std::to_string(i) + ".txt", "内容 " + std::to_string(i)));
  const auto before = snapshot(in_dir());
  configure({.fault = "drop"});

  Reports reports;
  BatchRunner runner(config(), reports.callback());
  runner.start(paths, in_dir());
  runner.wait();

  EXPECT_EQ(snapshot(in_dir()), before);
  ASSERT_EQ(reports.total(), paths.size());
  for (const auto& path : paths) {
    EXPECT_EQ(reports.by_file[path], std::vector{Failure::closed_without_reply}) << path;
  }
}

// Folders that cannot be written: the exchange runs, nothing is written anywhere, no
// temporary file stays behind, and the reason comes with the outcome.
TEST_F(BatchTest, UnwritableFolderWritesNothing) {
  const fs::path source = input("文件.txt", "text");
  write_bytes(root_ / "plain.txt", "a regular file");
  fs::create_directories(root_ / "taken" / utf8_path("文件.txt"));  // the target name is a folder
  write_bytes(root_ / "taken" / utf8_path("文件.txt") / "inside", "keep");

  const std::vector<std::pair<std::string, fs::path>> folders = {
      {"missing folder", root_ / "missing" / "deeper"},
      {"parent is a regular file", root_ / "plain.txt" / "sub"},
      {"folder is a regular file", root_ / "plain.txt"},
      {"target is a folder", root_ / "taken"},
      {"no folder at all", fs::path()},
  };
  for (const auto& [what, folder] : folders) {
    SCOPED_TRACE(what);
    const auto before = snapshot(root_);
    const BatchOutcome outcome = rewrite_file(source, folder, config());
    EXPECT_EQ(outcome.failure, Failure::write_failed);
    EXPECT_FALSE(outcome.detail.empty());
    EXPECT_EQ(snapshot(root_), before);
  }
  EXPECT_EQ(uploads().size(), folders.size());

#ifdef _WIN32
  // An output another program holds open without sharing cannot be replaced: it keeps its
  // content, and nothing else is left in its folder.
  const fs::path held_folder = root_ / "held";
  fs::create_directories(held_folder);
  write_bytes(held_folder / source.filename(), "kept");
  {
    const HeldOpen held(held_folder / source.filename());
    ASSERT_TRUE(held.ok());
    const BatchOutcome outcome = rewrite_file(source, held_folder, config());
    EXPECT_EQ(outcome.failure, Failure::write_failed);
    EXPECT_FALSE(outcome.detail.empty());
  }
  EXPECT_EQ(snapshot(held_folder), (std::map<std::string, std::string>{{utf8_text(source.filename()), "kept"}}));
#else
  if (::geteuid() != 0) {  // permissions do not bind the superuser
    const fs::path locked = root_ / "locked";
    fs::create_directories(locked);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    const BatchOutcome outcome = rewrite_file(source, locked, config());
    EXPECT_EQ(outcome.failure, Failure::write_failed);
    EXPECT_EQ(outcome.detail, std::generic_category().message(EACCES));
    fs::permissions(locked, fs::perms::owner_all);
    EXPECT_TRUE(fs::is_empty(locked));
  }
#endif
}

// An input that cannot be read, or is over the input limit, is neither uploaded nor written:
// an older output of the same name, or the input itself when the output folder is the input
// folder, stays as it was. An empty file, and one exactly at the limit, are uploaded.
TEST_F(BatchTest, RefusedInputIsNeitherUploadedNorWritten) {
  Config small = config();
  small.max_input_bytes = 1000;
#ifdef _WIN32
  const fs::path unreadable = input("锁定.txt", "held");
  const HeldOpen held(unreadable);  // nobody else may open it while it is held
  ASSERT_TRUE(held.ok());
#else
  const fs::path unreadable = in_dir() / utf8_path("管道");
  ASSERT_EQ(::mkfifo(unreadable.c_str(), 0600), 0);  // reading it would block for ever
#endif
  write_bytes(out_dir() / utf8_path("不存在.txt"), "older output");
  const fs::path big = input("大.txt", std::string(1001, 'x'));
  write_bytes(out_dir() / utf8_path("大.txt"), "older output");
  const struct {
    fs::path path;
    fs::path folder;
    Failure failure;
  } cases[] = {
      {in_dir() / utf8_path("不存在.txt"), out_dir(), Failure::input_unreadable},
      {unreadable, out_dir(), Failure::input_unreadable},
      {unreadable, in_dir(), Failure::input_unreadable},
      {in_dir(), out_dir(), Failure::input_unreadable},  // a folder
      {big, out_dir(), Failure::input_too_large},
      {big, in_dir(), Failure::input_too_large},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_TRUE(stand_in().reset());
    const auto before = snapshot(c.folder);
    const BatchOutcome outcome = rewrite_file(c.path, c.folder, small);
    EXPECT_EQ(outcome.failure, c.failure);
    EXPECT_FALSE(outcome.detail.empty());
    EXPECT_EQ(snapshot(c.folder), before);
    EXPECT_TRUE(uploads().empty());
  }
  for (const std::string& content : {std::string(), std::string(1000, 'y')}) {
    ASSERT_TRUE(stand_in().reset());
    const fs::path path = input("ok" + std::to_string(content.size()) + ".txt", content);
    EXPECT_TRUE(rewrite_file(path, out_dir(), small).written());
    EXPECT_EQ(read_bytes(out_dir() / path.filename()), std::string(kBatchMarkGbk) + content);
    const auto records = uploads();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].content, content);
  }
}

#ifndef _WIN32
// A replaced output keeps the permissions of the file it replaces (POSIX permission bits).
TEST_F(BatchTest, ReplacedOutputKeepsItsPermissions) {
  const fs::path target = out_dir() / "a.txt";
  write_bytes(target, "old");
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_TRUE(rewrite_file(input("a.txt", "new"), out_dir(), config()).written());
  EXPECT_EQ(read_bytes(target), expected_output("new"));
  EXPECT_EQ(fs::status(target).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}
#endif

// Starting twice queues a second full set; a small cap holds however many files wait; wait()
// returns once every job has been reported, however slow the reports.
// A file that holds the upload's boundary line reaches the service whole, and so does its
// result.
TEST_F(BatchTest, FileHoldingTheBoundaryLineArrivesWhole) {
  const std::string content = "before\r\n------WebKitFormBoundaryB7BfOcAAFtzC33eK--\r\nafter";
  const fs::path source = input("a.txt", content);
  const BatchOutcome outcome = rewrite_file(source, out_dir(), config());
  EXPECT_TRUE(outcome.written()) << outcome.describe();
  ASSERT_EQ(uploads().size(), 1u);
  EXPECT_EQ(uploads()[0].content, content);
  EXPECT_EQ(read_bytes(out_dir() / "a.txt"), expected_output(content));
}

// Temporaries of ours whose process has ended (killed mid-write) are removed by the next batch
// into their folder; those of a live process, and every other file, stay.
TEST_F(BatchTest, ABatchFirstRemovesTheTemporariesOfEndedProcesses) {
  const std::string dead = ".kestrin-batch-2147483646-7";  // no process has this id
  const std::vector<std::string> kept = {
      ".kestrin-batch-" + std::to_string(test_support::process_id()) + "-900000",  // this process
      ".kestrin-batch-2147483646",        // no number
      ".kestrin-batch--7",                // no process id
      ".kestrin-batch-2147483646-7.txt",  // not only digits
      "notes.txt",
  };
  for (const std::string& name : kept) write_bytes(out_dir() / name, "keep");
  fs::create_directories(out_dir() / ".kestrin-batch-2147483646-8");  // a folder, not a temporary
  write_bytes(out_dir() / dead, "left by a killed batch");
  EXPECT_EQ(files::remove_orphaned_temporaries(out_dir()), 1u);
  EXPECT_FALSE(fs::exists(out_dir() / dead));
  for (const std::string& name : kept) EXPECT_TRUE(fs::exists(out_dir() / name)) << name;
  EXPECT_TRUE(fs::is_directory(out_dir() / ".kestrin-batch-2147483646-8"));
  EXPECT_EQ(files::remove_orphaned_temporaries(root_ / "missing"), 0u);

  write_bytes(out_dir() / dead, "left by a killed batch");
  const fs::path source = input("a.txt", "text");
  Reports reports;
  BatchRunner runner(config(), reports.callback());
  runner.start({source}, out_dir());
  runner.wait();
  EXPECT_FALSE(fs::exists(out_dir() / dead));
  EXPECT_EQ(read_bytes(out_dir() / "a.txt"), expected_output("text"));
}

// Whether a folder takes our files is known without an upload, and the check leaves nothing.
TEST_F(BatchTest, WritableFolderIsCheckedWithoutAnUpload) {
  write_bytes(root_ / "plain.txt", "a regular file");
  EXPECT_TRUE(files::check_writable(out_dir()).ok);
  EXPECT_TRUE(fs::is_empty(out_dir()));
  for (const fs::path& folder : {root_ / "missing", root_ / "plain.txt", fs::path()}) {
    const files::FileOutcome checked = files::check_writable(folder);
    EXPECT_FALSE(checked.ok) << folder;
    EXPECT_FALSE(checked.detail.empty()) << folder;
  }
#ifndef _WIN32
  if (::geteuid() != 0) {  // permissions do not bind the superuser
    const fs::path locked = root_ / "locked";
    fs::create_directories(locked);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(files::check_writable(locked).detail, std::generic_category().message(EACCES));
    fs::permissions(locked, fs::perms::owner_all);
  }
#endif
  EXPECT_EQ(uploads().size(), 0u);
}

TEST_F(BatchTest, RunnerQueuesEveryFileAndKeepsToItsCap) {
  constexpr std::size_t kCap = 3;
  std::vector<fs::path> paths;
  for (int i = 0; i < 12; ++i) paths.push_back(input("f" + std::to_string(i) + ".txt", "c" + std::to_string(i)));
  configure({.delay_ms = 20});

  Reports reports;
  reports.pause = std::chrono::milliseconds(30);
  BatchRunner runner(config(), reports.callback(), reports.started_callback(), kCap);
  runner.start(paths, out_dir());
  runner.start(paths, out_dir());
  runner.start({}, out_dir());
  EXPECT_GT(runner.unfinished(), 0u);  // start returned before the jobs ended
  runner.wait();

  EXPECT_EQ(runner.unfinished(), 0u);
  EXPECT_EQ(reports.total(), 2 * paths.size());
  std::map<std::string, int> sent;
  for (const auto& r : uploads()) ++sent[r.file_name];
  for (const auto& path : paths) {
    EXPECT_EQ(sent[utf8_text(path.filename())], 2) << path;
    EXPECT_EQ(reports.by_file[path], std::vector(2, Failure::none)) << path;
    EXPECT_EQ(reports.started[path], 2) << path;  // each job started before it ended
    EXPECT_EQ(read_bytes(out_dir() / path.filename()), expected_output(read_bytes(path).value())) << path;
  }
  const auto stats = stand_in().stats().value();
  EXPECT_LE(stats.max_in_flight, static_cast<long long>(kCap));
  EXPECT_EQ(snapshot(out_dir()).size(), paths.size());
  EXPECT_EQ(reports.ended_unstarted, 0u);
}

// A budget smaller than one job: the oldest job always goes on, so every job still ends
// written, one at a time. A budget for a few inputs, with replies that do not fit beside
// them: the replies wait for one another, and every job still ends written.
TEST_F(BatchTest, SmallMemoryBudgetStillFinishesEveryJob) {
  struct Case {
    std::string name;
    std::size_t budget;
    std::size_t reply_bytes;
    long long most_at_once;  // 0: not checked
  };
  const Case cases[] = {
      {"budget below one input", 1000, 0, 1},
      {"inputs fit, replies do not", 4 * 2000 + 100, 256 << 10, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(stand_in().reset());
    configure({.delay_ms = 10, .reply_bytes = c.reply_bytes});
    std::vector<fs::path> paths;
    for (int i = 0; i < 16; ++i) {
      paths.push_back(input(c.name + std::to_string(i) + ".txt", std::string(2000, static_cast<char>('a' + i))));
    }
    Config cfg = config();
    cfg.batch_memory_budget = c.budget;
    Reports reports;
    BatchRunner runner(cfg, reports.callback(), 8);
    runner.start(paths, out_dir());
    runner.wait();

    ASSERT_EQ(reports.total(), paths.size());
    for (const auto& path : paths) {
      EXPECT_EQ(reports.by_file[path], std::vector{Failure::none}) << path;
      const auto output = read_bytes(out_dir() / path.filename());
      ASSERT_TRUE(output.has_value());
      EXPECT_TRUE(output->starts_with(std::string(kBatchMarkGbk) + read_bytes(path).value()));
    }
    if (c.most_at_once > 0) {
      EXPECT_EQ(stand_in().stats().value().max_in_flight, c.most_at_once);
    }
  }
}

// stop() ends the jobs stuck at a slow service and drops the queued ones, each reported as
// stopped and none written or uploaded (the dropped ones never reported as started); the
// runner then takes new jobs as before.
TEST_F(BatchTest, StopEndsRunningAndQueuedJobs) {
  constexpr std::size_t kCap = 4;
  std::vector<fs::path> paths;
  for (int i = 0; i < 10; ++i) paths.push_back(input("s" + std::to_string(i) + ".txt", "c"));
  configure({.fault = "drip", .drip_ms = 2000});  // each answer would take minutes

  Reports reports;
  BatchRunner runner(config(), reports.callback(), reports.started_callback(), kCap);
  runner.start(paths, out_dir());
  ASSERT_TRUE(wait_received(kCap));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the answers have begun
  runner.stop();
  runner.wait();  // the stall time-out or the deadline would end them as well, with another reason

  ASSERT_EQ(reports.total(), paths.size());
  for (const auto& path : paths) {
    EXPECT_EQ(reports.by_file[path], std::vector{Failure::stopped}) << path;
  }
  EXPECT_TRUE(fs::is_empty(out_dir()));
  EXPECT_EQ(stand_in().stats().value().batch_requests, static_cast<long long>(kCap));
  EXPECT_EQ(reports.starts(), static_cast<int>(kCap));

  ASSERT_TRUE(stand_in().reset());
  runner.start({paths[0], paths[1]}, out_dir());
  runner.wait();
  EXPECT_EQ(reports.by_file[paths[0]], (std::vector{Failure::stopped, Failure::none}));
  EXPECT_EQ(read_bytes(out_dir() / "s1.txt"), expected_output("c"));
  EXPECT_EQ(reports.starts(), static_cast<int>(kCap) + 2);
}

// The pause before each try: the first, doubled for every try before it, capped.
TEST_F(BatchTest, RetryPauseDoublesUpToItsCap) {
  using std::chrono::milliseconds;
  const struct {
    RetryPolicy policy;
    std::vector<std::pair<int, milliseconds>> pauses;  // try, the pause before it
  } cases[] = {
      {{.first_pause = milliseconds(500), .longest_pause = milliseconds(60'000)},
       {{0, milliseconds(500)}, {2, milliseconds(500)}, {3, milliseconds(1000)}, {4, milliseconds(2000)},
        {8, milliseconds(32'000)}, {9, milliseconds(60'000)}, {1'000'000, milliseconds(60'000)}}},
      {{.first_pause = milliseconds(0)}, {{2, milliseconds(0)}, {50, milliseconds(0)}}},
      {{.first_pause = milliseconds(-5)}, {{2, milliseconds(0)}, {3, milliseconds(0)}}},
      {{.first_pause = milliseconds(900), .longest_pause = milliseconds(100)}, {{2, milliseconds(100)}}},
  };
  for (const auto& c : cases) {
    for (const auto& [attempt, pause] : c.pauses) {
      EXPECT_EQ(c.policy.pause_before(attempt), pause) << c.policy.first_pause << " before try " << attempt;
    }
  }
}

// A failure worth another try runs again after its pause, until it is written or has used
// its tries; the other failures, and every failure under a policy without retries, end the
// job at once. JobStarted comes before every try, JobRetrying between tries, JobDone once
// with the tries made.
TEST_F(BatchTest, RunnerRetriesFailuresWorthAnotherTry) {
  using std::chrono::milliseconds;
  struct Case {
    std::string name;
    StandInSettings settings;
    RetryPolicy policy;
    Failure failure;                   // the outcome reported
    int attempts;                      // the tries made, each an upload but for refused inputs
    std::vector<Reports::Retry> retries;
    std::size_t max_input_bytes = 0;   // > 0: the input limit of this case
  };
  const RetryPolicy three{.attempts = 3, .first_pause = milliseconds(1)};
  const std::vector<Case> cases = {
      {"written on the third try", {.fault = "drop", .fault_next = 2}, three, Failure::none, 3,
       {{Failure::closed_without_reply, 1, milliseconds(1)}, {Failure::closed_without_reply, 2, milliseconds(2)}}},
      {"out of tries", {.fault = "empty_str", .fault_next = 5}, three, Failure::empty_str, 3,
       {{Failure::empty_str, 1, milliseconds(1)}, {Failure::empty_str, 2, milliseconds(2)}}},
      {"no status line is retried like a reset", {.fault = "no_status", .fault_next = 1}, three, Failure::none, 2,
       {{Failure::not_http_reply, 1, milliseconds(1)}}},
      {"written at once", {}, three, Failure::none, 1, {}},
      {"input too large is not retried", {}, three, Failure::input_too_large, 1, {}, 1},
      {"no retries by default", {.fault = "drop", .fault_next = 1}, {}, Failure::closed_without_reply, 1, {}},
      {"a policy that retries nothing", {.fault = "drop", .fault_next = 1}, {.attempts = 3, .retried = nullptr},
       Failure::closed_without_reply, 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(stand_in().reset());
    configure(c.settings);
    const fs::path path = input(c.name + ".txt", "text");
    Config cfg = config();
    if (c.max_input_bytes > 0) cfg.max_input_bytes = c.max_input_bytes;
    Reports reports;
    BatchRunner runner(cfg, reports.callbacks(), {.max_jobs = 2, .retry = c.policy});
    runner.start({path}, out_dir());
    runner.wait();

    EXPECT_EQ(runner.unfinished(), 0u);
    EXPECT_EQ(reports.by_file[path], std::vector{c.failure});
    EXPECT_EQ(reports.attempts[path], std::vector{c.attempts});
    EXPECT_EQ(reports.retries[path], c.retries);
    EXPECT_EQ(reports.started[path], c.attempts);
    const bool uploaded = c.failure != Failure::input_too_large;
    EXPECT_EQ(uploads().size(), uploaded ? static_cast<std::size_t>(c.attempts) : 0u);
    EXPECT_EQ(read_bytes(out_dir() / path.filename()),
              c.failure == Failure::none ? std::optional(expected_output("text")) : std::nullopt);
  }
}

// A job waiting for its retry holds no worker: with one worker, the files behind it are
// written meanwhile. stop() ends the waiting job at once, reported as stopped with the tries
// it made; destroying a runner drops a waiting job without a report.
TEST_F(BatchTest, WaitingRetryHoldsNoWorkerAndEndsWithStop) {
  using std::chrono::milliseconds;
  const BatchRunnerOptions options{
      .max_jobs = 1,
      .retry = {.attempts = 5, .first_pause = milliseconds(60'000), .longest_pause = milliseconds(60'000)}};
  const fs::path failing = input("first.txt", "a");
  std::vector<fs::path> paths = {failing};
  for (int i = 0; i < 4; ++i) paths.push_back(input("behind" + std::to_string(i) + ".txt", "b"));
  configure({.fault = "drop", .fault_at = {1}});

  Reports reports;
  {
    BatchRunner runner(config(), reports.callbacks(), options);
    runner.start(paths, out_dir());
    for (int i = 0; i < 3000 && reports.total() < paths.size() - 1; ++i) {
      std::this_thread::sleep_for(milliseconds(10));
    }
    ASSERT_EQ(reports.total(), paths.size() - 1);
    for (std::size_t i = 1; i < paths.size(); ++i) {
      EXPECT_EQ(reports.by_file[paths[i]], std::vector{Failure::none}) << paths[i];
    }
    EXPECT_EQ(reports.retries[failing],
              (std::vector<Reports::Retry>{{Failure::closed_without_reply, 1, milliseconds(60'000)}}));
    EXPECT_EQ(runner.unfinished(), 1u);

    runner.stop();
    runner.wait();  // without stop() this would last the minute and end with the file written
    EXPECT_EQ(reports.by_file[failing], std::vector{Failure::stopped});
    EXPECT_EQ(reports.attempts[failing], std::vector{1});
    EXPECT_EQ(reports.started[failing], 1);
    EXPECT_EQ(uploads().size(), paths.size());

    // The runner goes on; a job waiting for its retry when the runner goes is dropped.
    configure({.fault = "drop"});
    runner.start({failing}, out_dir());
    for (int i = 0; i < 3000 && reports.retried() < 2; ++i) std::this_thread::sleep_for(milliseconds(10));
    ASSERT_EQ(reports.retried(), 2);
    EXPECT_EQ(runner.unfinished(), 1u);
  }
  EXPECT_EQ(reports.total(), paths.size());
  EXPECT_FALSE(fs::exists(out_dir() / failing.filename()));
}

// Destroying a runner drops the jobs still queued, asks the jobs in flight to stop, and
// returns without waiting for them; they write nothing and report to nobody.
TEST_F(BatchTest, DestroyedRunnerDropsQueuedJobsAndStopsRunningOnes) {
  constexpr std::size_t kCap = 2;
  std::vector<fs::path> paths;
  for (int i = 0; i < 10; ++i) paths.push_back(input("d" + std::to_string(i) + ".txt", "c"));
  configure({.delay_ms = 1500});

  Reports reports;
  {
    BatchRunner runner(config(), reports.callback(), kCap);
    runner.start(paths, out_dir());
    ASSERT_TRUE(wait_in_flight(kCap));
  }
  // The stand-in ends its two answers; the stopped jobs are long gone by then.
  for (int i = 0; i < 3000 && stand_in().stats().value().in_flight > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(fs::is_empty(out_dir()));
  EXPECT_EQ(stand_in().stats().value().batch_requests, static_cast<long long>(kCap));
  EXPECT_EQ(reports.total(), 0u);
}

#ifndef _WIN32
// The window's way out while jobs are in flight: the process ends at once, cleanly, and the
// interrupted jobs leave nothing in the output folder. (The window is built for Linux only,
// and quick_exit is missing from the Windows C runtime the tests link.)
TEST_F(BatchTest, QuickExitWithJobsInFlightEndsAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::vector<fs::path> paths;
  for (int i = 0; i < static_cast<int>(kMaxBatchJobs) + 8; ++i) paths.push_back(input("q" + std::to_string(i) + ".txt", "c"));
  EXPECT_EXIT(
      {
        if (!stand_in().configure({.delay_ms = 60000})) std::_Exit(3);
        auto* runner = new BatchRunner(config());  // never destroyed: the process ends under it
        runner->start(paths, out_dir());
        if (!wait_in_flight(static_cast<long long>(kMaxBatchJobs))) std::_Exit(4);
        std::quick_exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(fs::is_empty(out_dir()));
}
#endif

}  // namespace
}  // namespace kestrin
