// Progress and the closing summary of a batch run, written to stderr.
//
// On a terminal one line is redrawn in place: done, failed, remaining, files per second and
// the time left. Anywhere else (a pipe, a log file) one line is written per finished file.
// Either way the summary gives the counts and every failed file with its reason. File names
// and reasons are shown with their control characters escaped (text/shown_text.h), so that
// no name or reply can act on the terminal or pass for a line of the report.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.h"
#include "rewrite/batch.h"

namespace kestrin::cli {

struct BatchCounts {
  std::size_t total = 0;
  std::size_t written = 0;
  std::size_t skipped = 0;
  std::size_t failed = 0;
  [[nodiscard]] std::size_t remaining() const { return total - written - skipped - failed; }
};

// The reason a job failed, as the summary gives it: the failure's name and its detail on one
// line ("reply cut off", "write failed: Permission denied"); empty for a written file.
[[nodiscard]] std::string outcome_reason(const Outcome& outcome);

// A duration in whole seconds for people: "7 s", "4 min 05 s", "2 h 03 min".
[[nodiscard]] std::string format_duration(double seconds);

// The redrawn line. Files per second counts the files sent (written or failed, not skipped)
// over `elapsed_seconds`; before the first of them, rate and time left show as "--".
[[nodiscard]] std::string format_progress_line(const BatchCounts& counts, double elapsed_seconds);

// Thread-safe reporter; the workers call it as their files end.
class BatchReporter {
 public:
  // Reports to `err` through `writer`, redrawing one line in place when `terminal`, for
  // `total` files. Without `escapes` the line is redrawn over itself, padded with spaces to
  // the length of the line before, instead of cleared with ESC [ K.
  BatchReporter(std::FILE* err, bool terminal, std::size_t total, MessageWriter writer = write_message_bytes,
                bool escapes = true);

  // Counts `file` as skipped because its output exists already.
  void skipped(std::string_view file);
  // Says that `file` is sent again (attempt `next_attempt` of `attempts`) after `pause_ms`;
  // changes no count.
  void retrying(std::string_view file, const BatchOutcome& outcome, int next_attempt,
                int attempts, int pause_ms);
  // Counts `file` as written, or as failed with `outcome` after `attempts` uploads (kept for
  // the summary).
  void finished(std::string_view file, const BatchOutcome& outcome, int attempts);
  // Ends the progress line and writes the summary.
  void summary();

  // The counts so far.
  [[nodiscard]] BatchCounts counts() const;

 private:
  void message_locked(const std::string& line);  // a line of its own, then the redraw
  void event_locked(const std::string& line);    // a per-file line, or the redraw
  void redraw_locked();
  // `line` at the start of the terminal's line, over what the line showed before.
  [[nodiscard]] std::string over_line_locked(const std::string& line);

  struct FailedFile {
    std::string file;
    std::string reason;
  };

  std::FILE* err_;
  bool terminal_;
  MessageWriter writer_;
  bool escapes_;
  std::size_t shown_width_ = 0;  // the progress line's length on the terminal
  std::chrono::steady_clock::time_point start_;
  mutable std::mutex mutex_;
  BatchCounts counts_;
  std::vector<FailedFile> failures_;
};

}  // namespace kestrin::cli
