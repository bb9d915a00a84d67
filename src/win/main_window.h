// The main window of the tool on Windows, in Win32 controls: a fixed frame whose client area
// holds the tab control 选择夹1 with the pages 软件首页, 原创生成, 使用说明 and 友情链接, built
// from the session's layout table. What the window does is the window controller's: the window
// implements its view over Win32 controls (texts through the codecs) and hands it every click
// and key.
#pragma once

#include <windows.h>

#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rewrite/config.h"
#include "session/app_state.h"
#include "session/layout.h"
#include "session/window_controller.h"
#include "session/window_view.h"
#include "text/types.h"
#include "win/batch_progress_window.h"
#include "win/comparison_window.h"
#include "win/handles.h"
#include "win/picture.h"

namespace kestrin::win {

class MainWindow final : private session::WindowView {
 public:
  // Nothing is created yet; create() makes the window.
  // The choices are remembered in `settings` (which outlives the window), or only for the
  // window's life when it is null.
  // Runs and batches are recorded in the history at `history_path` (none when it is empty).
  MainWindow(HINSTANCE instance, AppState& state, Config config, session::SettingsStore* settings = nullptr,
             std::string history_path = {});
  // Shuts the controller down (a run going on is stopped and joined), then destroys the window.
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Creates the window centred on the screen with every control, its texts, fonts and
  // colours, the picture and the browser panes, shows it with page 软件首页 selected. Places
  // and fonts are the layout table's scaled to the window's DPI (at 96 DPI the table's own).
  // False, with `failure` saying why, when the platform could not create the window.
  [[nodiscard]] bool create(std::wstring& failure);

  // Runs the message loop until the window is destroyed. During a run every input to the
  // window but 按钮1, Esc and closing is refused (painting and the 批量处理进度 window go on).
  // The loop's exit status.
  [[nodiscard]] int run_message_loop();

  // The controller's shut_down (done already when the window was destroyed): true when every
  // thread of the window has ended and the program may return from main.
  [[nodiscard]] bool shut_down();

 private:
  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  // 编辑框3 with the window's own context menu instead of the edit control's.
  static LRESULT CALLBACK output_box_proc(HWND box, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                                          DWORD_PTR self);
  // 编辑框3's context menu at `where` (screen coordinates; -1, -1 from the keyboard: at the
  // caret): the edit commands, enabled as the edit control's own menu enables them, and
  // 查看改动. Nothing during a run.
  void show_output_menu(HWND box, LPARAM where);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  [[nodiscard]] bool refuses(MSG& message);

  // Which of the window's fonts a control shows its text in (none: a browser pane).
  enum class FontRole { gui, tab, check, usage, description, contact, none };
  // A control and its place at 96 DPI, kept so that a change of DPI can lay it out again.
  struct Placed {
    HWND control;
    session::layout::Rect place;
    FontRole font;
  };

  // The rectangle of `where` (at 96 DPI) in the client area at the window's DPI.
  [[nodiscard]] RECT area(const session::layout::Rect& where) const;
  // The font of `role` at the window's DPI (the default GUI font for gui and none).
  [[nodiscard]] HFONT font(FontRole role) const;
  // Makes the fonts for `dpi`, the window's DPI from now on.
  void make_fonts(UINT dpi);
  // Puts `control` on `page`, over the controls made before it, and keeps its 96-DPI place
  // and font role; nullptr stays nullptr.
  HWND add(int page, HWND control, const session::layout::Rect& where, FontRole font);
  // A control of window class `kind` at `where` (96 DPI) on `page`, with its text, styles, id
  // and font; nullptr when it cannot be created.
  HWND make(int page, const wchar_t* kind, const std::wstring& text, DWORD style, DWORD ex_style,
            const session::layout::Rect& where, int id, FontRole font);
  // WM_DPICHANGED: the fonts remade and every control moved for `dpi`; the frame sized around
  // the scaled client area, its top-left corner at `suggested`'s (kept when nullptr).
  void change_dpi(UINT dpi, const RECT* suggested);
  // Gives the window the program's icon at the title bar's and the taskbar's sizes for its DPI.
  void set_icons();
  void build_rewrite_page();
  void build_usage_page();
  void build_links_page();
  void build_settings_page();
  void build_history_page();
  void build_home_page();
  void show_page(int page);
  void draw_picture(const DRAWITEMSTRUCT& item);
  void draw_description(const DRAWITEMSTRUCT& item);
  [[nodiscard]] Text read_control(int id) const;
  [[nodiscard]] static int box_id(session::Box box);
  BatchProgressWindow* batch_window();

  // session::WindowView over Win32 controls (wide texts through win/wide_text.h).
  [[nodiscard]] Text read_box(session::Box box) const override;
  [[nodiscard]] std::string read_box_utf8(session::Box box) const override;
  void write_box(session::Box box, const Text& text) override;  // CR LF line breaks
  void set_main_button_caption(std::string_view caption) override;
  void set_running(bool running) override;  // nothing: refuses() asks the controller
  // The common dialogs and MessageBoxW of win/batch_dialogs.h.
  [[nodiscard]] session::ChosenFiles choose_files(std::string_view title,
                                                  const std::filesystem::path& start_folder) override;
  [[nodiscard]] session::ChosenFolder choose_folder(std::string_view instruction,
                                                    const std::filesystem::path& start_folder) override;
  void show_message(std::string_view title, std::string_view text) override;
  [[nodiscard]] bool ask(std::string_view title, std::string_view question) override;  // MB_YESNO
  [[nodiscard]] std::filesystem::path documents_folder() const override;  // FOLDERID_Documents
  // The 批量处理进度 window of win/batch_progress_window.h, made by the first batch.
  void show_batch(const session::BatchProgress& batch) override;
  void show_batch_row(const session::BatchProgress& batch, std::size_t row) override;
  void reveal_batch_row(std::size_t row) override;  // LVM_ENSUREVISIBLE
  void post(std::function<void()> call) override;  // left in the inbox, then kCallPosted
  // ShellExecuteW with the verb "open".
  [[nodiscard]] std::string open_folder(const std::filesystem::path& folder) override;
  [[nodiscard]] std::string open_url(std::string_view url) override;
  [[nodiscard]] session::SettingsForm read_settings_form() const override;
  void show_settings_form(const session::SettingsForm& form) override;
  void show_history(const std::vector<session::HistoryListRow>& rows, std::string_view status) override;
  [[nodiscard]] std::optional<std::int64_t> selected_history_run() const override;
  [[nodiscard]] std::string read_history_search() const override;
  // The window of win/comparison_window.h (Msftedit loaded by the first), made again after a
  // close; a message says why when it cannot be made.
  void show_comparison(const session::Comparison& comparison) override;
  void show_page(session::layout::Page page) override;
  void close_window() override;  // DestroyWindow

  struct Inbox;

  HINSTANCE instance_;
  std::string site_host_;
  HWND window_ = nullptr;
  HWND tabs_ = nullptr;
  std::array<std::vector<HWND>, 6> pages_;
  bool showing_form_ = false;  // the controller is writing the 设置 page
  std::vector<Placed> placed_;
  UINT dpi_ = 96;
  Font gui_font_;  // empty at the screen's DPI: the stock font serves
  Font tab_font_;
  Font check_font_;
  Font usage_font_;
  Font description_font_;
  Font contact_font_;
  Icon big_icon_;
  Icon small_icon_;
  Brush navy_;
  Brush white_;
  Bitmap picture_;

  std::unique_ptr<Inbox> inbox_;
  std::unique_ptr<BatchProgressWindow> batch_window_;
  Library rich_edit_;  // Msftedit.dll, for the comparison view's boxes; outlives them
  std::unique_ptr<ComparisonWindow> comparison_window_;
  // Last, so that it goes first: its shutdown needs none of the members above.
  session::WindowController controller_;
};

}  // namespace kestrin::win
