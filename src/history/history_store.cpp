// The history store on SQLite: the schema, each record, the list, search and the cap.
//
// Schema: `runs` holds every run (a batch's row has no texts, only its folder); `batch_files`
// holds a batch's files; `runs_text` is an external-content FTS5 index (trigram) over the
// runs' input and output, kept by triggers. auto_vacuum is incremental, so that the pages
// the cap frees are given back to the file system and the pages in use measure the store.
#include "history/history_store.h"

#include <sqlite3.h>

#include <algorithm>
#include <utility>

#include "history/store_file.h"

namespace kestrin::history {
namespace {

// The FTS5 table keeps no text of its own (content='runs'), so the two triggers are what keep it
// matching `runs`: each insert adds the row's input and output, and each delete sends the special
// 'delete' command with the old values. There is no update trigger, and no code here updates a
// run. Deleting a run removes its `batch_files` rows through ON DELETE CASCADE, but only when
// foreign_keys is on, which open() sets before the schema is made.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS runs(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  kind INTEGER NOT NULL,
  started INTEGER NOT NULL,
  ended INTEGER NOT NULL,
  host TEXT NOT NULL,
  passes_asked INTEGER NOT NULL,
  passes_done INTEGER NOT NULL,
  input TEXT NOT NULL,
  output TEXT NOT NULL,
  check_data TEXT NOT NULL,
  outcome INTEGER NOT NULL,
  failure TEXT NOT NULL,
  folder TEXT NOT NULL,
  estimate INTEGER NOT NULL DEFAULT -1
);
CREATE TABLE IF NOT EXISTS batch_files(
  run_id INTEGER NOT NULL REFERENCES runs(id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  path TEXT NOT NULL,
  outcome INTEGER NOT NULL,
  failure TEXT NOT NULL,
  PRIMARY KEY(run_id, position)
) WITHOUT ROWID;
CREATE VIRTUAL TABLE IF NOT EXISTS runs_text USING fts5(
  input, output, content='runs', content_rowid='id', tokenize='trigram');
CREATE TRIGGER IF NOT EXISTS runs_text_insert AFTER INSERT ON runs BEGIN
  INSERT INTO runs_text(rowid, input, output) VALUES (new.id, new.input, new.output);
END;
CREATE TRIGGER IF NOT EXISTS runs_text_delete AFTER DELETE ON runs BEGIN
  INSERT INTO runs_text(runs_text, rowid, input, output) VALUES ('delete', old.id, old.input, old.output);
END;
)sql";

// Deleter for the unique_ptr. sqlite3_close_v2 accepts a null handle, so resetting an empty Db is
// harmless.
struct CloseDb {
  void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
using Db = std::unique_ptr<sqlite3, CloseDb>;

// One prepared statement, finalized on every path.
class Statement {
 public:
  // When preparing fails, `stmt_` stays null and `rc_` keeps the error code. Callers must check
  // prepared() before binding or stepping.
  Statement(sqlite3* db, std::string_view sql) {
    rc_ = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
  }
  // sqlite3_finalize on a null statement does nothing, so a statement that failed to prepare is
  // also released here.
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Defaults to SQLITE_ERROR, so a statement whose prepare never set a code still reads as failed.
  [[nodiscard]] int prepared() const { return rc_; }
  void bind(int index, std::int64_t value) { sqlite3_bind_int64(stmt_, index, value); }
  // SQLITE_TRANSIENT makes SQLite copy the bytes at bind time, so the view only has to live until
  // this call returns. That matters because a temporary string can be passed in, as search() does
  // with its phrase.
  void bind(int index, std::string_view text) {
    // An empty view may have no data, which SQLite would take for NULL.
    sqlite3_bind_text64(stmt_, index, text.empty() ? "" : text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  }
  [[nodiscard]] int step() { return sqlite3_step(stmt_); }
  void reset() { sqlite3_reset(stmt_); }
  [[nodiscard]] std::int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }
  // sqlite3_column_text is called before sqlite3_column_bytes, the order SQLite asks for so that
  // the byte count describes the converted text. A NULL column comes back as an empty string.
  [[nodiscard]] std::string text(int column) const {
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return bytes ? std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))) : std::string();
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int rc_ = SQLITE_ERROR;
};

// Only the low byte, the primary code, chooses the case, because open() turns on extended result
// codes. The IOERR case compares the full code instead: a failed write or fsync counts as a full
// disk, and any other I/O error counts as failed. For example, SQLITE_IOERR_READ has low byte
// SQLITE_IOERR but matches neither extended code, so it gives Fault::failed.
Fault fault_of(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return Fault::none;
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_AUTH:
      return Fault::cannot_open;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_FORMAT:
      return Fault::damaged;
    case SQLITE_FULL:
      return Fault::disk_full;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return Fault::busy;
    case SQLITE_IOERR:
      return rc == SQLITE_IOERR_WRITE || rc == SQLITE_IOERR_FSYNC ? Fault::disk_full : Fault::failed;
    default:
      return Fault::failed;
  }
}

// The connection's own message is preferred because it names the statement's problem. Without a
// handle, or when that message is empty, the generic text for the code is used. ROW and DONE map
// to none, so a successful step yields an empty failure.
StoreFailure failure_of(sqlite3* db, int rc) {
  if (fault_of(rc) == Fault::none) return {};
  std::string reason = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  if (reason.empty()) reason = sqlite3_errstr(rc);
  return {fault_of(rc), std::move(reason)};
}

// Reads the columns in kEntryColumns order. Stored numbers outside the enum's or the estimate's
// range are clamped rather than cast blindly: an outcome of 7 reads as stopped, -3 as done, and an
// estimate of 250 as 100.
Entry entry_of(const Statement& row) {
  Entry entry;
  entry.id = row.integer(0);
  entry.kind = row.integer(1) == 1 ? Kind::batch : Kind::run;
  entry.started_ms = row.integer(2);
  entry.preview = Utf8Text(row.text(3));
  entry.passes_asked = static_cast<int>(row.integer(4));
  entry.passes_done = static_cast<int>(row.integer(5));
  entry.outcome = static_cast<Outcome>(std::clamp<std::int64_t>(row.integer(6), 0, 2));
  entry.estimate = static_cast<int>(std::clamp<std::int64_t>(row.integer(7), -1, 100));
  return entry;
}

// The columns of a listed run, for `SELECT` + kEntryColumns + ` FROM runs ...`.
constexpr std::string_view kEntryColumns =
    "id, kind, started, substr(CASE kind WHEN 1 THEN folder ELSE input END, 1, 40), passes_asked, "
    "CASE kind WHEN 1 THEN (SELECT count(*) FROM batch_files f WHERE f.run_id = runs.id AND f.outcome = 0) "
    "ELSE passes_done END, outcome, estimate";
// substr in the SQL above counts characters for text, and the literal 40 there must equal
// kPreviewCharacters.
static_assert(kPreviewCharacters == 40);

// The number of characters (code points) of UTF-8 text.
std::size_t characters(std::string_view text) {
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx). For example, "é" is 0xC3
  // 0xA9 and counts as 1, so "aé" has 2 characters although it has 3 bytes.
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// Strips only ASCII spaces, tabs, CR and LF from both ends. Other whitespace is kept.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' || text.front() == '\n')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

}  // namespace

// `opened` is set once by open(). `db` is null whenever `opened` is not ok, and every public call
// checks ok() before touching `db`.
struct HistoryStore::Impl {
  Db db;
  StoreFailure opened;
  Limits limits;

  [[nodiscard]] StoreFailure exec(const char* sql) {
    return failure_of(db.get(), sqlite3_exec(db.get(), sql, nullptr, nullptr, nullptr));
  }

  // Runs `body` in a write transaction (taken at once, so that the busy time-out covers the
  // wait); rolled back when it fails.
  template <class Body>
  [[nodiscard]] StoreFailure write(Body&& body) {
    // IMMEDIATE takes the write lock now, so a writer in another process makes this wait for up to
    // the busy time-out, or fail as busy, before any work is done.
    if (StoreFailure begun = exec("BEGIN IMMEDIATE"); !begun.ok()) return begun;
    StoreFailure done = body();
    if (done.ok()) done = exec("COMMIT");
    // A failed COMMIT also rolls back. The ROLLBACK's own result is ignored so that the first
    // failure is the one reported.
    if (!done.ok()) sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    return done;
  }

  // A query that returns no row is reported as an error, because every caller expects exactly one
  // value.
  [[nodiscard]] Result<std::int64_t> scalar(const char* sql) {
    Statement statement(db.get(), sql);
    if (statement.prepared() != SQLITE_OK) return {0, failure_of(db.get(), statement.prepared())};
    const int rc = statement.step();
    if (rc != SQLITE_ROW) return {0, failure_of(db.get(), rc == SQLITE_DONE ? SQLITE_ERROR : rc)};
    return {statement.integer(0), {}};
  }

  // Binds by index in the column order of the INSERT. The new id comes from last_insert_rowid on
  // this connection, read before any other insert can run on it.
  [[nodiscard]] Result<std::int64_t> insert_run(Kind kind, const RunRecord& run, std::string_view folder) {
    Statement insert(db.get(),
                     "INSERT INTO runs(kind, started, ended, host, passes_asked, passes_done, input, output, "
                     "check_data, outcome, failure, folder, estimate) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)");
    if (insert.prepared() != SQLITE_OK) return {0, failure_of(db.get(), insert.prepared())};
    insert.bind(1, static_cast<std::int64_t>(kind));
    insert.bind(2, run.started_ms);
    insert.bind(3, run.ended_ms);
    insert.bind(4, run.host);
    insert.bind(5, std::int64_t{run.passes_asked});
    insert.bind(6, std::int64_t{run.passes_done});
    insert.bind(7, run.input.view());
    insert.bind(8, run.output.view());
    insert.bind(9, run.check.view());
    insert.bind(10, static_cast<std::int64_t>(run.outcome));
    insert.bind(11, run.failure.view());
    insert.bind(12, folder);
    // An estimate outside 0 to 100 is stored as -1 ("none"). For example, 150 becomes -1 and 100
    // stays 100.
    insert.bind(13, std::int64_t{run.estimate < 0 || run.estimate > 100 ? -1 : run.estimate});
    if (const int rc = insert.step(); rc != SQLITE_DONE) return {0, failure_of(db.get(), rc)};
    return {sqlite3_last_insert_rowid(db.get()), {}};
  }

  // Removes the oldest runs until the cap holds; the newest run always stays.
  [[nodiscard]] StoreFailure apply_cap() {
    // Each pass recounts and rechecks. With max_runs 1000 and 1003 runs, excess is 3, so the 3
    // oldest ids go; the next pass sees 1000, excess 0, and then checks the bytes. If the bytes
    // are still over, it deletes runs/50 at a time (20 of 1000) and measures again. The loop ends
    // once both limits hold or only one run remains.
    for (;;) {
      const Result<std::int64_t> runs = scalar("SELECT count(*) FROM runs");
      if (!runs.ok()) return runs.failure;
      if (runs.value <= 1) return {};
      std::int64_t excess = runs.value - static_cast<std::int64_t>(limits.max_runs);
      if (excess <= 0) {
        const Result<std::int64_t> used = used_bytes();
        if (!used.ok()) return used.failure;
        if (used.value <= limits.max_bytes) return {};
        excess = std::max<std::int64_t>(1, runs.value / 50);  // a few at a time, then measure again
      }
      // Never deletes the newest run. With 5 runs and excess 9, only 4 are removed.
      excess = std::min(excess, runs.value - 1);
      Statement remove(db.get(), "DELETE FROM runs WHERE id IN (SELECT id FROM runs ORDER BY id LIMIT ?1)");
      if (remove.prepared() != SQLITE_OK) return failure_of(db.get(), remove.prepared());
      remove.bind(1, excess);
      if (const int rc = remove.step(); rc != SQLITE_DONE) return failure_of(db.get(), rc);
      // The freed pages are handed back to the file system inside the same write transaction. This
      // works because open() set auto_vacuum to INCREMENTAL before creating the tables.
      if (StoreFailure vacuumed = exec("PRAGMA incremental_vacuum"); !vacuumed.ok()) return vacuumed;
    }
  }

  // Pages in use are page_count minus freelist_count, times page_size. For example, 2000 pages
  // with 100 free at 4096 bytes gives 7,782,400 bytes.
  [[nodiscard]] Result<std::int64_t> used_bytes() {
    const Result<std::int64_t> pages = scalar("PRAGMA page_count");
    const Result<std::int64_t> free_pages = scalar("PRAGMA freelist_count");
    const Result<std::int64_t> page_size = scalar("PRAGMA page_size");
    for (const auto* r : {&pages, &free_pages, &page_size}) {
      if (!r->ok()) return {0, r->failure};
    }
    return {(pages.value - free_pages.value) * page_size.value, {}};
  }

  // Collects rows until DONE. A step error drops the rows already read and returns only the
  // failure.
  [[nodiscard]] Result<std::vector<Entry>> entries(Statement& statement) {
    Result<std::vector<Entry>> result;
    for (;;) {
      const int rc = statement.step();
      if (rc == SQLITE_DONE) return result;
      if (rc != SQLITE_ROW) return {{}, failure_of(db.get(), rc)};
      result.value.push_back(entry_of(statement));
    }
  }
};

// The return after the switch covers a Fault value outside the named enumerators.
std::string fault_words(Fault fault) {
  switch (fault) {
    case Fault::none: return "";
    case Fault::cannot_open: return "无法打开历史记录文件";
    case Fault::damaged: return "历史记录文件已损坏";
    case Fault::disk_full: return "磁盘已满";
    case Fault::busy: return "历史记录正被其他程序使用";
    case Fault::not_found: return "没有这条记录";
    case Fault::failed: return "历史记录出错";
  }
  return "历史记录出错";
}

// As in fault_words, a value outside the enum falls through to "done".
std::string_view outcome_name(Outcome outcome) {
  switch (outcome) {
    case Outcome::done: return "done";
    case Outcome::failed: return "failed";
    case Outcome::stopped: return "stopped";
  }
  return "done";
}

// A relative XDG_DATA_HOME is ignored and falls back to HOME. The path is empty only when HOME is
// empty too.
std::string linux_history_path(const Location& where) {
  if (!where.xdg_data_home.empty() && where.xdg_data_home.front() == '/') {
    return where.xdg_data_home + "/kestrinseo/history.db";
  }
  if (where.home.empty()) return {};
  return where.home + "/.local/share/kestrinseo/history.db";
}

// Trailing slashes or backslashes are dropped first, so an APPDATA of "C:\Roaming\" gives
// "C:\Roaming\KestrinSEO\history.db" with no doubled separator.
std::string windows_history_path(const Location& where) {
  if (where.appdata.empty()) return {};
  std::string base = where.appdata;
  while (!base.empty() && (base.back() == '\\' || base.back() == '/')) base.pop_back();
  return base + "\\KestrinSEO\\history.db";
}

HistoryStore::HistoryStore(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is complete, because unique_ptr<Impl> cannot be moved or destroyed
// where Impl is only declared.
HistoryStore::HistoryStore(HistoryStore&&) noexcept = default;
HistoryStore& HistoryStore::operator=(HistoryStore&&) noexcept = default;
HistoryStore::~HistoryStore() = default;

// Every exit returns a store, and each failure is recorded in `opened` with `db` left null. Any
// exception thrown inside is caught and reported as Fault::failed, so open() itself does not
// throw.
HistoryStore HistoryStore::open(const std::string& path, const Limits& limits) {
  auto impl = std::make_unique<Impl>();
  impl->limits = limits;
  try {
    if (path.empty()) {
      impl->opened = {Fault::cannot_open, "no folder for the history is known"};
      return HistoryStore(std::move(impl));
    }
    if (StoreFailure prepared = prepare_store_file(path); !prepared.ok()) {
      impl->opened = std::move(prepared);
      return HistoryStore(std::move(impl));
    }
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                                   nullptr);
    // Reset before the return code is checked, so that the handle SQLite gives even on a failed
    // open is still alive for failure_of's message and is then closed.
    impl->db.reset(raw);  // a handle comes even when the open fails, and is closed here
    if (rc != SQLITE_OK) {
      impl->opened = failure_of(raw, rc);
      impl->db.reset();
      return HistoryStore(std::move(impl));
    }
    // Extended codes are what let fault_of tell IOERR_WRITE and IOERR_FSYNC apart from other I/O
    // errors.
    sqlite3_extended_result_codes(raw, 1);
    sqlite3_busy_timeout(raw, kBusyTimeoutMs);
    // auto_vacuum takes effect only before the first table exists, so it must run before kSchema.
    // On a store that already has tables, the file keeps its earlier mode.
    StoreFailure setup = impl->exec("PRAGMA auto_vacuum = INCREMENTAL");
    if (setup.ok()) {
      // Setting journal_mode returns a row with the resulting mode, so success here is SQLITE_ROW
      // rather than DONE.
      Statement mode(raw, "PRAGMA journal_mode = WAL");
      const int step = mode.prepared() == SQLITE_OK ? mode.step() : mode.prepared();
      if (step != SQLITE_ROW) setup = failure_of(raw, step);
    }
    if (setup.ok()) setup = impl->exec("PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON");
    if (setup.ok()) {
      // The schema and the column check run in one IMMEDIATE transaction, so two processes opening
      // a new file at the same moment do not both try to add the column.
      setup = impl->write([&]() -> StoreFailure {
        if (StoreFailure made = impl->exec(kSchema); !made.ok()) return made;
        // A store made before the estimate was kept gets its column; its runs have none.
        Statement probe(raw, "SELECT estimate FROM runs LIMIT 0");
        // Preparing the probe fails only when `estimate` is missing (or the table cannot be read).
        // In that case the column is added with -1 for every older run.
        if (probe.prepared() == SQLITE_OK) return {};
        return impl->exec("ALTER TABLE runs ADD COLUMN estimate INTEGER NOT NULL DEFAULT -1");
      });
    }
    if (!setup.ok()) {
      impl->opened = std::move(setup);
      impl->db.reset();
    }
  } catch (...) {
    impl->opened = {Fault::failed, "out of memory"};
    impl->db.reset();
  }
  return HistoryStore(std::move(impl));
}

const StoreFailure& HistoryStore::failure() const { return impl_->opened; }

Result<std::int64_t> HistoryStore::record_run(const RunRecord& run) {
  // A store whose open failed returns that same failure without touching the database.
  if (!ok()) return {0, failure()};
  std::int64_t id = 0;
  // The insert and the cap share one transaction. If the cap fails, the new run is rolled back too
  // and the returned id is 0.
  const StoreFailure done = impl_->write([&]() -> StoreFailure {
    const Result<std::int64_t> inserted = impl_->insert_run(Kind::run, run, {});
    if (!inserted.ok()) return inserted.failure;
    id = inserted.value;
    return impl_->apply_cap();
  });
  return {done.ok() ? id : 0, done};
}

Result<std::int64_t> HistoryStore::record_batch(const BatchRecord& batch) {
  if (!ok()) return {0, failure()};
  std::int64_t id = 0;
  const StoreFailure done = impl_->write([&]() -> StoreFailure {
    // A batch row carries no input, output or check data, so the FTS index holds empty text for it
    // and search never finds a batch.
    RunRecord run;
    run.started_ms = batch.started_ms;
    run.ended_ms = batch.ended_ms;
    run.host = batch.host;
    run.passes_asked = batch.passes_asked;
    run.outcome = batch.outcome;
    run.failure = batch.failure;
    const Result<std::int64_t> inserted = impl_->insert_run(Kind::batch, run, batch.folder.view());
    if (!inserted.ok()) return inserted.failure;
    id = inserted.value;
    Statement file(impl_->db.get(),
                   "INSERT INTO batch_files(run_id, position, path, outcome, failure) VALUES (?1, ?2, ?3, ?4, ?5)");
    if (file.prepared() != SQLITE_OK) return failure_of(impl_->db.get(), file.prepared());
    std::int64_t position = 0;
    // Positions count from 0 in the order of `files`, and get() reads them back in that order.
    // reset() lets the one prepared statement step again for the next file.
    for (const BatchFile& f : batch.files) {
      file.bind(1, id);
      file.bind(2, position++);
      file.bind(3, f.path.view());
      file.bind(4, static_cast<std::int64_t>(f.outcome));
      file.bind(5, f.failure.view());
      if (const int rc = file.step(); rc != SQLITE_DONE) return failure_of(impl_->db.get(), rc);
      file.reset();
    }
    return impl_->apply_cap();
  });
  return {done.ok() ? id : 0, done};
}

Result<std::vector<Entry>> HistoryStore::list(std::size_t limit, std::size_t offset) {
  if (!ok()) return {{}, failure()};
  Statement statement(impl_->db.get(),
                      "SELECT " + std::string(kEntryColumns) + " FROM runs ORDER BY id DESC LIMIT ?1 OFFSET ?2");
  if (statement.prepared() != SQLITE_OK) return {{}, failure_of(impl_->db.get(), statement.prepared())};
  // size_t can exceed the int64 range that SQLite binds, so huge limits are clamped to INT64_MAX
  // instead of wrapping negative.
  statement.bind(1, static_cast<std::int64_t>(std::min<std::uint64_t>(limit, INT64_MAX)));
  statement.bind(2, static_cast<std::int64_t>(std::min<std::uint64_t>(offset, INT64_MAX)));
  return impl_->entries(statement);
}

Result<StoredRun> HistoryStore::get(std::int64_t id) {
  if (!ok()) return {{}, failure()};
  sqlite3* db = impl_->db.get();
  // One read transaction, so that the run and its files agree.
  if (StoreFailure begun = impl_->exec("BEGIN"); !begun.ok()) return {{}, begun};
  Result<StoredRun> result;
  {
    Statement row(db,
                  "SELECT kind, started, ended, host, passes_asked, passes_done, input, output, check_data, outcome, "
                  "failure, folder, estimate FROM runs WHERE id = ?1");
    if (row.prepared() != SQLITE_OK) {
      result.failure = failure_of(db, row.prepared());
    } else {
      row.bind(1, id);
      const int rc = row.step();
      if (rc == SQLITE_DONE) {
        result.failure = {Fault::not_found, "no run " + std::to_string(id)};
      } else if (rc != SQLITE_ROW) {
        result.failure = failure_of(db, rc);
      } else {
        StoredRun& run = result.value;
        run.id = id;
        run.kind = row.integer(0) == 1 ? Kind::batch : Kind::run;
        run.run.started_ms = row.integer(1);
        run.run.ended_ms = row.integer(2);
        run.run.host = row.text(3);
        run.run.passes_asked = static_cast<int>(row.integer(4));
        run.run.passes_done = static_cast<int>(row.integer(5));
        run.run.input = Utf8Text(row.text(6));
        run.run.output = Utf8Text(row.text(7));
        run.run.check = Utf8Text(row.text(8));
        run.run.outcome = static_cast<Outcome>(std::clamp<std::int64_t>(row.integer(9), 0, 2));
        run.run.failure = Utf8Text(row.text(10));
        run.folder = Utf8Text(row.text(11));
        run.run.estimate = static_cast<int>(std::clamp<std::int64_t>(row.integer(12), -1, 100));
      }
    }
  }
  if (result.ok() && result.value.kind == Kind::batch) {
    Statement files(db, "SELECT path, outcome, failure FROM batch_files WHERE run_id = ?1 ORDER BY position");
    if (files.prepared() != SQLITE_OK) {
      result.failure = failure_of(db, files.prepared());
    } else {
      files.bind(1, id);
      for (;;) {
        const int rc = files.step();
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) {
          result.failure = failure_of(db, rc);
          break;
        }
        result.value.files.push_back({Utf8Text(files.text(0)),
                                      static_cast<Outcome>(std::clamp<std::int64_t>(files.integer(1), 0, 2)),
                                      Utf8Text(files.text(2))});
      }
    }
  }
  // The read transaction is ended whether or not a step failed. Because nothing was written,
  // COMMIT only releases the snapshot.
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  // On failure, any files already read are discarded, so a caller never gets a partly filled run.
  if (!result.ok()) result.value = {};
  return result;
}

Result<std::vector<Entry>> HistoryStore::search(std::string_view text, std::size_t limit) {
  if (!ok()) return {{}, failure()};
  text = trim(text);
  // Returns an ok, empty list, so blank text finds nothing instead of finding everything.
  if (text.empty()) return {};
  const std::string columns(kEntryColumns);
  // Counted in characters, not bytes: "éé" is 4 bytes but only 2 characters, so it goes to the
  // instr() scan.
  const bool indexed = characters(text) >= 3;
  // The trigram index needs three characters; shorter text is looked for in the rows
  // themselves (LIKE on the index finds nothing for it).
  const std::string sql =
      indexed ? "SELECT " + columns + " FROM runs WHERE id IN (SELECT rowid FROM runs_text WHERE runs_text MATCH ?1) "
                                      "ORDER BY id DESC LIMIT ?2"
              : "SELECT " + columns + " FROM runs WHERE instr(lower(input), lower(?1)) > 0 OR "
                                      "instr(lower(output), lower(?1)) > 0 ORDER BY id DESC LIMIT ?2";
  Statement statement(impl_->db.get(), sql);
  if (statement.prepared() != SQLITE_OK) return {{}, failure_of(impl_->db.get(), statement.prepared())};
  // Wrapping the text as one quoted FTS5 string makes words like AND or NEAR, and characters like
  // *, match literally. For example, say "hi" becomes "say ""hi""" with the inner quotes doubled.
  if (indexed) {
    // One FTS5 string: the text between double quotes, each quote doubled.
    std::string phrase = "\"";
    for (const char c : text) {
      phrase += c;
      if (c == '"') phrase += '"';
    }
    phrase += '"';
    statement.bind(1, phrase);
  } else {
    // In the scan, lower() folds only ASCII letters, which matches the trigram tokenizer's default
    // case folding for ASCII.
    statement.bind(1, text);
  }
  statement.bind(2, static_cast<std::int64_t>(std::min<std::uint64_t>(limit, INT64_MAX)));
  return impl_->entries(statement);
}

StoreFailure HistoryStore::remove(std::int64_t id) {
  if (!ok()) return failure();
  return impl_->write([&]() -> StoreFailure {
    Statement statement(impl_->db.get(), "DELETE FROM runs WHERE id = ?1");
    if (statement.prepared() != SQLITE_OK) return failure_of(impl_->db.get(), statement.prepared());
    statement.bind(1, id);
    if (const int rc = statement.step(); rc != SQLITE_DONE) return failure_of(impl_->db.get(), rc);
    // A DELETE that matched no row still returns DONE. The change count is what tells that the id
    // did not exist.
    if (sqlite3_changes(impl_->db.get()) == 0) return {Fault::not_found, "no run " + std::to_string(id)};
    return impl_->exec("PRAGMA incremental_vacuum");
  });
}

StoreFailure HistoryStore::clear() {
  if (!ok()) return failure();
  // Deleting all runs also empties batch_files through the cascade and the FTS index through the
  // delete trigger, all within one transaction.
  return impl_->write([&]() -> StoreFailure {
    if (StoreFailure removed = impl_->exec("DELETE FROM runs");
        !removed.ok()) {
      return removed;
    }
    return impl_->exec("PRAGMA incremental_vacuum");
  });
}

Result<std::size_t> HistoryStore::count() {
  if (!ok()) return {0, failure()};
  const Result<std::int64_t> n = impl_->scalar("SELECT count(*) FROM runs");
  // On failure the value is the 0 that scalar() returned, and it is passed along with the failure.
  return {static_cast<std::size_t>(n.value), n.failure};
}

Result<std::int64_t> HistoryStore::used_bytes() {
  if (!ok()) return {0, failure()};
  return impl_->used_bytes();
}

Result<std::string> HistoryStore::integrity_check() {
  if (!ok()) return {{}, failure()};
  Statement statement(impl_->db.get(), "PRAGMA integrity_check");
  if (statement.prepared() != SQLITE_OK) return {{}, failure_of(impl_->db.get(), statement.prepared())};
  Result<std::string> result;
  for (;;) {
    const int rc = statement.step();
    if (rc == SQLITE_DONE) return result;
    if (rc != SQLITE_ROW) return {{}, failure_of(impl_->db.get(), rc)};
    // integrity_check returns one row per problem found. The rows are joined with newlines, and a
    // sound file gives the single row "ok".
    result.value += (result.value.empty() ? "" : "\n") + statement.text(0);
  }
}

}  // namespace kestrin::history
