// The batch rows, their states and the counts.
#include "session/batch_session.h"

#include "session/window_view.h"
#include "session/wording.h"
#include "text/shown_text.h"

namespace kestrin::session {
namespace {

// The file's name as its row shows it, with its control characters escaped.
std::string shown_name(const std::filesystem::path& file) {
  // The name is copied byte for byte out of the u8string into a std::string, so escape_controls
  // receives UTF-8.
  const std::u8string name = file.filename().u8string();
  return escape_controls(std::string(name.begin(), name.end()));
}

}  // namespace

std::string_view row_state_label(RowState state) {
  switch (state) {
    case RowState::waiting: return "等待";
    case RowState::processing: return "处理中";
    case RowState::retrying: return "重试中";
    case RowState::done: return "完成";
    case RowState::failed: return "失败";
  }
  // Reached only for a value outside the five enumerators.
  return "";
}

// The counts are reset along with the rows, so ended() and queued() describe only the new batch.
void BatchSession::replace(const std::vector<std::filesystem::path>& files, const std::filesystem::path& folder) {
  rows_.clear();
  done_ = 0;
  failed_ = 0;
  queue(files, folder);
}

void BatchSession::queue(const std::vector<std::filesystem::path>& files, const std::filesystem::path& folder) {
  rows_.reserve(rows_.size() + files.size());
  // Every new row starts waiting with an empty reason, and a file queued twice gets two rows.
  for (const auto& file : files) rows_.push_back({file, folder, shown_name(file), RowState::waiting, {}});
}

// Scans in row order and returns the first match. Retrying counts as waiting, and processing rows
// match only when waiting_only is false.
std::optional<std::size_t> BatchSession::open_row(const std::filesystem::path& file, bool waiting_only) const {
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const RowState state = rows_[i].state;
    const bool waits = state == RowState::waiting || state == RowState::retrying;
    const bool open = waits || (!waiting_only && state == RowState::processing);
    if (open && rows_[i].file == file) return i;
  }
  return std::nullopt;
}

// If a file is queued twice and its first row is already processing, a second start marks the
// second row.
std::optional<std::size_t> BatchSession::job_started(const std::filesystem::path& file) {
  const auto row = open_row(file, true);
  if (row) rows_[*row].state = RowState::processing;
  return row;
}

// The earliest processing row of the file is chosen, matching job_ended's preference.
std::optional<std::size_t> BatchSession::job_retrying(const std::filesystem::path& file) {
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (rows_[i].state == RowState::processing && rows_[i].file == file) {
      rows_[i].state = RowState::retrying;
      return i;
    }
  }
  return std::nullopt;
}

std::optional<std::size_t> BatchSession::job_ended(const std::filesystem::path& file, const BatchOutcome& outcome) {
  // A processing row of the file ended first; a waiting one only when none is processing
  // (a queued job dropped by a stop never started).
  std::optional<std::size_t> row;
  for (std::size_t i = 0; i < rows_.size() && !row; ++i) {
    if (rows_[i].state == RowState::processing && rows_[i].file == file) row = i;
  }
  if (!row) row = open_row(file, true);
  if (!row) return std::nullopt;
  BatchRow& ended = rows_[*row];
  // Done and failed rows are never matched again, so each row adds to done_ or failed_ at most
  // once.
  if (outcome.written()) {
    ended.state = RowState::done;
    ended.reason.clear();
    ++done_;
  } else {
    ended.state = RowState::failed;
    ended.reason = failure_reason(outcome);
    ++failed_;
  }
  return row;
}

std::vector<BatchJobs> BatchSession::retry_failed() {
  std::vector<BatchJobs> jobs;
  for (BatchRow& row : rows_) {
    if (row.state != RowState::failed) continue;
    row.state = RowState::waiting;
    row.reason.clear();
    // Each failed row leaves failed_ here, so ended() drops and active() turns true again.
    --failed_;
    // A new group starts whenever the folder differs from the previous failed row's. For example,
    // folders A, A, B, A give the groups A(2), B(1), A(1).
    if (jobs.empty() || jobs.back().folder != row.folder) jobs.push_back({row.folder, {}});
    jobs.back().files.push_back(row.file);
  }
  return jobs;
}

std::filesystem::path BatchSession::save_folder() const {
  return rows_.empty() ? std::filesystem::path() : rows_.back().folder;
}

BatchProgress::Row BatchProgress::row(std::size_t index) const {
  // The index is not checked, so it must be below rows().size().
  const BatchRow& shown = batch_->rows()[index];
  return {shown.name, row_state_label(shown.state), shown.reason};
}

std::string BatchSession::summary_line() const {
  return "完成 " + std::to_string(done_) + " 个，失败 " + std::to_string(failed_) + " 个";
}

}  // namespace kestrin::session
