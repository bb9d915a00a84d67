// How the window meets the Windows desktop, under wine: the browser control's mode written for
// the program (never over the user's), and the 96-DPI layout scaled to another DPI, both by the
// helpers and by the 批量处理进度 window's WM_DPICHANGED handler.
#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

#include <string>
#include <vector>

#include "win/batch_progress_window.h"
#include "win/browser_emulation.h"
#include "win/control_ids.h"
#include "win/dpi.h"

namespace kestrin::win {
namespace {

// The value under the emulation key named `name`, or -1 when there is none.
long long emulation_value(const std::wstring& name) {
  DWORD value = 0;
  DWORD size = sizeof value;
  if (RegGetValueW(HKEY_CURRENT_USER, kBrowserEmulationKey, name.c_str(), RRF_RT_REG_DWORD, nullptr, &value, &size) !=
      ERROR_SUCCESS) {
    return -1;
  }
  return value;
}

void remove_value(const std::wstring& name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kBrowserEmulationKey, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
    RegDeleteValueW(key, name.c_str());
    RegCloseKey(key);
  }
}

TEST(BrowserEmulation, WrittenForTheProgramsOwnNameAndNeverOverTheUsers) {
  const std::wstring own = program_file_name();
  EXPECT_EQ(own, L"win_desktop_test.exe");

  const std::wstring name = L"kestrin-emulation-" + std::to_wstring(GetCurrentProcessId()) + L".exe";
  remove_value(name);
  EXPECT_EQ(select_browser_emulation(name), EmulationChoice::written);
  EXPECT_EQ(emulation_value(name), 11001);
  // A second start finds it and leaves it.
  EXPECT_EQ(select_browser_emulation(name), EmulationChoice::kept);
  EXPECT_EQ(emulation_value(name), 11001);

  // The user's own choice (IE8 mode) stays.
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kBrowserEmulationKey, 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
  const DWORD users = 8000;
  RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&users), sizeof users);
  RegCloseKey(key);
  EXPECT_EQ(select_browser_emulation(name), EmulationChoice::kept);
  EXPECT_EQ(emulation_value(name), 8000);
  remove_value(name);

  EXPECT_EQ(select_browser_emulation(L""), EmulationChoice::failed);
}

TEST(Dpi, ScalesByMulDivAndLeavesNinetySixAlone) {
  struct Case {
    int pixels;
    UINT dpi;
    int expected;
  };
  const Case cases[] = {
      {864, 96, 864}, {864, 144, 1296}, {5, 144, 8},   // 7.5 rounds up
      {3, 120, 4},    {1, 120, 1},      {493, 144, 740},  // 739.5 rounds up
      {0, 192, 0},    {616, 192, 1232}, {-3, 144, -5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scaled(c.pixels, c.dpi), c.expected) << c.pixels << " at " << c.dpi;
  }
  const session::layout::Rect passes{70, 493, 72, 24};
  EXPECT_EQ(scaled(passes, 96), passes);
  EXPECT_EQ(scaled(passes, 144), (session::layout::Rect{105, 740, 108, 36}));
}

TEST(Dpi, FrameAtNinetySixIsTheClassicFrame) {
  constexpr DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  RECT classic{0, 0, 864, 616};
  AdjustWindowRectEx(&classic, style, FALSE, 0);
  const RECT frame = frame_around(864, 616, style, 0, 96);
  EXPECT_EQ(frame.right - frame.left, classic.right - classic.left);
  EXPECT_EQ(frame.bottom - frame.top, classic.bottom - classic.top);
}

// The child `id`'s rectangle in its parent's client area.
RECT child_place(HWND parent, int id) {
  RECT place{};
  HWND child = GetDlgItem(parent, id);
  GetWindowRect(child, &place);
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&place), 2);
  return place;
}

TEST(Dpi, BatchWindowLaysItselfOutAgainOnADpiChange) {
  INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_LISTVIEW_CLASSES | ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);
  HINSTANCE instance = GetModuleHandleW(nullptr);
  HWND owner = CreateWindowExW(0, L"STATIC", L"owner", WS_OVERLAPPEDWINDOW, 0, 0, 900, 700, nullptr, nullptr,
                               instance, nullptr);
  ASSERT_NE(owner, nullptr);
  const UINT start = window_dpi(owner);
  {
    BatchProgressWindow window(instance, owner, {});
    ASSERT_NE(window.hwnd(), nullptr);
    const int ids[] = {kBatchBar, kBatchList, kBatchStop, kBatchHide};
    std::vector<RECT> before;
    for (int id : ids) before.push_back(child_place(window.hwnd(), id));
    RECT client_before{};
    GetClientRect(window.hwnd(), &client_before);

    const UINT to = start * 3 / 2;
    SendMessageW(window.hwnd(), 0x02E0 /* WM_DPICHANGED */, MAKEWPARAM(to, to), 0);
    RECT client_after{};
    GetClientRect(window.hwnd(), &client_after);
    EXPECT_EQ(client_after.right, MulDiv(client_before.right, static_cast<int>(to), static_cast<int>(start)));
    EXPECT_EQ(client_after.bottom, MulDiv(client_before.bottom, static_cast<int>(to), static_cast<int>(start)));
    // The margins and the buttons' sizes are the 96-DPI ones scaled.
    const RECT stop = child_place(window.hwnd(), kBatchStop);
    EXPECT_EQ(stop.bottom - stop.top, scaled(28, to));
    EXPECT_EQ(stop.right - stop.left, scaled(96, to));
    const RECT bar = child_place(window.hwnd(), kBatchBar);
    EXPECT_EQ(bar.left, scaled(8, to));
    EXPECT_EQ(bar.bottom - bar.top, scaled(20, to));

    // Back to where it started: every control where it was.
    SendMessageW(window.hwnd(), 0x02E0, MAKEWPARAM(start, start), 0);
    for (std::size_t i = 0; i < before.size(); ++i) {
      const RECT again = child_place(window.hwnd(), ids[i]);
      EXPECT_EQ(again.left, before[i].left) << ids[i];
      EXPECT_EQ(again.top, before[i].top) << ids[i];
      EXPECT_EQ(again.right, before[i].right) << ids[i];
      EXPECT_EQ(again.bottom, before[i].bottom) << ids[i];
    }
  }
  DestroyWindow(owner);
}

}  // namespace
}  // namespace kestrin::win
