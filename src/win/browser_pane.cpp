#include "win/browser_pane.h"

#include <shellapi.h>

namespace kestrin::win {
namespace {

constexpr wchar_t kPaneClass[] = L"KestrinSEOBrowserPane";
constexpr int kOpenButton = 1;

// The pane keeps its url in a heap string of its own, freed when the pane is destroyed.
LRESULT CALLBACK pane_proc(HWND pane, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* url = reinterpret_cast<std::wstring*>(GetWindowLongPtrW(pane, GWLP_USERDATA));
  switch (message) {
    case WM_NCCREATE: {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(pane, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(new std::wstring(static_cast<const wchar_t*>(create->lpCreateParams))));
      break;
    }
    case WM_COMMAND:
      if (LOWORD(wparam) == kOpenButton && url != nullptr) {
        ShellExecuteW(nullptr, L"open", url->c_str(), nullptr, nullptr, SW_SHOWNORMAL);
        return 0;
      }
      break;
    case WM_NCDESTROY:
      delete url;
      SetWindowLongPtrW(pane, GWLP_USERDATA, 0);
      break;
    default:
      break;
  }
  return DefWindowProcW(pane, message, wparam, lparam);
}

}  // namespace

HWND create_browser_pane(HWND parent, const RECT& area, int id, const std::wstring& url) {
  const auto instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(parent, GWLP_HINSTANCE));
  WNDCLASSW pane_class{};
  pane_class.lpfnWndProc = pane_proc;
  pane_class.hInstance = instance;
  pane_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  pane_class.hbrBackground = GetSysColorBrush(COLOR_WINDOW);
  pane_class.lpszClassName = kPaneClass;
  RegisterClassW(&pane_class);  // fails harmlessly when the class is there already
  HWND pane = CreateWindowExW(0, kPaneClass, L"", WS_CHILD | WS_CLIPSIBLINGS, area.left, area.top,
                              area.right - area.left, area.bottom - area.top, parent,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance,
                              const_cast<wchar_t*>(url.c_str()));
  if (pane == nullptr) return nullptr;
  const HFONT font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  HWND line = CreateWindowExW(0, L"STATIC", (L"此处无法显示网页 " + url).c_str(), WS_CHILD | WS_VISIBLE | SS_LEFT,
                              16, 16, 600, 20, pane, nullptr, instance, nullptr);
  HWND open = CreateWindowExW(0, L"BUTTON", L"在浏览器中打开", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
                              16, 44, 140, 28, pane, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kOpenButton)),
                              instance, nullptr);
  for (HWND child : {line, open}) {
    if (child != nullptr) SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  }
  return pane;
}

}  // namespace kestrin::win
