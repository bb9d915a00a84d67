// The browser pane with the browser control's class chosen by the caller, so that tests can
// name a class that does not exist and see the pane without a browser.
#pragma once
#include <windows.h>
#include <string>
namespace kestrin::win {

// create_browser_pane, hosting the COM class `control` (CLSID_WebBrowser there) in place of
// the system's web-browser control. A class that cannot be created gives the fallback at once.
[[nodiscard]] HWND create_browser_pane_hosting(HWND parent, const RECT& area, int id, const std::wstring& url,
                                               const CLSID& control);

// The control ids of the fallback's line and button inside the pane.
inline constexpr int kPaneLineId = 1;
inline constexpr int kPaneButtonId = 2;

}  // namespace kestrin::win
