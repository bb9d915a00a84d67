// The main window of the tool: a fixed-size frame holding the tab control 选择夹1 with the
// pages 软件首页, 原创生成, 使用说明 and 友情链接, and the handlers of its buttons. Every
// control carries its own name as its object name (编辑框2, 按钮1, ...). The window works
// under the configuration the program's entry built: the product web host of its texts and
// panes, the services and limits of its runs and batch jobs.
#pragma once

#include <QWidget>
#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>

#include "rewrite/article.h"
#include "rewrite/batch.h"
#include "rewrite/config.h"
#include "session/batch_session.h"
#include "session/run_session.h"
#include "text/types.h"
#include "session/app_state.h"
#include "ui/batch_dialogs.h"

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace kestrin {

class BatchProgressWindow;
class InputGate;
class PictureBox;
class TabControl;

class MainWindow : public QWidget {
  Q_OBJECT

 public:
  // Runs an article through the rewriting service (rewrite_article under the window's
  // configuration unless a test says otherwise). Called on a worker thread; once `stop` is
  // requested it should end within a second.
  using Rewriter = std::function<RewriteResult(const Text& article, int passes, std::stop_token stop)>;

  // Client area of the window: exactly the tab control.
  static constexpr int kClientWidth = 864;
  static constexpr int kClientHeight = 616;
  // Outer size the window is centred by (frame included).
  static constexpr int kOuterWidth = 867;
  static constexpr int kOuterHeight = 643;

  // Creates every control with its place, texts, fonts and colours and centres the window on
  // the primary screen. The picture and the browser panes arrive right after the first paint,
  // which never waits for them. An empty `rewriter` runs rewrite_article under `config`.
  MainWindow(AppState& state, Config config, Rewriter rewriter = {}, QWidget* parent = nullptr);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // The process-wide state the entry owns.
  [[nodiscard]] AppState& app_state() noexcept { return state_; }
  [[nodiscard]] TabControl* tab_control() const noexcept { return tabs_; }
  // The configuration the window works under.
  [[nodiscard]] const Config& config() const noexcept { return config_; }
  // True from the click on 按钮1 until both result boxes are written.
  [[nodiscard]] bool rewrite_running() const noexcept { return run_.busy(); }
  // True once 按钮3 has handed a batch to the runner in this window, even after
  // release_batch_runner: from then on jobs may be running on detached threads.
  [[nodiscard]] bool batch_started() const noexcept { return batch_started_; }
  // Batch jobs queued or running; 0 when no batch was started or the runner is released.
  [[nodiscard]] std::size_t batch_jobs() const;
  // Destroys the batch runner: queued jobs are dropped and the jobs in flight are asked to
  // stop; nothing waits for them. A later 按钮3 makes a new runner.
  void release_batch_runner();

  // The dialogs the batch buttons ask (the real ones unless a test says otherwise); nullptr
  // puts the real ones back.
  void set_batch_dialogs(std::unique_ptr<BatchDialogs> dialogs);

  // Decodes the picture into 图片框1 and creates both browser panes, which start loading
  // their pages; runs by itself after the first paint, and later calls do nothing.
  void complete_creation();

 public slots:
  // 按钮1 when no run goes on: empties 编辑框3, reads the article (编辑框2) and the pass count
  // (编辑框5) and runs the rewriter on a worker thread. Meanwhile 按钮1 reads "停止" and stops
  // the run (as Esc does), the 批量处理进度 window works, and every other input is refused;
  // a close of the window stops the run and closes it once the run has ended. At the end
  // 编辑框4 and then 编辑框3 show what RunSession gives: on success the check data and the
  // output; on a failure or a stop the last good output, and the line naming the pass and
  // the reason above the last good check data. Does nothing while a run is going on.
  void start_rewrite();
  // Asks the run going on to stop (按钮1 or Esc during a run): its exchange ends within a
  // second and the run ends as stopped. Does nothing when no run goes on.
  void stop_rewrite();
  // 按钮2: replaces the import list with the files picked in the open-file dialog, which
  // starts in the program's folder; an empty list when it is cancelled.
  void import_batch_files();
  // 按钮4: replaces the save folder with the one picked in the folder chooser; an empty
  // folder when it is cancelled. Nothing tests whether the folder exists.
  void choose_save_directory();
  // 按钮3: with no save folder, shows "保存目录不能为空" and does nothing else. Otherwise hands
  // copies of the import list and of the folder to the window's batch runner (made under the
  // configuration on first use), one job per file, adds a row per file to the 批量处理进度
  // window, shows it, and returns at once; rows follow their jobs from then on. An empty list
  // does nothing. The state is left as it is.
  void start_batch();
  // 按钮5: opens the product web site in the user's browser; the window stays as it is.
  void open_product_site();

 signals:
  // Both result boxes of a run are written and input is accepted again.
  void rewrite_finished();
  // A row of the 批量处理进度 window has changed (a job started or ended).
  void batch_row_changed();
  // Both browser panes exist and have started loading.
  void browser_panes_created();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void build_home_page(QWidget* page);
  void build_rewrite_page(QWidget* page);
  void build_usage_page(QWidget* page);
  void build_links_page(QWidget* page);
  void center_on_screen();
  void create_browser_panes();
  void press_main_button();
  void take_run_action(session::RunSession::Action action);
  void finish_rewrite(const RewriteResult& result);
  void show_main_button();
  BatchProgressWindow* batch_window();
  void batch_job_started(const std::filesystem::path& file);
  void batch_job_ended(const std::filesystem::path& file, const BatchOutcome& outcome);
  void stop_batch();
  void retry_failed_jobs();
  void open_save_folder();

  AppState& state_;
  Config config_;
  QString site_host_;
  Rewriter rewriter_;
  TabControl* tabs_ = nullptr;
  QWidget* home_page_ = nullptr;
  QWidget* links_page_ = nullptr;
  QPlainTextEdit* article_box_ = nullptr;  // 编辑框2
  QPlainTextEdit* output_box_ = nullptr;   // 编辑框3
  QPlainTextEdit* check_box_ = nullptr;    // 编辑框4
  QLineEdit* passes_box_ = nullptr;        // 编辑框5
  QPushButton* rewrite_button_ = nullptr;  // 按钮1
  PictureBox* picture_box_ = nullptr;      // 图片框1
  QWidget* home_pane_ = nullptr;           // 超文本浏览框1
  QWidget* links_pane_ = nullptr;          // 超文本浏览框2
  bool completion_scheduled_ = false;
  bool creation_completed_ = false;
  session::RunSession run_;
  std::unique_ptr<InputGate> gate_;
  std::stop_source run_stop_;
  std::thread worker_;
  std::unique_ptr<BatchDialogs> batch_dialogs_ = std::make_unique<QtBatchDialogs>();
  session::BatchSession batch_;
  BatchProgressWindow* batch_window_ = nullptr;  // 批量处理进度, made by the first batch
  std::unique_ptr<BatchRunner> batch_runner_;
  bool batch_started_ = false;
};

// The way out of the program once `window` has closed and AppState is released. Batch jobs
// run on detached threads that use globals of the libraries under them (the HTTP library's
// state), which a normal exit destroys; so once a batch has been started in `window`, this
// releases its runner (the jobs in flight are asked to stop), flushes the standard streams
// and ends the process here with std::quick_exit(status); jobs still running end with it.
// Otherwise it returns, and the caller returns status from main.
void end_process_if_batch_started(MainWindow& window, int status);

}  // namespace kestrin
