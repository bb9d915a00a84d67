/*
 * Reports a batch's progress on the error stream. BatchReporter counts files as skipped, retrying
 * and finished are called, and each of its public calls takes the one mutex. On a terminal, each
 * event redraws a single progress line in place, and retry messages are printed above that line;
 * elsewhere, each event is one numbered line. summary ends the run with the totals and each
 * failure's reason. format_progress_line and format_duration turn the counts and the elapsed time
 * into a rate and a time left.
 */
#include "cli/progress.h"

#include <cmath>
#include <cstdint>

#include "cli/arguments.h"

namespace kestrin::cli {
namespace {

// The carriage return goes back to column zero, then ESC [ K erases to the end of the line.
constexpr const char* kClearLine = "\r\x1b[K";

// Pads minutes and seconds to two digits, for example 5 gives "05".
std::string two_digits(std::int64_t n) { return (n < 10 ? "0" : "") + std::to_string(n); }

}  // namespace

// Empty for success; otherwise the outcome's description with its control characters escaped.
std::string outcome_reason(const Outcome& outcome) {
  if (outcome.ok()) return {};
  return escape_controls(outcome.describe());
}

// Rounds to whole seconds (negative values count as 0) and shows at most two units. For example,
// 59.6 rounds to 60 and gives "1 min 00 s", and 3725 gives "1 h 02 min", dropping the seconds.
std::string format_duration(double seconds) {
  const auto s = static_cast<std::int64_t>(std::llround(std::max(seconds, 0.0)));
  if (s < 60) return std::to_string(s) + " s";
  if (s < 3600) return std::to_string(s / 60) + " min " + two_digits(s % 60) + " s";
  return std::to_string(s / 3600) + " h " + two_digits(s % 3600 / 60) + " min";
}

std::string format_progress_line(const BatchCounts& counts, double elapsed_seconds) {
  std::string line = "done " + std::to_string(counts.written) + ", failed " +
                     std::to_string(counts.failed) + ", remaining " +
                     std::to_string(counts.remaining()) + ", ";
  const std::size_t sent = counts.written + counts.failed;
  // Before any file has been sent there is no rate, so dashes take its place.
  if (sent == 0 || elapsed_seconds <= 0) return line + "-- files/s, -- left";
  // The rate counts written and failed files over the whole elapsed time, not skipped ones. For
  // example, 10 files sent in 4 s give 2.5 files/s, and 5 remaining files then give "2 s left".
  const double rate = static_cast<double>(sent) / elapsed_seconds;
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f files/s, ", rate);
  return line + buffer + format_duration(static_cast<double>(counts.remaining()) / rate) + " left";
}

// A null writer falls back to the plain byte writer. On a terminal, the line with zero counts is
// drawn at once, so it shows before the first file ends.
BatchReporter::BatchReporter(std::FILE* err, bool terminal, std::size_t total, MessageWriter writer, bool escapes)
    : err_(err),
      terminal_(terminal),
      writer_(writer != nullptr ? writer : write_message_bytes),
      escapes_(escapes),
      start_(std::chrono::steady_clock::now()) {
  counts_.total = total;
  if (terminal_) {
    std::lock_guard lock(mutex_);
    redraw_locked();
  }
}

void BatchReporter::skipped(std::string_view file) {
  std::lock_guard lock(mutex_);
  ++counts_.skipped;
  event_locked("skipped " + escape_controls(file) + ": output exists");
}

// A retry leaves the counts unchanged; the pause is shown in seconds with one decimal, so 1500 ms
// gives "1.5 s".
void BatchReporter::retrying(std::string_view file, const BatchOutcome& outcome,
                             int next_attempt, int attempts, int pause_ms) {
  std::lock_guard lock(mutex_);
  char pause[32];
  std::snprintf(pause, sizeof pause, "%.1f s", pause_ms / 1000.0);
  message_locked("retry " + escape_controls(file) + " (attempt " + std::to_string(next_attempt) +
                 " of " + std::to_string(attempts) + ") in " + pause + ": " +
                 outcome_reason(outcome));
}

void BatchReporter::finished(std::string_view file, const BatchOutcome& outcome, int attempts) {
  std::lock_guard lock(mutex_);
  if (outcome.written()) {
    ++counts_.written;
    event_locked("ok " + escape_controls(file));
    return;
  }
  ++counts_.failed;
  std::string reason = outcome_reason(outcome);
  // Failures are kept with their escaped names so that summary can list them again.
  failures_.push_back({escape_controls(file), reason});
  event_locked("failed " + failures_.back().file + ": " + reason +
               (attempts > 1 ? " (" + std::to_string(attempts) + " attempts)" : ""));
}

void BatchReporter::summary() {
  std::lock_guard lock(mutex_);
  std::string text;
  // On a terminal, the line is drawn once more with the final counts and ended with a newline, so
  // the summary starts on the next line.
  if (terminal_) {
    redraw_locked();
    text += "\n";
  }
  text += "summary: " + std::to_string(counts_.total) + " files, " +
          std::to_string(counts_.written) + " written, " + std::to_string(counts_.skipped) +
          " skipped, " + std::to_string(counts_.failed) + " failed\n";
  for (const FailedFile& f : failures_) text += "failed: " + f.file + ": " + f.reason + "\n";
  writer_(err_, text);
}

BatchCounts BatchReporter::counts() const {
  std::lock_guard lock(mutex_);
  return counts_;
}

// On a terminal, the message overwrites the progress line and ends with a newline, and the line is
// then drawn again below it. shown_width_ is reset because the new line holds nothing to cover.
void BatchReporter::message_locked(const std::string& line) {
  if (terminal_) {
    writer_(err_, over_line_locked(line) + "\n");
    shown_width_ = 0;
    redraw_locked();
  } else {
    writer_(err_, line + "\n");
  }
}

void BatchReporter::event_locked(const std::string& line) {
  if (terminal_) {
    redraw_locked();
    return;
  }
  // The number counts every ended file, skipped ones included, for example "[3/10] ok a.txt".
  const std::size_t ended = counts_.written + counts_.skipped + counts_.failed;
  writer_(err_, "[" + std::to_string(ended) + "/" + std::to_string(counts_.total) + "] " + line + "\n");
}

void BatchReporter::redraw_locked() {
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  const std::string line = format_progress_line(counts_, elapsed);
  writer_(err_, over_line_locked(line));
  // The width is remembered so that the next redraw without escapes knows how many spaces it needs
  // to cover the old text.
  shown_width_ = line.size();
}

std::string BatchReporter::over_line_locked(const std::string& line) {
  if (escapes_) return kClearLine + line;
  // The progress line is ASCII: one byte is one column.
  std::string text = "\r" + line;
  // A shorter line is padded to cover the old one: after a 40-character line, a 38-character line
  // gets 2 spaces.
  if (line.size() < shown_width_) text.append(shown_width_ - line.size(), ' ');
  return text;
}

}  // namespace kestrin::cli
