// The batch as the window sees it: one row per queued file with its state and, for a
// failure, its reason; the progress counts; the summary line; and which files 重试失败 queues
// again. Single-threaded: the front-end feeds it the runner's callbacks on its GUI thread.
//
// The runner names a job by its file, so a report goes to the earliest row of that file that
// has not ended: when the same file is queued twice, each report ends one row.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rewrite/batch.h"

namespace kestrin::session {

enum class RowState { waiting, processing, retrying, done, failed };

// "等待", "处理中", "重试中", "完成", "失败".
[[nodiscard]] std::string_view row_state_label(RowState state);

struct BatchRow {
  std::filesystem::path file;
  std::filesystem::path folder;  // the save folder the row was queued with
  std::string name;    // the file's name, UTF-8, its control characters escaped
  RowState state = RowState::waiting;
  std::string reason;  // for a failed row: the wording of its failure, UTF-8
};

// Files for the runner, all into one folder.
struct BatchJobs {
  std::filesystem::path folder;
  std::vector<std::filesystem::path> files;
  friend bool operator==(const BatchJobs&, const BatchJobs&) = default;
};

class BatchSession {
 public:
  // A new batch: the rows and counts of the last one go, and one waiting row per file,
  // saved into `folder`, takes their place.
  void replace(const std::vector<std::filesystem::path>& files, const std::filesystem::path& folder);
  // Adds one waiting row per file, saved into `folder`, after the rows already there.
  void queue(const std::vector<std::filesystem::path>& files, const std::filesystem::path& folder);
  // A job has started (or a retry of it): its row becomes 处理中. The row's index; nullopt
  // when no row of that file waits.
  std::optional<std::size_t> job_started(const std::filesystem::path& file);
  // A try of a job has failed and it waits for the next: its row becomes 重试中. The row's
  // index; nullopt when no row of that file is being processed.
  std::optional<std::size_t> job_retrying(const std::filesystem::path& file);
  // A job has ended: its row becomes 完成 or 失败 with the reason. The row's index; nullopt
  // when no row of that file is open.
  std::optional<std::size_t> job_ended(const std::filesystem::path& file, const BatchOutcome& outcome);

  // 重试失败: every failed row waits again. Their files for the runner, in row order, each
  // with the folder its row was queued with (one group per run of rows with the same folder);
  // empty when no row failed.
  [[nodiscard]] std::vector<BatchJobs> retry_failed();

  [[nodiscard]] const std::vector<BatchRow>& rows() const noexcept { return rows_; }
  // Rows in all, and rows that have ended (done or failed): the progress bar's range and value.
  [[nodiscard]] std::size_t queued() const noexcept { return rows_.size(); }
  [[nodiscard]] std::size_t ended() const noexcept { return done_ + failed_; }
  [[nodiscard]] std::size_t done() const noexcept { return done_; }
  [[nodiscard]] std::size_t failed() const noexcept { return failed_; }
  // True while some row waits or is being processed.
  [[nodiscard]] bool active() const noexcept { return ended() < queued(); }
  // "完成 N 个，失败 M 个".
  [[nodiscard]] std::string summary_line() const;
  // The folder 打开保存目录 opens: that of the last row queued; empty when there is none.
  [[nodiscard]] std::filesystem::path save_folder() const;

 private:
  std::optional<std::size_t> open_row(const std::filesystem::path& file, bool waiting_only) const;

  std::vector<BatchRow> rows_;
  std::size_t done_ = 0;
  std::size_t failed_ = 0;
};

}  // namespace kestrin::session
