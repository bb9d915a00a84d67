// The 批量处理进度 window on Windows: a top-level window owned by the main window that shows a
// batch's rows (file, state, reason) in a list view, a progress bar of the files ended, the
// summary line, and the buttons 停止, 重试失败, 打开保存目录 and 关闭. It only displays a batch's
// progress and hands the buttons to its callbacks; the window controller decides what they do.
#pragma once

#include <windows.h>

#include <cstddef>
#include <functional>

#include "session/window_view.h"
#include "win/handles.h"

namespace kestrin::win {

class BatchProgressWindow {
 public:
  struct Callbacks {
    std::function<void()> stop;
    std::function<void()> retry;
    std::function<void()> open_folder;
  };

  // Creates the window, hidden, owned by `owner` and centred over it, its places and font
  // scaled to the owner's DPI (at 96 DPI the layout's own). hwnd() is nullptr
  // when the platform could not create it.
  BatchProgressWindow(HINSTANCE instance, HWND owner, Callbacks callbacks);
  ~BatchProgressWindow();
  BatchProgressWindow(const BatchProgressWindow&) = delete;
  BatchProgressWindow& operator=(const BatchProgressWindow&) = delete;

  [[nodiscard]] HWND hwnd() const noexcept { return window_; }
  // Shows the whole batch afresh: every row, the bar, the summary and the buttons' states.
  void show_progress(const session::BatchProgress& batch);
  // Shows row `row` of the batch again (after a report of the runner), and the counts.
  void show_row(const session::BatchProgress& batch, std::size_t row);
  // Scrolls the list so that row `row` is in view.
  void reveal_row(std::size_t row);
  // Shows the window (it stays beside the main window without blocking it) and raises it.
  void show();

 private:
  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  // Places the controls in the client area, the 96-DPI sizes scaled to the window's DPI.
  void lay_out();
  // Gives every control the window's font.
  void set_fonts();
  // WM_DPICHANGED: the font, the columns and the frame for `dpi`; the window's top-left corner
  // at `suggested`'s (kept when nullptr).
  void change_dpi(UINT dpi, const RECT* suggested);
  void set_cell(std::size_t row, int column, std::string_view utf8);
  void show_counts(const session::BatchProgress& batch);

  Callbacks callbacks_;
  UINT dpi_ = 96;
  Font font_;  // empty at the screen's DPI: the stock font serves
  HWND window_ = nullptr;
  HWND list_ = nullptr;
  HWND bar_ = nullptr;
  HWND summary_ = nullptr;
  HWND stop_ = nullptr;
  HWND retry_ = nullptr;
  HWND open_folder_ = nullptr;
  HWND hide_ = nullptr;
};

}  // namespace kestrin::win
