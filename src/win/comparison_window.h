// The comparison view on Windows (查看改动): a top-level window owned by the main window with the
// input on the left and the output on the right, each in a read-only RichEdit control (Msftedit,
// which the caller has loaded), the output's changed runs on the mark colour, the local estimate
// under them and a 关闭 button. The two boxes scroll together. It only shows a comparison the
// window controller made.
#pragma once

#include <windows.h>

#include "session/comparison.h"
#include "win/handles.h"

namespace kestrin::win {

class ComparisonWindow {
 public:
  // Creates the window, hidden, owned by `owner` and centred over it, its size and font scaled
  // to the owner's DPI. hwnd() is nullptr when the platform could not create it or its boxes
  // (the RichEdit class missing); `error` then holds GetLastError's code.
  ComparisonWindow(HINSTANCE instance, HWND owner, DWORD& error);
  ~ComparisonWindow();
  ComparisonWindow(const ComparisonWindow&) = delete;
  ComparisonWindow& operator=(const ComparisonWindow&) = delete;

  // The window; nullptr once it has been closed (closing destroys it).
  [[nodiscard]] HWND hwnd() const noexcept { return window_; }
  // Replaces both texts, the marks and the estimate, scrolls both boxes to the top, then shows
  // the window and raises it.
  void show(const session::Comparison& comparison);
  // Esc pressed anywhere in the window closes it: true when `message` was that key (taken).
  [[nodiscard]] bool takes_key(const MSG& message);

 private:
  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  static LRESULT CALLBACK box_proc(HWND box, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR, DWORD_PTR self);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  // Places the controls in the client area: the boxes share the width.
  void lay_out();
  void set_fonts();
  // WM_DPICHANGED: the font and the frame for `dpi`; the corner at `suggested`'s (kept when
  // nullptr).
  void change_dpi(UINT dpi, const RECT* suggested);
  // After a message to `box` that may have scrolled it: the other box follows to the same
  // fraction of its range. Nothing while a box is being made to follow (no echo).
  void scrolled(HWND box);

  UINT dpi_ = 96;
  Font font_;  // empty at the screen's DPI: the stock font serves
  HWND window_ = nullptr;
  HWND input_caption_ = nullptr;
  HWND output_caption_ = nullptr;
  HWND input_ = nullptr;
  HWND output_ = nullptr;
  HWND estimate_ = nullptr;
  HWND close_ = nullptr;
  bool following_ = false;  // a box is being scrolled to follow the other
  int input_top_ = 0;       // the boxes' vertical scroll positions last seen, in pixels
  int output_top_ = 0;
};

}  // namespace kestrin::win
