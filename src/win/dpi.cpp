/*
 * Scales sizes laid out at 96 DPI to a window's DPI, and sizes window frames so that their client
 * area comes out at a wanted size. GetDpiForWindow and AdjustWindowRectExForDpi are looked up in
 * user32 on first use and kept in function statics. When they are missing, the screen's DPI from a
 * device context and AdjustWindowRectEx are used instead. default_gui_font and gui_font work as a
 * pair: the first returns an empty Font at the screen's DPI, and the second then hands out the
 * stock GUI font.
 */
#include "win/dpi.h"

namespace kestrin::win {
namespace {

using GetDpiForWindowCall = UINT(WINAPI*)(HWND);
using AdjustForDpiCall = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);

// A function of user32 that older Windows lacks; nullptr there.
template <typename Call>
Call user32_call(const char* name) {
  // GetModuleHandleW takes no reference on the module, so nothing needs freeing afterwards.
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  if (user32 == nullptr) return nullptr;
  return reinterpret_cast<Call>(reinterpret_cast<void*>(GetProcAddress(user32, name)));
}

}  // namespace

int scaled(int pixels, UINT dpi) {
  if (dpi == kLayoutDpi) return pixels;
  // MulDiv rounds to the nearest pixel: 8 pixels at 144 DPI give 12, and at 120 DPI give 10.
  return MulDiv(pixels, static_cast<int>(dpi), static_cast<int>(kLayoutDpi));
}

session::layout::Rect scaled(const session::layout::Rect& place, UINT dpi) {
  return {scaled(place.left, dpi), scaled(place.top, dpi), scaled(place.width, dpi), scaled(place.height, dpi)};
}

UINT system_dpi() {
  HDC screen = GetDC(nullptr);
  if (screen == nullptr) return kLayoutDpi;
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : kLayoutDpi;
}

UINT window_dpi(HWND window) {
  // Looked up once per process; the static's initialisation is thread-safe.
  static const auto get_dpi = user32_call<GetDpiForWindowCall>("GetDpiForWindow");
  if (get_dpi != nullptr && window != nullptr) {
    const UINT dpi = get_dpi(window);
    if (dpi > 0) return dpi;
  }
  return system_dpi();
}

RECT frame_around(int width, int height, DWORD style, DWORD ex_style, UINT dpi) {
  static const auto adjust_for_dpi = user32_call<AdjustForDpiCall>("AdjustWindowRectExForDpi");
  RECT frame{0, 0, width, height};
  if (adjust_for_dpi == nullptr || adjust_for_dpi(&frame, style, FALSE, ex_style, dpi) == FALSE) {
    // Reset, because a failed call may have changed the rectangle.
    frame = RECT{0, 0, width, height};
    AdjustWindowRectEx(&frame, style, FALSE, ex_style);
  }
  return frame;
}

void size_client_area(HWND window, int width, int height, DWORD style, DWORD ex_style, UINT dpi, const POINT* corner) {
  RECT now{};
  GetWindowRect(window, &now);
  const POINT at = corner != nullptr ? *corner : POINT{now.left, now.top};
  const RECT frame = frame_around(width, height, style, ex_style, dpi);
  int outer_width = frame.right - frame.left;
  int outer_height = frame.bottom - frame.top;
  SetWindowPos(window, nullptr, at.x, at.y, outer_width, outer_height, SWP_NOZORDER | SWP_NOACTIVATE);
  RECT client{};
  GetClientRect(window, &client);
  // When the frame's estimate misses the wanted client size, the gap is added and the window is
  // resized once more: asked for 400 and given 396, the outer width grows by 4.
  if (client.right != width || client.bottom != height) {
    outer_width += width - client.right;
    outer_height += height - client.bottom;
    SetWindowPos(window, nullptr, at.x, at.y, outer_width, outer_height, SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

void rescale_client_area(HWND window, DWORD style, UINT before, UINT after, const RECT* suggested) {
  RECT client{};
  GetClientRect(window, &client);
  const POINT corner = suggested != nullptr ? POINT{suggested->left, suggested->top} : POINT{};
  // The client size is scaled by the ratio of the two DPIs: 600 pixels going from 96 to 144 DPI
  // becomes 900.
  size_client_area(window, MulDiv(client.right, static_cast<int>(after), static_cast<int>(before)),
                   MulDiv(client.bottom, static_cast<int>(after), static_cast<int>(before)), style, 0, after,
                   suggested != nullptr ? &corner : nullptr);
}

Font default_gui_font(UINT dpi) {
  const UINT screen = system_dpi();
  // An empty Font makes gui_font return the stock font, which already suits the screen's DPI.
  if (dpi == screen) return {};
  LOGFONTW face{};
  if (GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof face, &face) == 0) return {};
  // The stock font is made for the screen's DPI.
  face.lfHeight = MulDiv(face.lfHeight, static_cast<int>(dpi), static_cast<int>(screen));
  // A width of 0 stays 0, which leaves the width to the font mapper.
  face.lfWidth = MulDiv(face.lfWidth, static_cast<int>(dpi), static_cast<int>(screen));
  return Font(CreateFontIndirectW(&face));
}

HFONT gui_font(const Font& font) {
  return font.get() != nullptr ? font.get() : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

}  // namespace kestrin::win
