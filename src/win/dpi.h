// The window's places and fonts at a window's DPI: the layout table is in pixels at 96 DPI, and
// each window scales it by the DPI of the monitor it is on (rounded as MulDiv rounds). The
// system calls that only newer Windows has (GetDpiForWindow, AdjustWindowRectExForDpi) are
// looked up at run time; without them the screen's DPI serves.
#pragma once

#include <windows.h>

#include "session/layout.h"
#include "win/handles.h"

namespace kestrin::win {

// The DPI the layout table is written for.
inline constexpr UINT kLayoutDpi = 96;

// `pixels` at 96 DPI scaled to `dpi`: MulDiv(pixels, dpi, 96), rounded half away from zero.
// At 96 DPI the value itself.
[[nodiscard]] int scaled(int pixels, UINT dpi);
// Every edge of `place` scaled to `dpi` (its corner and its size each by scaled()).
[[nodiscard]] session::layout::Rect scaled(const session::layout::Rect& place, UINT dpi);

// The DPI `window` is shown at: GetDpiForWindow where the system has it, else the screen's
// (LOGPIXELSY); 96 when neither answers.
[[nodiscard]] UINT window_dpi(HWND window);
// The screen's DPI, that of the system's stock fonts: LOGPIXELSY of the screen, 96 when unknown.
[[nodiscard]] UINT system_dpi();

// The outer size of a window of `style` whose client area is `width` by `height` at `dpi`
// (AdjustWindowRectExForDpi where the system has it, else AdjustWindowRectEx): the frame's
// rectangle relative to the client area's top-left corner.
[[nodiscard]] RECT frame_around(int width, int height, DWORD style, DWORD ex_style, UINT dpi);

// Gives `window` (of `style`) a client area of `width` by `height` at `dpi`, its frame's
// top-left corner at `corner` (kept where it is when nullptr). The frame is first sized by
// frame_around(); when the system draws the frame at another size than it said (a frame that
// does not follow the window's DPI), it is sized again by the frame actually drawn.
void size_client_area(HWND window, int width, int height, DWORD style, DWORD ex_style, UINT dpi, const POINT* corner);
// WM_DPICHANGED of a resizable `window` (of `style`): its client area keeps its size, scaled
// from `before` to `after` DPI, and its frame's top-left corner goes to `suggested`'s (kept
// where it is when nullptr).
void rescale_client_area(HWND window, DWORD style, UINT before, UINT after, const RECT* suggested);

// The default GUI font (DEFAULT_GUI_FONT's face) scaled to `dpi`. Empty at the screen's own
// DPI, where the stock object itself serves: gui_font() then gives the stock font.
[[nodiscard]] Font default_gui_font(UINT dpi);
// `font`'s handle, or the stock DEFAULT_GUI_FONT when `font` is empty.
[[nodiscard]] HFONT gui_font(const Font& font);

}  // namespace kestrin::win
