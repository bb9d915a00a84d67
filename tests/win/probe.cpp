// kestrin_win_probe: reads the Win32 window of kestrinseo.exe from outside, for the window
// tests that drive it with xdotool under wine. One command per run; prints UTF-8 on stdout,
// exits 0 when it found what it was asked about, 1 otherwise.
// WINDOW is main, batch or compare (the comparison view).
//   window main|batch         the window's frame and client area on the screen, its style
//                             flags and its title: "x y w h cx cy cw ch maximize sizing TITLE"
//   rect main|batch ID        the control's rectangle on the screen: "x y w h"
//   text main|batch ID        the control's text (line breaks kept as CR LF)
//   visible main|batch ID     1 or 0
//   enabled main|batch ID     1 or 0
//   tab N                     the rectangle of tab N (0-based) of 选择夹1 on the screen
//   selected-tab              the tab selected in 选择夹1
//   rows [WINDOW ID]          the 批量处理进度 list (or list view ID of WINDOW), one line per
//                             row, its cells between tabs: file TAB state TAB reason
//   progress                  the bar's position and range: "pos max"
//   places main|batch         each child's id and place in the window's client area, one a
//                             line: "id left top width height"
//   dpi-changed main|batch DPI  sends the window WM_DPICHANGED for DPI (no suggested frame)
//   hold PATH SECONDS         keeps the file open, not shared for deletion, for SECONDS
//   row-rect WINDOW ID N      row N of list view ID on the screen: "x y w h"
//   marks WINDOW ID           the runs of a RichEdit's text on a background of their own, one
//                             a line: "first length RRGGBB" (UTF-16 units, one a paragraph mark)
//   scroll-top WINDOW ID      how far a RichEdit's view is scrolled down, in pixels
//   menu                      the program's open popup menu on the screen: "x y w h"
// KESTRIN_WIN_DESKTOP names the desktop the program runs on (wine's explorer /desktop=NAME).
//   dialog-edit               the text of the first edit box of that dialog (a file name box)
//   tree                      the folder tree of a dialog of the program: its rectangle on
//                             the screen and the item selected: "x y w h TEXT"
//   dialog                    a dialog box of the program (of any program on the desktop when
//                             there is no main window): its title, then the text of each of
//                             its static controls, one a line
#include <windows.h>
#include <commctrl.h>
#include <richedit.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "win/control_ids.h"

namespace {

using kestrin::win::kBatchWindowClass;
using kestrin::win::kComparisonWindowClass;
using kestrin::win::kMainWindowClass;

std::string utf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size, nullptr, nullptr);
  return out;
}

void print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

std::wstring window_text(HWND window) {
  const auto length = SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const auto got = SendMessageW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<std::size_t>(got));
  return text;
}

HWND top(const char* which) {
  const std::string name = which;
  const wchar_t* kind = name == "batch"     ? kBatchWindowClass
                        : name == "compare" ? kComparisonWindowClass
                                            : kMainWindowClass;
  return FindWindowW(kind, nullptr);
}

// Memory in the process that owns `window`, for the messages that take a pointer.
class RemoteBuffer {
 public:
  RemoteBuffer(HWND window, std::size_t size) : size_(size) {
    DWORD process_id = 0;
    GetWindowThreadProcessId(window, &process_id);
    process_ = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, process_id);
    if (process_ != nullptr) address_ = VirtualAllocEx(process_, nullptr, size, MEM_COMMIT, PAGE_READWRITE);
  }
  ~RemoteBuffer() {
    if (address_ != nullptr) VirtualFreeEx(process_, address_, 0, MEM_RELEASE);
    if (process_ != nullptr) CloseHandle(process_);
  }
  RemoteBuffer(const RemoteBuffer&) = delete;
  RemoteBuffer& operator=(const RemoteBuffer&) = delete;
  [[nodiscard]] bool ok() const { return address_ != nullptr; }
  [[nodiscard]] void* at(std::size_t offset = 0) const { return static_cast<char*>(address_) + offset; }
  bool write(const void* data, std::size_t size, std::size_t offset = 0) const {
    return WriteProcessMemory(process_, at(offset), data, size, nullptr) != 0;
  }
  bool read(void* data, std::size_t size, std::size_t offset = 0) const {
    return ReadProcessMemory(process_, at(offset), data, size, nullptr) != 0;
  }

 private:
  std::size_t size_;
  HANDLE process_ = nullptr;
  void* address_ = nullptr;
};

std::string rect_line(const RECT& r) {
  return std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right - r.left) + " " +
         std::to_string(r.bottom - r.top);
}

std::wstring list_cell(HWND list, int row, int column) {
  constexpr std::size_t kUnits = 1024;
  RemoteBuffer remote(list, sizeof(LVITEMW) + kUnits * sizeof(wchar_t));
  if (!remote.ok()) return L"?";
  LVITEMW item{};
  item.iSubItem = column;
  item.cchTextMax = kUnits;
  item.pszText = static_cast<wchar_t*>(remote.at(sizeof(LVITEMW)));
  remote.write(&item, sizeof item);
  SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(remote.at()));
  std::wstring text(kUnits, L'\0');
  remote.read(text.data(), kUnits * sizeof(wchar_t), sizeof(LVITEMW));
  text.resize(text.find(L'\0'));
  return text;
}

// The runs of `box`'s characters whose background is not the automatic one, read one character
// at a time through the selection, which is put back afterwards.
bool print_marks(HWND box) {
  RemoteBuffer remote(box, sizeof(CHARFORMAT2W) + 2 * sizeof(CHARRANGE) + sizeof(GETTEXTLENGTHEX));
  if (!remote.ok()) return false;
  constexpr std::size_t kRange = sizeof(CHARFORMAT2W);
  constexpr std::size_t kKept = kRange + sizeof(CHARRANGE);
  constexpr std::size_t kLength = kKept + sizeof(CHARRANGE);
  const GETTEXTLENGTHEX how{GTL_NUMCHARS | GTL_PRECISE, 1200};
  remote.write(&how, sizeof how, kLength);
  const auto length =
      static_cast<LONG>(SendMessageW(box, EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(remote.at(kLength)), 0));
  SendMessageW(box, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(remote.at(kKept)));
  std::string runs;
  LONG first = -1;
  COLORREF colour = 0;
  const auto end_run = [&](LONG at) {
    if (first < 0) return;
    char line[64];
    std::snprintf(line, sizeof line, "%ld %ld %02x%02x%02x\n", static_cast<long>(first), static_cast<long>(at - first),
                  GetRValue(colour), GetGValue(colour), GetBValue(colour));
    runs += line;
    first = -1;
  };
  for (LONG at = 0; at < length; ++at) {
    const CHARRANGE one{at, at + 1};
    remote.write(&one, sizeof one, kRange);
    SendMessageW(box, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(remote.at(kRange)));
    CHARFORMAT2W format{};
    format.cbSize = sizeof format;
    format.dwMask = CFM_BACKCOLOR;
    remote.write(&format, sizeof format);
    SendMessageW(box, EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(remote.at()));
    remote.read(&format, sizeof format);
    const bool automatic = (format.dwEffects & CFE_AUTOBACKCOLOR) != 0;
    if (first >= 0 && (automatic || format.crBackColor != colour)) end_run(at);
    if (!automatic && first < 0) {
      first = at;
      colour = format.crBackColor;
    }
  }
  end_run(length);
  SendMessageW(box, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(remote.at(kKept)));
  print(runs);
  return true;
}

BOOL CALLBACK find_menu(HWND window, LPARAM param) {
  auto* found = reinterpret_cast<std::pair<DWORD, HWND>*>(param);
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  DWORD process_id = 0;
  GetWindowThreadProcessId(window, &process_id);
  if (process_id == found->first && std::wstring(name) == L"#32768" && IsWindowVisible(window)) {
    found->second = window;
    return FALSE;
  }
  return TRUE;
}

struct Found {
  DWORD process_id = 0;
  HWND dialog = nullptr;
};

BOOL CALLBACK find_dialog(HWND window, LPARAM param) {
  auto* found = reinterpret_cast<Found*>(param);
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  DWORD process_id = 0;
  GetWindowThreadProcessId(window, &process_id);
  const bool ours = found->process_id == 0 || process_id == found->process_id;
  if (ours && std::wstring(name) == L"#32770" && IsWindowVisible(window)) {
    found->dialog = window;
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK find_edit(HWND child, LPARAM param) {
  wchar_t name[64] = {};
  GetClassNameW(child, name, 64);
  if (_wcsicmp(name, L"Edit") == 0 && IsWindowVisible(child)) {
    *reinterpret_cast<HWND*>(param) = child;
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK print_static(HWND child, LPARAM) {
  wchar_t name[64] = {};
  GetClassNameW(child, name, 64);
  if (_wcsicmp(name, L"Static") == 0 && IsWindowVisible(child)) {
    const std::wstring text = window_text(child);
    if (!text.empty()) print("\n" + utf8(text));
  }
  return TRUE;
}

// Prints a child of the window `parent` with its id and its place in the window's client area.
BOOL CALLBACK print_place(HWND child, LPARAM parent) {
  const auto window = reinterpret_cast<HWND>(parent);
  if (GetParent(child) != window) return TRUE;
  RECT r{};
  GetWindowRect(child, &r);
  MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&r), 2);
  print(std::to_string(GetDlgCtrlID(child)) + " " + std::to_string(r.left) + " " + std::to_string(r.top) + " " +
        std::to_string(r.right - r.left) + " " + std::to_string(r.bottom - r.top) + "\n");
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: kestrin_win_probe COMMAND [ARGS]\n");
    return 2;
  }
  _setmode(_fileno(stdout), _O_BINARY);  // the texts' CR LF as they are, and no CR added
  // The program runs on a desktop of its own (wine's explorer /desktop=NAME): look there.
  if (const char* desktop_name = std::getenv("KESTRIN_WIN_DESKTOP"); desktop_name != nullptr && *desktop_name != '\0') {
    const std::string name = desktop_name;
    HDESK desktop = OpenDesktopW(std::wstring(name.begin(), name.end()).c_str(), 0, FALSE, GENERIC_ALL);
    if (desktop == nullptr || !SetThreadDesktop(desktop)) {
      std::fprintf(stderr, "kestrin_win_probe: cannot reach the desktop %s\n", desktop_name);
      return 1;
    }
  }
  const std::string command = argv[1];
  if (command == "hold") {
    // Keeps a file open as a program using it does, refusing to share it for deletion, for the
    // given seconds: what the uninstaller meets when a file cannot go.
    if (argc < 4) return 2;
    const std::string path = argv[2];
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    print("held\n");
    std::fflush(stdout);
    Sleep(static_cast<DWORD>(std::atoi(argv[3])) * 1000);
    CloseHandle(file);
    return 0;
  }
  if (command == "dialog" || command == "dialog-edit") {
    Found found;  // without a main window: any dialog box on the desktop
    GetWindowThreadProcessId(top("main"), &found.process_id);
    EnumWindows(find_dialog, reinterpret_cast<LPARAM>(&found));
    if (found.dialog == nullptr) return 1;
    if (command == "dialog-edit") {
      HWND edit = nullptr;
      EnumChildWindows(found.dialog, find_edit, reinterpret_cast<LPARAM>(&edit));
      if (edit == nullptr) return 1;
      print(utf8(window_text(edit)));
      return 0;
    }
    print(utf8(window_text(found.dialog)));
    EnumChildWindows(found.dialog, print_static, 0);
    print("\n");
    return 0;
  }
  if (command == "tree") {
    Found found;
    GetWindowThreadProcessId(top("main"), &found.process_id);
    if (found.process_id == 0) return 1;
    EnumWindows(find_dialog, reinterpret_cast<LPARAM>(&found));
    if (found.dialog == nullptr) return 1;
    HWND tree = FindWindowExW(found.dialog, nullptr, WC_TREEVIEWW, nullptr);
    if (tree == nullptr) return 1;
    RECT r{};
    GetWindowRect(tree, &r);
    const auto selected = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
    if (selected == nullptr) {
      print(rect_line(r) + " \n");
      return 0;
    }
    constexpr std::size_t kUnits = 512;
    RemoteBuffer remote(tree, sizeof(TVITEMW) + kUnits * sizeof(wchar_t));
    if (!remote.ok()) return 1;
    TVITEMW item{};
    item.mask = TVIF_TEXT | TVIF_HANDLE;
    item.hItem = selected;
    item.cchTextMax = kUnits;
    item.pszText = static_cast<wchar_t*>(remote.at(sizeof(TVITEMW)));
    remote.write(&item, sizeof item);
    SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(remote.at()));
    std::wstring text(kUnits, L'\0');
    remote.read(text.data(), kUnits * sizeof(wchar_t), sizeof(TVITEMW));
    text.resize(text.find(L'\0'));
    print(rect_line(r) + " " + utf8(text) + "\n");
    return 0;
  }
  if (command == "menu") {
    std::pair<DWORD, HWND> found{0, nullptr};
    GetWindowThreadProcessId(top("main"), &found.first);
    if (found.first == 0) return 1;
    EnumWindows(find_menu, reinterpret_cast<LPARAM>(&found));
    if (found.second == nullptr) return 1;
    RECT r{};
    GetWindowRect(found.second, &r);
    print(rect_line(r) + "\n");
    return 0;
  }
  if (command == "tab" || command == "selected-tab") {
    HWND tabs = GetDlgItem(top("main"), kestrin::win::kTabs);
    if (tabs == nullptr) return 1;
    if (command == "selected-tab") {
      print(std::to_string(SendMessageW(tabs, TCM_GETCURSEL, 0, 0)) + "\n");
      return 0;
    }
    if (argc < 3) return 2;
    RemoteBuffer remote(tabs, sizeof(RECT));
    if (!remote.ok() || !SendMessageW(tabs, TCM_GETITEMRECT, std::atoi(argv[2]), reinterpret_cast<LPARAM>(remote.at()))) {
      return 1;
    }
    RECT r{};
    remote.read(&r, sizeof r);
    MapWindowPoints(tabs, nullptr, reinterpret_cast<POINT*>(&r), 2);
    print(rect_line(r) + "\n");
    return 0;
  }
  if (command == "rows" || command == "progress") {
    HWND batch = top("batch");
    if (batch == nullptr && (command == "progress" || argc < 4)) return 1;
    if (command == "progress") {
      HWND bar = GetDlgItem(batch, kestrin::win::kBatchBar);
      const auto position = SendMessageW(bar, PBM_GETPOS, 0, 0);
      const auto maximum = SendMessageW(bar, PBM_GETRANGE, FALSE, 0);
      print(std::to_string(position) + " " + std::to_string(maximum) + "\n");
      return 0;
    }
    HWND list = GetDlgItem(batch, kestrin::win::kBatchList);
    if (argc >= 4) list = GetDlgItem(top(argv[2]), std::atoi(argv[3]));
    if (list == nullptr) return 1;
    const auto rows = SendMessageW(list, LVM_GETITEMCOUNT, 0, 0);
    const auto header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
    const auto columns = SendMessageW(header, HDM_GETITEMCOUNT, 0, 0);
    for (int row = 0; row < rows; ++row) {
      std::string line;
      for (int column = 0; column < columns; ++column) {
        line += (column > 0 ? "\t" : "") + utf8(list_cell(list, row, column));
      }
      print(line + "\n");
    }
    return 0;
  }
  if (argc < 3) return 2;
  HWND window = top(argv[2]);
  if (window == nullptr) return 1;
  if (command == "dpi-changed") {
    // As the system tells a window that its DPI changed, without a suggested frame (a pointer
    // would not cross processes): the window keeps its corner and lays itself out again.
    if (argc < 4) return 2;
    const int dpi = std::atoi(argv[3]);
    SendMessageW(window, 0x02E0 /* WM_DPICHANGED */, MAKEWPARAM(dpi, dpi), 0);
    return 0;
  }
  if (command == "places") {
    // Every child's id and its rectangle in the window's client area: id left top width height.
    EnumChildWindows(window, print_place, reinterpret_cast<LPARAM>(window));
    return 0;
  }
  if (command == "window") {
    RECT frame{};
    GetWindowRect(window, &frame);
    RECT client{};
    GetClientRect(window, &client);
    MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&client), 2);
    const LONG style = GetWindowLongW(window, GWL_STYLE);
    print(rect_line(frame) + " " + rect_line(client) + " " + ((style & WS_MAXIMIZEBOX) ? "1" : "0") + " " +
          ((style & WS_THICKFRAME) ? "1" : "0") + " " + utf8(window_text(window)) + "\n");
    return 0;
  }
  if (argc < 4) return 2;
  HWND control = GetDlgItem(window, std::atoi(argv[3]));
  if (control == nullptr) return 1;
  if (command == "row-rect") {
    if (argc < 5) return 2;
    RemoteBuffer remote(control, sizeof(RECT));
    RECT r{};
    r.left = LVIR_BOUNDS;
    if (!remote.ok() || !remote.write(&r, sizeof r) ||
        !SendMessageW(control, LVM_GETITEMRECT, std::atoi(argv[4]), reinterpret_cast<LPARAM>(remote.at()))) {
      return 1;
    }
    remote.read(&r, sizeof r);
    MapWindowPoints(control, nullptr, reinterpret_cast<POINT*>(&r), 2);
    print(rect_line(r) + "\n");
  } else if (command == "marks") {
    if (!print_marks(control)) return 1;
  } else if (command == "scroll-top") {
    RemoteBuffer remote(control, sizeof(POINT));
    if (!remote.ok()) return 1;
    SendMessageW(control, EM_GETSCROLLPOS, 0, reinterpret_cast<LPARAM>(remote.at()));
    POINT at{};
    remote.read(&at, sizeof at);
    print(std::to_string(at.y) + "\n");
  } else if (command == "rect") {
    RECT r{};
    GetWindowRect(control, &r);
    print(rect_line(r) + "\n");
  } else if (command == "text") {
    print(utf8(window_text(control)));
  } else if (command == "visible") {
    print(IsWindowVisible(control) ? "1\n" : "0\n");
  } else if (command == "enabled") {
    print(IsWindowEnabled(control) ? "1\n" : "0\n");
  } else {
    return 2;
  }
  return 0;
}
