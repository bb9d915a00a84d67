// The main window of the tool: a fixed-size frame holding the tab control 选择夹1 with the
// pages 软件首页, 原创生成, 使用说明 and 友情链接, built from the one layout table. Every control
// carries its own name as its object name (编辑框2, 按钮1, ...). What the window does is the
// window controller's: the window implements its view over Qt widgets and hands it every click
// and key. The window works under the configuration the program's entry built.
#pragma once

#include <QWidget>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "rewrite/config.h"
#include "session/app_state.h"
#include "session/window_controller.h"
#include "session/window_view.h"
#include "text/types.h"
#include "ui/batch_dialogs.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QTableWidget;
class QPlainTextEdit;
class QPushButton;

namespace kestrin {

class BatchProgressWindow;
class ComparisonWindow;
class InputGate;
class PictureBox;
class TabControl;

class MainWindow : public QWidget, private session::WindowView {
  Q_OBJECT

 public:
  using Rewriter = session::WindowController::Rewriter;

  // Creates every control with its place, texts, fonts and colours and centres the window on
  // the primary screen. The picture and the browser panes arrive right after the first paint,
  // which never waits for them. An empty `rewriter` runs the rewriting service under `config`.
  // The window's choices are remembered in `settings` (which outlives the window), or only
  // for the window's life when it is null.
  // Runs and batches are recorded in the history at `history_path` (none when it is empty).
  MainWindow(AppState& state, Config config, Rewriter rewriter = {}, QWidget* parent = nullptr,
             session::SettingsStore* settings = nullptr, std::string history_path = {});
  // Shuts the controller down (a run going on is stopped and joined first).
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // The controller behind the window.
  [[nodiscard]] session::WindowController& controller() noexcept { return controller_; }
  // The process-wide state the entry owns.
  [[nodiscard]] AppState& app_state() noexcept { return controller_.app_state(); }
  [[nodiscard]] TabControl* tab_control() const noexcept { return tabs_; }
  // The configuration the window works under.
  [[nodiscard]] const Config& config() const noexcept { return controller_.config(); }
  // True from the click on 按钮1 until both result boxes are written.
  [[nodiscard]] bool rewrite_running() const noexcept { return controller_.rewrite_running(); }
  // True once 按钮3 has handed a batch to the runner in this window.
  [[nodiscard]] bool batch_started() const noexcept { return controller_.batch_started(); }
  // Batch jobs queued or running; 0 when no batch was started.
  [[nodiscard]] std::size_t batch_jobs() const { return controller_.batch_jobs(); }

  // The dialogs the batch buttons ask (the real ones unless a test says otherwise); nullptr
  // puts the real ones back.
  void set_batch_dialogs(std::unique_ptr<BatchDialogs> dialogs);

  // Makes the controls of the pages after 软件首页 (the tab bar has all six captions from the
  // start) and hands the window to its controller (WindowController::window_built). Runs by
  // itself right after the first paint; later calls do nothing. Whoever reads or drives the
  // controls before the window has painted calls it first.
  void build_pages();
  // Makes the pages (build_pages), decodes the picture into 图片框1 and creates both browser
  // panes, which start loading their pages; runs by itself after the first paint, and later
  // calls do nothing.
  void complete_creation();

 public slots:
  // 按钮1 when no run goes on (see WindowController::press_main_button).
  void start_rewrite();
  // 按钮1 or Esc during a run: asks it to stop. Does nothing when no run goes on.
  void stop_rewrite();
  // 按钮2, 按钮4, 按钮3 and 按钮5, as the controller does them.
  void import_batch_files();
  void choose_save_directory();
  void start_batch();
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
  // session::WindowView over Qt widgets.
  [[nodiscard]] Text read_box(session::Box box) const override;  // through ui/box_text.h
  [[nodiscard]] std::string read_box_utf8(session::Box box) const override;
  void write_box(session::Box box, const Text& text) override;
  void set_main_button_caption(std::string_view caption) override;
  void set_running(bool running) override;  // an InputGate while the run goes on
  void show_batch(const session::BatchProgress& batch) override;
  void show_batch_row(const session::BatchProgress& batch, std::size_t row) override;
  void reveal_batch_row(std::size_t row) override;
  // The dialogs and the message box of batch_dialogs_ (pre-answered ones in tests).
  [[nodiscard]] session::ChosenFiles choose_files(std::string_view title,
                                                  const std::filesystem::path& start_folder) override;
  [[nodiscard]] session::ChosenFolder choose_folder(std::string_view instruction,
                                                    const std::filesystem::path& start_folder) override;
  void show_message(std::string_view title, std::string_view text) override;
  [[nodiscard]] bool ask(std::string_view title, std::string_view question) override;
  [[nodiscard]] std::filesystem::path documents_folder() const override;  // QStandardPaths'
  void post(std::function<void()> call) override;  // a queued call to this window
  // QDesktopServices.
  [[nodiscard]] std::string open_folder(const std::filesystem::path& folder) override;
  [[nodiscard]] std::string open_url(std::string_view url) override;
  [[nodiscard]] session::SettingsForm read_settings_form() const override;
  void show_settings_form(const session::SettingsForm& form) override;
  void show_history(const std::vector<session::HistoryListRow>& rows, std::string_view status) override;
  [[nodiscard]] std::optional<std::int64_t> selected_history_run() const override;
  [[nodiscard]] std::string read_history_search() const override;
  void show_page(session::layout::Page page) override;
  void show_comparison(const session::Comparison& comparison) override;  // a ComparisonWindow
  void close_window() override;
  void run_finished() override;     // emits rewrite_finished
  void batch_row_shown() override;  // emits batch_row_changed

  void build_home_page(QWidget* page);
  void build_rewrite_page(QWidget* page);
  void build_usage_page(QWidget* page);
  void build_links_page(QWidget* page);
  void build_settings_page(QWidget* page);
  void build_history_page(QWidget* page);
  void center_on_screen();
  void create_browser_panes();
  [[nodiscard]] QWidget* box(session::Box box) const;
  BatchProgressWindow* batch_window();

  QString site_host_;
  TabControl* tabs_ = nullptr;
  QWidget* home_page_ = nullptr;
  QWidget* links_page_ = nullptr;
  QPlainTextEdit* article_box_ = nullptr;  // 编辑框2
  QPlainTextEdit* output_box_ = nullptr;   // 编辑框3
  QPlainTextEdit* check_box_ = nullptr;    // 编辑框4
  QLineEdit* passes_box_ = nullptr;        // 编辑框5
  QPushButton* rewrite_button_ = nullptr;  // 按钮1
  PictureBox* picture_box_ = nullptr;      // 图片框1
  QRadioButton* proxy_modes_[3] = {};      // 单选框1-3: system, none, manual
  QLineEdit* proxy_address_ = nullptr;     // 编辑框6
  QCheckBox* keep_history_ = nullptr;      // 选择框1
  QLineEdit* history_cap_ = nullptr;       // 编辑框7
  QPlainTextEdit* keywords_ = nullptr;     // 编辑框9
  QLineEdit* history_search_ = nullptr;    // 编辑框8
  QTableWidget* history_list_ = nullptr;   // 历史列表
  QLabel* history_status_ = nullptr;       // 标签13
  QWidget* home_pane_ = nullptr;           // 超文本浏览框1
  QWidget* links_pane_ = nullptr;          // 超文本浏览框2
  std::vector<QWidget*> pages_;  // the pages of 选择夹1, in their order
  bool pages_built_ = false;
  bool completion_scheduled_ = false;
  bool creation_completed_ = false;
  std::unique_ptr<InputGate> gate_;
  std::unique_ptr<BatchDialogs> batch_dialogs_ = std::make_unique<QtBatchDialogs>();
  BatchProgressWindow* batch_window_ = nullptr;  // 批量处理进度, made by the first batch
  ComparisonWindow* comparison_window_ = nullptr;  // 查看改动, made by the first comparison
  // Last, so that it goes first: its shutdown needs none of the members above.
  session::WindowController controller_;
};

}  // namespace kestrin
