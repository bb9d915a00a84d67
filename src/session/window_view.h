// What the window controller asks of a window: the few things only a toolkit can do (a box's
// text, a caption, the batch window's rows, a dialog, a message, a call on the window's
// thread, opening a folder or a page). The Qt window and the Win32 window each implement it
// over their own controls; everything they decide is the controller's. Texts are UTF-8 unless
// they are a box's content, which is GBK (`Text`, CR LF between lines).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <cstdint>

#include "http/proxy.h"
#include "session/batch_session.h"
#include "session/comparison.h"
#include "session/layout.h"
#include "text/types.h"

namespace kestrin::session {

// The edit boxes the controller reads or writes.
enum class Box {
  article,  // 编辑框2
  output,   // 编辑框3
  check,    // 编辑框4
  passes,   // 编辑框5
};

// What a file or folder dialog gave: the choice (empty after Cancel), or why it gave nothing.
struct ChosenFiles {
  std::vector<std::filesystem::path> files;  // full paths, in the dialog's order
  std::string failure;                       // UTF-8; empty after OK or Cancel
};
struct ChosenFolder {
  std::filesystem::path folder;  // empty after Cancel
  std::string failure;           // UTF-8; empty after OK or Cancel
};

// What the 批量处理进度 window shows of a batch: its rows, the bar, the summary and which of its
// buttons work. Read only during the view call it is handed to.
class BatchProgress {
 public:
  explicit BatchProgress(const BatchSession& batch) noexcept : batch_(&batch) {}

  struct Row {
    std::string_view name;    // the file's name
    std::string_view state;   // "等待", "处理中", "重试中", "完成" or "失败"
    std::string_view reason;  // for a failed row, why; empty otherwise
  };
  [[nodiscard]] std::size_t row_count() const noexcept { return batch_->rows().size(); }
  // Row `index` (below row_count()).
  [[nodiscard]] Row row(std::size_t index) const;
  // The bar's range and value: the rows in all, and those that have ended.
  [[nodiscard]] std::size_t bar_maximum() const noexcept { return batch_->queued(); }
  [[nodiscard]] std::size_t bar_value() const noexcept { return batch_->ended(); }
  // "完成 N 个，失败 M 个".
  [[nodiscard]] std::string summary() const { return batch_->summary_line(); }
  // 停止 works while some row waits or is processed; 重试失败 while some row has failed.
  [[nodiscard]] bool can_stop() const noexcept { return batch_->active(); }
  [[nodiscard]] bool can_retry() const noexcept { return batch_->failed() > 0; }

 private:
  const BatchSession* batch_;
};

// What the 设置 page shows and the user sets there (texts UTF-8).
struct SettingsForm {
  ProxyMode proxy_mode = ProxyMode::system;
  std::string proxy_address;  // as typed; counts only with ProxyMode::manual
  bool keep_history = true;
  std::string history_cap;  // the runs kept at most, as typed
  std::string keywords;     // the protected keywords, one a line, as typed
  friend bool operator==(const SettingsForm&, const SettingsForm&) = default;
};

// One run of the 历史记录 list.
struct HistoryListRow {
  std::int64_t id = 0;
  std::string time;     // "2026-12-13 10:05"
  std::string preview;  // the first characters of the input (a batch: its folder)
  std::string passes;   // "3/3"; a batch: "批量 5/6"
  std::string outcome;  // "完成", "失败：…", "已停止"
  std::string estimate;  // the local originality estimate, "85%"; empty when the run has none
  friend bool operator==(const HistoryListRow&, const HistoryListRow&) = default;
};

class WindowView {
 public:
  virtual ~WindowView() = default;

  // The whole text of `box` as GBK with CR LF line breaks; characters GBK lacks read as "?".
  [[nodiscard]] virtual Text read_box(Box box) const = 0;
  // The whole text of `box` as UTF-8 with CR LF line breaks, every character as it stands.
  [[nodiscard]] virtual std::string read_box_utf8(Box box) const = 0;
  // Replaces the whole text of `box`.
  virtual void write_box(Box box, const Text& text) = 0;
  // 按钮1's caption.
  virtual void set_main_button_caption(std::string_view caption) = 0;
  // A run has started (true) or ended (false). While it goes on the window refuses every key
  // and click but 按钮1 and Esc (which it hands to the controller), and the 批量处理进度 window,
  // moving, minimising and closing go on.
  virtual void set_running(bool running) = 0;

  // Shows every row of `batch`, the bar, the summary and the buttons' states afresh, then shows
  // and raises the 批量处理进度 window. A window that was hidden opens where
  // batch_window_place (session/placement.h) puts it.
  virtual void show_batch(const BatchProgress& batch) = 0;
  // Shows row `row` of `batch` again, and the counts and the buttons' states.
  virtual void show_batch_row(const BatchProgress& batch, std::size_t row) = 0;
  // Scrolls the 批量处理进度 window's list so that row `row` is in view.
  virtual void reveal_batch_row(std::size_t row) = 0;

  // The multi-select open-file dialog titled `title`, starting in `start_folder`.
  [[nodiscard]] virtual ChosenFiles choose_files(std::string_view title, const std::filesystem::path& start_folder) = 0;
  // The folder chooser showing `instruction`, starting in `start_folder` (the platform's own
  // start when it is empty or gone).
  [[nodiscard]] virtual ChosenFolder choose_folder(std::string_view instruction,
                                                   const std::filesystem::path& start_folder) = 0;
  // `text` under `title` with one OK button; returns once it is closed.
  virtual void show_message(std::string_view title, std::string_view text) = 0;
  // `question` under `title` with the buttons 是 and 否: true for 是; false for 否 and when
  // the box was closed.
  [[nodiscard]] virtual bool ask(std::string_view title, std::string_view question) = 0;
  // The user's documents folder; empty when the platform does not say.
  [[nodiscard]] virtual std::filesystem::path documents_folder() const = 0;

  // Runs `call` on the window's thread, after the calls posted before it. Callable from any
  // thread. A call posted to a window that is going away may never run.
  virtual void post(std::function<void()> call) = 0;

  // Opens `folder` in the platform's file manager, or `url` in the user's browser. Empty when
  // it was handed over; otherwise why not (UTF-8).
  [[nodiscard]] virtual std::string open_folder(const std::filesystem::path& folder) = 0;
  [[nodiscard]] virtual std::string open_url(std::string_view url) = 0;

  // The 设置 page's controls.
  [[nodiscard]] virtual SettingsForm read_settings_form() const = 0;
  virtual void show_settings_form(const SettingsForm& form) = 0;
  // The 历史记录 page: its rows (replacing those shown) and its status line; the run of the
  // selected row (nullopt when none is); the search box's text (UTF-8).
  virtual void show_history(const std::vector<HistoryListRow>& rows, std::string_view status) = 0;
  [[nodiscard]] virtual std::optional<std::int64_t> selected_history_run() const = 0;
  [[nodiscard]] virtual std::string read_history_search() const = 0;
  // Shows `comparison` in the comparison view (kComparisonTitle): the input on the left, the
  // output on the right with its marks on kChangeMark, the estimate under them; both boxes
  // read-only and scrolled together. One view at a time: a second call replaces what it shows
  // and raises it.
  virtual void show_comparison(const Comparison& comparison) = 0;
  // Brings `page` of 选择夹1 to the front.
  virtual void show_page(layout::Page page) = 0;

  // Closes the window now (the close the controller let wait for a run).
  virtual void close_window() = 0;

  // Told once a run's result boxes are written and input is accepted again, and when a batch
  // row has changed; a window may pass them on to whoever watches it (its tests).
  virtual void run_finished() {}
  virtual void batch_row_shown() {}
};

}  // namespace kestrin::session
