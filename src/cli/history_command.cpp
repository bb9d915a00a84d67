/*
 * Runs the history command and records the CLI's own runs on the history store. run_history opens
 * the store at a path, performs one action, and prints the result to io.out or one complaint to
 * io.err. record_run and record_batch open the store afresh for each record and only warn when
 * opening or recording fails. history_path_of builds the store's location from three environment
 * variables, and most stored text is passed through escape_controls before it is printed.
 */
#include "cli/history_command.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>

#include "text/shown_text.h"

namespace kestrin::cli {
namespace {

// Dividing by 1000 drops the milliseconds; std::localtime returns a shared static buffer. The
// result is "?" when the time cannot be converted or the formatted text does not fit in the
// 32-byte buffer.
std::string local_time(std::int64_t ms) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  const std::tm* local = std::localtime(&seconds);  // the CLI's one thread asks
  if (local == nullptr) return "?";
  char text[32];
  if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", local) == 0) return "?";
  return text;
}

// True only when every byte was written; a short write makes the caller exit with kExitFailure.
bool print(const CliStreams& io, const std::string& text) {
  return std::fwrite(text.data(), 1, text.size(), io.out) == text.size();
}

// Every error and notice goes to io.err with the program name and "history:" in front, and its
// control characters escaped.
void complain(const CliStreams& io, const std::string& line) {
  std::fprintf(io.err, "%s history: %s\n", kProgramName, escape_controls(line).c_str());
  std::fflush(io.err);
}

// One list line: the id and the start time, then for a batch the file count (taken from
// passes_done) and for a rewrite done/asked. For example, passes_done 2 and passes_asked 3 give
// "2/3", and a batch with passes_done 5 gives "batch 5 files".
std::string entry_line(const history::Entry& e) {
  std::string line = std::to_string(e.id) + "  " + local_time(e.started_ms) + "  ";
  line += e.kind == history::Kind::batch ? "batch " + std::to_string(e.passes_done) + " files"
                                         : std::to_string(e.passes_done) + "/" + std::to_string(e.passes_asked);
  line += "  " + std::string(history::outcome_name(e.outcome)) + "  ";
  std::string preview = e.preview.str();
  // Tabs and line breaks become spaces so that the preview stays on one line, and trailing spaces
  // are dropped before escaping.
  for (char& c : preview) {
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  }
  while (!preview.empty() && preview.back() == ' ') preview.pop_back();
  return line + escape_controls(preview) + "\n";
}

// All lines are built first and written in one call; on a store failure nothing reaches io.out.
int print_entries(const history::Result<std::vector<history::Entry>>& entries, const CliStreams& io) {
  if (!entries.ok()) {
    complain(io, "the history cannot be read: " + entries.failure.reason);
    return kExitFailure;
  }
  std::string out;
  for (const history::Entry& e : entries.value) out += entry_line(e);
  // Success needs both the full write and a good flush, so a write error on io.out also gives exit
  // 1.
  return print(io, out) && std::fflush(io.out) == 0 ? kExitSuccess : kExitFailure;
}

// The text printed by show: the fields common to both kinds, then the folder and each file's
// outcome for a batch, or the check data, input and output for a rewrite. A batch's passes line
// shows only passes_asked.
std::string shown_run(const history::StoredRun& stored) {
  const history::RunRecord& r = stored.run;
  std::string out = "id: " + std::to_string(stored.id) + "\n";
  out += "kind: " + std::string(stored.kind == history::Kind::batch ? "batch" : "rewrite") + "\n";
  out += "started: " + local_time(r.started_ms) + "\n";
  out += "ended: " + local_time(r.ended_ms) + "\n";
  out += "host: " + r.host + "\n";
  out += "passes: " + (stored.kind == history::Kind::batch ? std::to_string(r.passes_asked)
                                                           : std::to_string(r.passes_done) + " of " +
                                                                 std::to_string(r.passes_asked)) + "\n";
  out += "outcome: " + std::string(history::outcome_name(r.outcome)) + "\n";
  if (!r.failure.empty()) out += "failure: " + escape_controls(r.failure.str()) + "\n";
  if (stored.kind == history::Kind::batch) {
    out += "folder: " + escape_controls(stored.folder.str()) + "\n";
    out += "files:\n";
    for (const history::BatchFile& f : stored.files) {
      out += "  " + std::string(history::outcome_name(f.outcome)) + "  " + escape_controls(f.path.str());
      if (!f.failure.empty()) out += "  (" + escape_controls(f.failure.str()) + ")";
      out += "\n";
    }
    return out;
  }
  out += "check data: " + escape_controls(r.check.str()) + "\n";
  // Input and output are printed as stored, without escaping. Each gets a final newline when it
  // lacks one, so that the next heading starts on its own line.
  out += "input:\n" + r.input.str() + (r.input.str().ends_with('\n') ? "" : "\n");
  out += "output:\n" + r.output.str() + (r.output.str().ends_with('\n') ? "" : "\n");
  return out;
}

}  // namespace

// Without a lookup function all three fields stay empty, and the choice is left to
// default_history_path.
std::string history_path_of(const EnvironmentLookup& environment) {
  history::Location where;
  if (environment) {
    where.xdg_data_home = environment("XDG_DATA_HOME").value_or("");
    where.home = environment("HOME").value_or("");
    where.appdata = environment("APPDATA").value_or("");
  }
  return history::default_history_path(where);
}

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

int run_history(const HistoryOptions& options, const std::string& path, const CliStreams& io) {
  history::HistoryStore store = history::HistoryStore::open(path);
  if (!store.ok()) {
    complain(io, "the history cannot be opened: " + store.failure().reason);
    return kExitFailure;
  }
  switch (options.action) {
    case HistoryAction::kList:
      // list and search cap the result at ten times kDefaultMaxRuns entries.
      return print_entries(store.list(history::kDefaultMaxRuns * 10), io);
    case HistoryAction::kSearch:
      return print_entries(store.search(options.text, history::kDefaultMaxRuns * 10), io);
    case HistoryAction::kShow: {
      const history::Result<history::StoredRun> stored = store.get(options.id);
      // not_found is tested before ok(), so an unknown id gets its own message instead of the
      // general read failure.
      if (stored.failure.fault == history::Fault::not_found) {
        complain(io, "no run " + std::to_string(options.id) + " in the history");
        return kExitFailure;
      }
      if (!stored.ok()) {
        complain(io, "the history cannot be read: " + stored.failure.reason);
        return kExitFailure;
      }
      return print(io, shown_run(stored.value)) && std::fflush(io.out) == 0 ? kExitSuccess : kExitFailure;
    }
    case HistoryAction::kClear: {
      // The count is read before clear so that the message can say how many runs were removed.
      const std::size_t runs = store.count().value;
      if (const history::StoreFailure cleared = store.clear(); !cleared.ok()) {
        complain(io, "the history cannot be cleared: " + cleared.reason);
        return kExitFailure;
      }
      // The report goes to io.err, for example "removed 1 run" or "removed 3 runs", and io.out
      // stays empty.
      complain(io, "removed " + std::to_string(runs) + (runs == 1 ? " run" : " runs"));
      return kExitSuccess;
    }
  }
  // Reached only for an action value outside the four cases.
  return kExitUsage;
}

// The store is opened for each call. Failing to open or failing to record gives one warning naming
// batch or rewrite, and the caller's exit status does not depend on it.
void record_run(const std::string& path, const history::RunRecord& run, const CliStreams& io, Command command) {
  history::HistoryStore store = history::HistoryStore::open(path);
  const history::StoreFailure failure = store.ok() ? store.record_run(run).failure : store.failure();
  if (!failure.ok()) {
    std::fprintf(io.err, "%s %s: warning: the history was not saved: %s\n", kProgramName,
                 command == Command::kBatch ? "batch" : "rewrite", escape_controls(failure.reason).c_str());
    std::fflush(io.err);
  }
}

// Works like record_run for a batch record, and its warning always names batch.
void record_batch(const std::string& path, const history::BatchRecord& batch, const CliStreams& io) {
  history::HistoryStore store = history::HistoryStore::open(path);
  const history::StoreFailure failure = store.ok() ? store.record_batch(batch).failure : store.failure();
  if (!failure.ok()) {
    std::fprintf(io.err, "%s batch: warning: the history was not saved: %s\n", kProgramName,
                 escape_controls(failure.reason).c_str());
    std::fflush(io.err);
  }
}

}  // namespace kestrin::cli
