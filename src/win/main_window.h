// The main window of the tool on Windows, in Win32 controls: a fixed frame whose 864 x 616
// client area holds the tab control 选择夹1 with the pages 软件首页, 原创生成, 使用说明 and
// 友情链接, and the handlers of its buttons. What the window decides (a run's and a batch's
// state, the failure wording, the fixed texts) comes from kestrin_session; the window moves
// texts in and out of its controls through the codecs and calls the core.
#pragma once

#include <windows.h>

#include <array>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "rewrite/article.h"
#include "rewrite/batch.h"
#include "rewrite/config.h"
#include "session/app_state.h"
#include "session/batch_session.h"
#include "session/run_session.h"
#include "text/types.h"
#include "win/batch_progress_window.h"
#include "win/handles.h"
#include "win/picture.h"

namespace kestrin::win {

class MainWindow {
 public:
  // Client area of the window: exactly the tab control.
  static constexpr int kClientWidth = 864;
  static constexpr int kClientHeight = 616;
  // Outer size the window is centred by (frame included).
  static constexpr int kOuterWidth = 867;
  static constexpr int kOuterHeight = 643;

  // Nothing is created yet; create() makes the window.
  MainWindow(HINSTANCE instance, AppState& state, Config config);
  // Stops a run still going on and waits for it (within a second), then destroys the window.
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Creates the window centred on the screen with every control, its texts, fonts and
  // colours, the picture and the browser panes, shows it with page 软件首页 selected.
  // False, with `failure` saying why, when the platform could not create the window.
  [[nodiscard]] bool create(std::wstring& failure);

  // Runs the message loop until the window is destroyed. During a run every input to the
  // window but 按钮1, Esc and closing is refused (painting and the 批量处理进度 window go on).
  // The loop's exit status.
  [[nodiscard]] int run_message_loop();

  // True once 按钮3 has handed a batch to the runner, even after release_batch_runner.
  [[nodiscard]] bool batch_started() const noexcept { return batch_started_; }
  // Destroys the batch runner: queued jobs are dropped, those in flight asked to stop.
  void release_batch_runner();

 private:
  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  [[nodiscard]] bool refuses(MSG& message);

  // A control's place in the client area.
  struct Place {
    int left;
    int top;
    int width;
    int height;
  };
  // Puts `control` on `page`, over the controls made before it; nullptr stays nullptr.
  HWND add(int page, HWND control);
  // A control of window class `kind` at `where` on `page`, with its text, styles, id and font
  // (the default GUI font when `font` is nullptr); nullptr when it cannot be created.
  HWND make(int page, const wchar_t* kind, const std::wstring& text, DWORD style, DWORD ex_style, Place where, int id,
            HFONT font);
  void build_rewrite_page();
  void build_usage_page();
  void build_links_page();
  void build_home_page();
  void show_page(int page);
  void draw_picture(const DRAWITEMSTRUCT& item);
  void draw_description(const DRAWITEMSTRUCT& item);

  [[nodiscard]] Text read_box(int id) const;
  void write_box(int id, const Text& text);

  void take_run_action(session::RunSession::Action action);
  void finish_rewrite(const RewriteResult& result);
  void show_main_button();

  void import_batch_files();
  void choose_save_directory();
  void start_batch();
  void open_product_site();
  BatchProgressWindow* batch_window();
  void batch_job_started(const std::filesystem::path& file);
  void batch_job_ended(const std::filesystem::path& file, const BatchOutcome& outcome);
  void retry_failed_jobs();
  void open_save_folder();

  // A batch job's report: started when there is no outcome, ended otherwise.
  struct JobReport {
    std::filesystem::path file;
    std::optional<BatchOutcome> outcome;
  };
  struct Inbox;

  HINSTANCE instance_;
  AppState& state_;
  Config config_;
  std::string site_host_;
  HWND window_ = nullptr;
  HWND tabs_ = nullptr;
  std::array<std::vector<HWND>, 4> pages_;
  Font tab_font_;
  Font check_font_;
  Font usage_font_;
  Font description_font_;
  Font contact_font_;
  Brush navy_;
  Brush white_;
  Bitmap picture_;

  std::unique_ptr<Inbox> inbox_;
  session::RunSession run_;
  std::stop_source run_stop_;
  std::thread worker_;

  session::BatchSession batch_;
  std::unique_ptr<BatchProgressWindow> batch_window_;
  std::unique_ptr<BatchRunner> batch_runner_;
  bool batch_started_ = false;
};

}  // namespace kestrin::win
