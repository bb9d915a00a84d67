// The history of runs: each single run (its times, host, passes, input, output, check data
// and failure) and each batch (its folder and each file's outcome, not the files' contents),
// kept in one SQLite file in the user's data folder.
//
// - The file is readable by its user alone on Linux (0600; the folder is made 0700). It runs
//   in WAL mode with a busy time-out, so that two windows (and the CLI) can write at once,
//   and a SIGKILL in the middle of a write leaves a database that passes integrity_check.
// - A cap keeps it small: after each record the oldest runs go until at most `max_runs`
//   remain and the database's pages in use hold at most `max_bytes` (the newest run stays,
//   whatever its size).
// - Search finds text anywhere in inputs and outputs: an FTS5 trigram index for three
//   characters or more, a scan of the runs with instr() for shorter text. ASCII letters
//   match in any case.
// - Every failure is a value with its kind and SQLite's reason: a file that cannot be
//   opened, is damaged or is on a full disk never throws and never ends the program. A store
//   whose open failed stays failed; its calls return the same failure.
// - One HistoryStore serves one thread at a time; threads and processes that write at once
//   each open their own on the same file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/types.h"

namespace kestrin::history {

inline constexpr std::size_t kDefaultMaxRuns = 1000;
inline constexpr std::int64_t kDefaultMaxBytes = std::int64_t{100} << 20;
inline constexpr int kBusyTimeoutMs = 5000;
inline constexpr std::size_t kPreviewCharacters = 40;  // of the input, in a listed run

// Why a call failed.
enum class Fault {
  none,
  cannot_open,  // the folder or the file could not be made or opened
  damaged,      // the file is not a database, or its pages are corrupt
  disk_full,    // no room to write
  busy,         // another writer held the database past the busy time-out
  not_found,    // no run with that id
  failed,       // anything else SQLite reported
};

// A failure: its kind and one line from SQLite or the file system (English).
struct StoreFailure {
  Fault fault = Fault::none;
  std::string reason;
  [[nodiscard]] bool ok() const { return fault == Fault::none; }
};

// The kind of a failure in the window's words: "历史记录文件已损坏", "磁盘已满", ...
[[nodiscard]] std::string fault_words(Fault fault);

enum class Outcome { done = 0, failed = 1, stopped = 2 };

// One single run as recorded. Times are milliseconds since 1970 (UTC).
struct RunRecord {
  std::int64_t started_ms = 0;
  std::int64_t ended_ms = 0;
  std::string host;
  int passes_asked = 0;
  int passes_done = 0;
  Utf8Text input;
  Utf8Text output;
  Utf8Text check;  // the check data as the window keeps it
  Outcome outcome = Outcome::done;
  Utf8Text failure;  // the reason of a failed or stopped run
  int estimate = -1;  // the local originality estimate, 0 to 100; -1 for none
};

// One file of a batch: its path (UTF-8) and how it ended.
struct BatchFile {
  Utf8Text path;
  Outcome outcome = Outcome::done;
  Utf8Text failure;
};

struct BatchRecord {
  std::int64_t started_ms = 0;
  std::int64_t ended_ms = 0;
  std::string host;
  int passes_asked = 0;
  Utf8Text folder;
  std::vector<BatchFile> files;
  Outcome outcome = Outcome::done;
  Utf8Text failure;
};

enum class Kind { run = 0, batch = 1 };

// A run as the list shows it: newest first.
struct Entry {
  std::int64_t id = 0;
  Kind kind = Kind::run;
  std::int64_t started_ms = 0;
  Utf8Text preview;  // the first kPreviewCharacters characters of the input (a batch: its folder)
  int passes_asked = 0;
  int passes_done = 0;  // a batch: the files that ended done
  Outcome outcome = Outcome::done;
  int estimate = -1;  // the run's local originality estimate, 0 to 100; -1 for none (a batch,
                      // a run without output, a run kept before estimates were)
};

// A stored run with everything it holds; a batch has its folder and files, a single run its
// texts.
struct StoredRun {
  std::int64_t id = 0;
  Kind kind = Kind::run;
  RunRecord run;  // for a batch: times, host, passes asked, outcome and failure
  Utf8Text folder;
  std::vector<BatchFile> files;
};

template <class T>
struct Result {
  T value{};
  StoreFailure failure;
  [[nodiscard]] bool ok() const { return failure.ok(); }
};

struct Limits {
  std::size_t max_runs = kDefaultMaxRuns;
  std::int64_t max_bytes = kDefaultMaxBytes;
};

// Where the store lives, from values each main passes in (none is read here).
struct Location {
  std::string xdg_data_home;  // $XDG_DATA_HOME, empty when unset
  std::string home;           // $HOME
  std::string appdata;        // %APPDATA% (UTF-8)
};

// $XDG_DATA_HOME/kestrinseo/history.db when XDG_DATA_HOME is an absolute path, else
// $HOME/.local/share/kestrinseo/history.db; empty when neither is known.
[[nodiscard]] std::string linux_history_path(const Location& where);
// %APPDATA%\KestrinSEO\history.db; empty when APPDATA is unknown.
[[nodiscard]] std::string windows_history_path(const Location& where);
// The path of this platform: windows_history_path on Windows, linux_history_path elsewhere.
[[nodiscard]] std::string default_history_path(const Location& where);

class HistoryStore {
 public:
  // Opens (making the folder and the file when missing) the store at `path` (UTF-8). The
  // result may be a failed store: see failure().
  [[nodiscard]] static HistoryStore open(const std::string& path, const Limits& limits = {});

  HistoryStore(HistoryStore&&) noexcept;
  HistoryStore& operator=(HistoryStore&&) noexcept;
  ~HistoryStore();

  // How the open went: ok, or why the store cannot be used.
  [[nodiscard]] const StoreFailure& failure() const;
  [[nodiscard]] bool ok() const { return failure().ok(); }

  // Records a run or a batch and applies the cap; the new run's id.
  [[nodiscard]] Result<std::int64_t> record_run(const RunRecord& run);
  [[nodiscard]] Result<std::int64_t> record_batch(const BatchRecord& batch);

  // Up to `limit` runs, newest first, after skipping `offset`.
  [[nodiscard]] Result<std::vector<Entry>> list(std::size_t limit, std::size_t offset = 0);
  // One run; Fault::not_found when there is none with that id.
  [[nodiscard]] Result<StoredRun> get(std::int64_t id);
  // Up to `limit` runs, newest first, whose input or output holds `text` (blanks around it
  // trimmed; empty text finds nothing).
  [[nodiscard]] Result<std::vector<Entry>> search(std::string_view text, std::size_t limit);
  // Removes one run (Fault::not_found when there is none), or all of them.
  [[nodiscard]] StoreFailure remove(std::int64_t id);
  [[nodiscard]] StoreFailure clear();
  // The runs stored, and the bytes of the database's pages in use.
  [[nodiscard]] Result<std::size_t> count();
  [[nodiscard]] Result<std::int64_t> used_bytes();
  // SQLite's integrity_check: "ok" for a sound file.
  [[nodiscard]] Result<std::string> integrity_check();

 private:
  struct Impl;
  explicit HistoryStore(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The names of an outcome in the CLI: "done", "failed", "stopped".
[[nodiscard]] std::string_view outcome_name(Outcome outcome);

}  // namespace kestrin::history
