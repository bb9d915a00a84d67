// A pane that shows a web page in the system's web-browser control, or a short line and a
// button that opens the page in the default browser when the control cannot show it.
#pragma once
#include <windows.h>
#include <string>
namespace kestrin::win {
// A child window of `parent` covering `area`, with control id `id`, showing `url`. When the
// browser control cannot be created, or its first page does not complete within 10 seconds,
// it shows a Chinese line and a button that opens `url` in the default browser. The child
// window owns everything it creates and frees it when destroyed. nullptr only when the child
// window itself cannot be created.
// Call it on the thread that runs `parent`'s messages: the pane initialises OLE there for its
// own lifetime (OleInitialize, undone when it is destroyed); on a thread of the multithreaded
// apartment it shows the line and the button.
[[nodiscard]] HWND create_browser_pane(HWND parent, const RECT& area, int id, const std::wstring& url);
}  // namespace kestrin::win
