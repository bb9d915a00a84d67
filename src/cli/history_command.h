// The history in the CLI: `history list|show ID|search TEXT|clear` on the same store as the
// window, and the recording of the CLI's own runs (with --history).
#pragma once

#include <string>

#include "cli/arguments.h"
#include "cli/cli.h"
#include "history/history_store.h"
#include "rewrite/config.h"

namespace kestrin::cli {

// The store's path from XDG_DATA_HOME and HOME (APPDATA on Windows) of `environment`; empty
// when none is set.
[[nodiscard]] std::string history_path_of(const EnvironmentLookup& environment);

// Runs a history action on the store at `path`: list and search print one line per run,
// newest first ("ID  DATE TIME  DONE/ASKED  OUTCOME  PREVIEW"); show prints every field of one
// run; clear removes them all. 0 on success, 1 when the store fails or the run is unknown.
[[nodiscard]] int run_history(const HistoryOptions& options, const std::string& path, const CliStreams& io);

// Records a run or a batch of this invocation; a store that cannot take it gives one warning
// line on io.err ("warning: the history was not saved: ...") and nothing else.
void record_run(const std::string& path, const history::RunRecord& run, const CliStreams& io, Command command);
void record_batch(const std::string& path, const history::BatchRecord& batch, const CliStreams& io);

// Milliseconds since 1970, now.
[[nodiscard]] std::int64_t now_ms();

}  // namespace kestrin::cli
