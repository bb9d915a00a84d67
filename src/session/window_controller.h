// The main window's controller, for both windows: what every click and key does, and what runs
// behind them. It owns the single run (RunSession and its worker thread), the batch
// (BatchSession and the BatchRunner), and reads and writes AppState; it talks to its window
// only through WindowView. Every member is called on the window's thread; results of the worker
// threads reach it through WindowView::post.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>

#include "rewrite/article.h"
#include "rewrite/batch.h"
#include "rewrite/config.h"
#include "session/app_state.h"
#include "session/batch_session.h"
#include "session/run_session.h"
#include "session/settings_store.h"
#include "history/history_store.h"
#include "session/window_view.h"
#include "text/types.h"

namespace kestrin::session {

// The fixed texts of the controller's dialogs and messages.
inline constexpr std::string_view kMessageTitle = "信息：";
inline constexpr std::string_view kImportTitle = "请输入欲打开的文件：";
inline constexpr std::string_view kFolderInstruction = "请选择路径";
inline constexpr std::string_view kNoSaveFolder = "保存目录不能为空";
inline constexpr std::string_view kBatchNotStarted = "批量处理无法开始：";
inline constexpr std::string_view kFolderNotOpened = "无法打开保存目录：";
inline constexpr std::string_view kSiteNotOpened = "无法在浏览器中打开 ";
inline constexpr std::string_view kFolderNotWritable = "保存目录无法写入：";
inline constexpr std::string_view kOverwriteQuestion = "保存目录中有原文件，处理结果将覆盖原文件。继续吗？";
inline constexpr std::string_view kCloseDuringBatchQuestion = "批量处理尚未完成，确定要停止并退出吗？";
inline constexpr std::string_view kHistoryNotSaved = "历史记录无法保存：";
inline constexpr std::string_view kHistoryNotRead = "历史记录无法读取：";
inline constexpr std::string_view kClearHistoryQuestion = "确定要清空全部历史记录吗？";
inline constexpr std::string_view kBadProxyAddress = "代理地址有误：";
inline constexpr std::string_view kBadHistoryCap = "历史记录的条数应为1到100000之间的数字";
inline constexpr std::string_view kProxyReached = "代理测试成功：已连接到 ";
inline constexpr std::string_view kProxyNotReached = "代理测试失败：";
inline constexpr std::string_view kNoRunSelected = "请先在列表中选择一条记录";
inline constexpr std::string_view kBatchNotRestored = "批量处理的记录只列出文件，没有可恢复的文章";
inline constexpr std::string_view kBatchNotCompared = "批量处理的记录只列出文件，没有可对比的文章";
inline constexpr std::string_view kRunWithoutOutput = "这条记录没有处理后的文章，无法对比";
inline constexpr std::string_view kOutputBoxEmpty = "处理后的原创文章为空，没有可对比的改动";
inline constexpr std::string_view kBatchStillRunning = "上一批文件尚未处理完毕，请等待完成或停止后再开始新的批量处理。";

// 编辑框4 after an import: "已选择N个文件".
[[nodiscard]] std::string files_chosen_line(std::size_t count);
// The question before a run or a batch would lose `count` characters to GBK:
// "有N个字符无法用GBK表示，将以“?”代替。继续吗？".
[[nodiscard]] std::string gbk_loss_question(std::size_t count);
// The characters that the results of a batch of `files` would lose to GBK: those GBK lacks
// in each file that is UTF-8 (and not plain ASCII); a GBK file loses nothing. Files that
// cannot be read, or are over `max_bytes`, count nothing here (their jobs say why).
[[nodiscard]] std::size_t batch_gbk_losses(const std::vector<std::filesystem::path>& files, std::size_t max_bytes);

// The remembered keys of the 设置 page.
inline constexpr std::string_view kProxyModeKey = "proxy_mode";        // "system", "none", "manual"
inline constexpr std::string_view kProxyAddressKey = "proxy_address";
inline constexpr std::string_view kKeepHistoryKey = "keep_history";    // "1" or "0"
inline constexpr std::string_view kHistoryCapKey = "history_cap";      // runs kept at most
inline constexpr std::string_view kKeywordsKey = "keywords";            // one a line (LF)
// The longest keyword list the page takes (UTF-8 bytes): far more than any page ranks for,
// and small enough for every settings store.
inline constexpr std::size_t kMaxKeywordsText = 64 * 1024;
inline constexpr std::string_view kKeywordsTooLong = "保护关键词过多，最多可填写64KB";
inline constexpr std::size_t kMaxHistoryCap = 100'000;

// The 设置 page as remembered in `store`: what is missing or does not read as its kind gives
// the default (the system's proxy, history kept, kDefaultMaxRuns runs).
[[nodiscard]] SettingsForm read_settings_form(const SettingsStore& store);

// Milliseconds since 1970 (UTC): the times the history keeps.
[[nodiscard]] std::int64_t wall_clock_ms();

// A run as the 历史记录 list shows it; `time` in the local time of the machine.
[[nodiscard]] HistoryListRow history_row(const history::Entry& entry);

// The window's batch: as many jobs at once as the runner allows, and the CLI's retry policy
// (two retries, the pause doubling from half a second).
[[nodiscard]] BatchRunnerOptions window_batch_options();


// How long shut_down waits for the batch's workers before it gives up on them.
inline constexpr std::chrono::milliseconds kShutdownWait{1500};

class WindowController {
 public:
  // Runs an article through the rewriting service. Called on a worker thread; once `stop` is
  // requested it should end within a second.
  using Rewriter = std::function<RewriteResult(const Text& article, int passes, std::stop_token stop)>;

  // A controller for `view` over `state`, working under `config`: an empty `rewriter` runs
  // rewrite_article under it; batch jobs run under it with `batch_options`. The choices are
  // remembered in `settings` (kept by the caller, outliving the controller), or in a store
  // of the controller's own when it is null.
  // Runs and batches are recorded in the history store at `history_path` (none when empty).
  WindowController(WindowView& view, AppState& state, Config config, Rewriter rewriter = {},
                   BatchRunnerOptions batch_options = window_batch_options(), SettingsStore* settings = nullptr,
                   std::string history_path = {});
  // shut_down() with its default wait.
  ~WindowController();
  WindowController(const WindowController&) = delete;
  WindowController& operator=(const WindowController&) = delete;

  // The window has made its controls: 编辑框5 gets the remembered pass count, when there is one,
  // and the 设置 page its remembered choices, which the configuration takes.
  void window_built();

  // 设置: a control changed. A manual proxy address is checked where it is entered (a
  // malformed one is said, with its problem, and not taken); a history cap must be 1 to
  // kMaxHistoryCap; the keyword list (one a line, blanks around each trimmed, repeats and
  // empty lines skipped) may hold at most kMaxKeywordsText bytes. What is taken is remembered
  // and holds from the next exchange on.
  void settings_changed();
  // 测试: one request for the product site through the proxy chosen on the page, on a thread
  // of its own; its result is said in a message, with the reason when it failed.
  void test_proxy();
  // 清空历史 and 清空: asks first, then removes every run.
  void clear_history();
  // 历史记录: the list afresh (the page shown, 搜索 pressed): the runs whose input or output
  // holds the search box's text, or all of them when it is empty; newest first.
  void refresh_history();
  // 恢复: the selected run's input, pass count, output and check data back into 原创生成.
  void restore_history_run();
  // 对比: the selected run's input and output in the comparison view. Says why instead when no
  // run is selected, the run is a batch, or it has no output.
  void compare_history_run();
  // 删除: removes the selected run.
  void delete_history_run();
  // 查看改动 (编辑框3's context menu): 编辑框2 and 编辑框3 as they stand in the comparison view;
  // says so instead when 编辑框3 is empty.
  void show_output_changes();

  // 按钮1: starts a run when none goes on (empties 编辑框3 and 编辑框4, reads 编辑框2 and
  // 编辑框5, runs the rewriter on a worker thread, 按钮1 reads "停止"; the service's rewriter
  // shows each pass in 编辑框4 as it starts: "正在进行第N次处理（共M次）…"); during a run asks it
  // to stop. When 编辑框2 holds characters GBK lacks it asks first (gbk_loss_question), and 否
  // starts nothing. A run remembers its pass count.
  void press_main_button();
  // Esc: asks a run going on to stop; nothing otherwise.
  void press_escape();
  // A close of the window: true when it may close now. During a batch it first asks whether to
  // stop it; 否 keeps the window (false). A close remembers 编辑框5's pass count. During a run false: the run is asked to stop and
  // the window is closed (WindowView::close_window) once it has ended.
  [[nodiscard]] bool request_close();

  // 按钮2: replaces the import list with the files picked (an empty list after Cancel); the
  // dialog starts in the folder of the last import, or else in the user's documents folder.
  // 编辑框4 then says how many files were chosen; their folder is remembered.
  void import_batch_files();
  // 按钮4: replaces the save folder with the one picked (empty after Cancel); the chooser
  // starts in the last folder chosen, which is remembered.
  void choose_save_directory();
  // 按钮3: with no save folder, says "保存目录不能为空" and does nothing else. When the save
  // folder holds one of the files, asks first whether to overwrite them; 否 does nothing. A
  // folder that takes no file is said so, with the system's reason, before any upload.
  // Otherwise hands copies of the import list and the folder to the runner (made on first
  // use), one job per file, replaces the rows with one per file and shows the 批量处理进度
  // window. An empty list does nothing. While the last batch has jobs, says so
  // (kBatchStillRunning) and shows its window. When the results would lose characters to GBK,
  // asks first. A failed try that the batch options retry leaves its row reading 重试中 until
  // the next try starts.
  void start_batch();
  // 按钮5: opens the product web site; says why when it cannot.
  void open_product_site();
  // 停止 of the 批量处理进度 window: every job queued or running ends as stopped.
  void stop_batch();
  // 重试失败: every failed row is queued again.
  void retry_failed_jobs();
  // 打开保存目录: opens the folder of the last rows queued; says why when it cannot.
  void open_save_folder();

  [[nodiscard]] bool rewrite_running() const noexcept { return run_.busy(); }
  // True once a batch was handed to the runner.
  [[nodiscard]] bool batch_started() const noexcept { return batch_started_; }
  // Jobs queued, running or waiting for a retry; 0 without a runner.
  [[nodiscard]] std::size_t batch_jobs() const;
  [[nodiscard]] const BatchSession& batch() const noexcept { return batch_; }
  [[nodiscard]] const AppState& app_state() const noexcept { return state_; }
  [[nodiscard]] AppState& app_state() noexcept { return state_; }
  [[nodiscard]] const Config& config() const noexcept { return config_; }

  // The end of the window: a run going on is stopped and joined, the batch's jobs are stopped
  // and their workers joined, waiting at most `wait` for them. True when every thread the
  // controller started has ended, so that the program may return from main; false when a
  // worker is still stuck (in a system call), and the program must end through
  // end_process_now. No view call is made afterwards, and no click starts anything any more.
  // A second call gives the first's result.
  [[nodiscard]] bool shut_down(std::chrono::milliseconds wait = kShutdownWait);

 private:
  void take_run_action(RunSession::Action action);
  [[nodiscard]] bool accepts_gbk_loss(std::size_t lost);
  void remember(std::string_view key, std::string_view value);
  void remember_passes();
  void start_run();
  void finish_rewrite(const RewriteResult& result);
  void show_main_button();
  void job_started(const std::filesystem::path& file);
  void job_ended(const std::filesystem::path& file, const BatchOutcome& outcome);
  void job_retrying(const std::filesystem::path& file);
  [[nodiscard]] bool ensure_runner();
  [[nodiscard]] history::HistoryStore* history_store(bool for_saving);
  void history_failed(std::string_view what, const history::StoreFailure& failure);
  void record_run(const RewriteResult& result);
  void record_batch();
  void apply_settings(const SettingsForm& form);
  // The run selected on the 历史记录 page, read whole; nullopt (and said why) when none is
  // selected or it cannot be read.
  [[nodiscard]] std::optional<history::StoredRun> selected_stored_run();

  WindowView& view_;
  AppState& state_;
  Config config_;
  Rewriter rewriter_;
  BatchRunnerOptions batch_options_;
  std::unique_ptr<SettingsStore> own_settings_;
  SettingsStore* settings_;
  RememberedChoices remembered_;

  RunSession run_;
  std::stop_source run_stop_;
  std::thread worker_;
  Config run_config_;  // the configuration of the run going on, read by its worker
  // What the history keeps of the run going on: its start, its article (UTF-8) and passes.
  std::int64_t run_started_ms_ = 0;
  std::string run_article_;
  int run_passes_ = 0;

  std::string history_path_;
  std::optional<history::HistoryStore> history_;
  bool history_failure_said_ = false;
  SettingsForm settings_form_;         // the 设置 page as taken
  std::string refused_proxy_address_;  // the manual address last refused, while it stands
  std::thread proxy_probe_;
  std::int64_t batch_started_ms_ = 0;
  bool config_changed_ = false;  // since the runner was made

  BatchSession batch_;
  std::unique_ptr<BatchRunner> batch_runner_;
  bool batch_started_ = false;

  std::optional<bool> shut_down_;
  // Shared with the posted calls: false once the controller has shut down, so that a call
  // posted before then and run afterwards does nothing.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The one way out of a program whose worker is stuck: removes the temporaries its jobs are
// writing (files::remove_temporaries_for_exit), flushes the standard streams and ends
// the process at once with `status`, running no destructor (the stuck thread may be using
// libraries' globals that a normal exit would destroy under it).
[[noreturn]] void end_process_now(int status);

}  // namespace kestrin::session
