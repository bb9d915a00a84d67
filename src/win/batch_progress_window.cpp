#include "win/batch_progress_window.h"

#include <commctrl.h>

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "session/layout.h"
#include "session/placement.h"
#include "win/control_ids.h"
#include "win/wide_text.h"

namespace kestrin::win {
namespace {

namespace layout = session::layout;

constexpr int kWidth = layout::kBatchWindowWidth;
constexpr int kHeight = layout::kBatchWindowHeight;
constexpr int kMargin = 8;
constexpr int kButtonWidth = 96;
constexpr int kButtonHeight = 28;
constexpr int kBarHeight = 20;

int clamped(std::size_t count) {
  return static_cast<int>(std::min<std::size_t>(count, std::numeric_limits<int>::max()));
}

HWND child(HWND parent, const wchar_t* kind, const wchar_t* text, DWORD style, int id) {
  HWND made = CreateWindowExW(0, kind, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 10, 10, parent,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                              reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(parent, GWLP_HINSTANCE)), nullptr);
  if (made != nullptr) SendMessageW(made, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
  return made;
}

}  // namespace

BatchProgressWindow::BatchProgressWindow(HINSTANCE instance, HWND owner, Callbacks callbacks)
    : callbacks_(std::move(callbacks)) {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = window_proc;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
  window_class.lpszClassName = kBatchWindowClass;
  RegisterClassW(&window_class);  // fails harmlessly when the class is there already

  // Over the middle of the main window, wherever that is.
  RECT over{};
  GetWindowRect(owner, &over);
  const int left = over.left + ((over.right - over.left) - kWidth) / 2;
  const int top = over.top + ((over.bottom - over.top) - kHeight) / 2;
  window_ = CreateWindowExW(0, kBatchWindowClass, wide_from_utf8(layout::kBatchWindowTitle).c_str(), WS_OVERLAPPEDWINDOW & ~WS_MAXIMIZEBOX, left, top,
                            kWidth, kHeight, owner, nullptr, instance, this);
  if (window_ == nullptr) return;

  bar_ = child(window_, PROGRESS_CLASSW, L"", 0, kBatchBar);
  list_ = CreateWindowExW(WS_EX_CLIENTEDGE, WC_LISTVIEWW, L"",
                          WS_CHILD | WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_SHOWSELALWAYS | LVS_NOSORTHEADER, 0,
                          0, 10, 10, window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kBatchList)), instance,
                          nullptr);
  if (list_ != nullptr) {
    SendMessageW(list_, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
    SendMessageW(list_, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
    const int widths[] = {220, 70, 240};
    for (int column = 0; column < 3; ++column) {
      std::wstring header = wide_from_utf8(layout::kBatchColumns[static_cast<std::size_t>(column)]);
      LVCOLUMNW spec{};
      spec.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
      spec.pszText = header.data();
      spec.cx = widths[column];
      spec.iSubItem = column;
      SendMessageW(list_, LVM_INSERTCOLUMNW, column, reinterpret_cast<LPARAM>(&spec));
    }
  }
  summary_ = child(window_, L"STATIC", L"", SS_LEFT | SS_CENTERIMAGE, kBatchSummary);
  constexpr DWORD push = WS_TABSTOP | BS_PUSHBUTTON;
  stop_ = child(window_, L"BUTTON", wide_from_utf8(layout::kBatchStopCaption).c_str(), push, kBatchStop);
  retry_ = child(window_, L"BUTTON", wide_from_utf8(layout::kBatchRetryCaption).c_str(), push, kBatchRetry);
  open_folder_ =
      child(window_, L"BUTTON", wide_from_utf8(layout::kBatchOpenFolderCaption).c_str(), push, kBatchOpenFolder);
  hide_ = child(window_, L"BUTTON", wide_from_utf8(layout::kBatchHideCaption).c_str(), push, kBatchHide);
  lay_out();
}

BatchProgressWindow::~BatchProgressWindow() {
  if (window_ != nullptr) {
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
  }
}

LRESULT CALLBACK BatchProgressWindow::window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<BatchProgressWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self != nullptr && self->window_ == window) return self->handle(message, wparam, lparam);
  return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT BatchProgressWindow::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_SIZE:
      lay_out();
      return 0;
    case WM_NCDESTROY: {  // destroyed with its owner
      HWND gone = window_;
      window_ = nullptr;
      SetWindowLongPtrW(gone, GWLP_USERDATA, 0);
      return DefWindowProcW(gone, message, wparam, lparam);
    }
    case WM_CLOSE:  // hidden only: the jobs go on
      ShowWindow(window_, SW_HIDE);
      return 0;
    case WM_COMMAND:
      if (HIWORD(wparam) == BN_CLICKED) {
        switch (LOWORD(wparam)) {
          case kBatchStop:
            if (callbacks_.stop) callbacks_.stop();
            return 0;
          case kBatchRetry:
            if (callbacks_.retry) callbacks_.retry();
            return 0;
          case kBatchOpenFolder:
            if (callbacks_.open_folder) callbacks_.open_folder();
            return 0;
          case kBatchHide:
            ShowWindow(window_, SW_HIDE);
            return 0;
          default:
            break;
        }
      }
      break;
    default:
      break;
  }
  return DefWindowProcW(window_, message, wparam, lparam);
}

void BatchProgressWindow::lay_out() {
  if (window_ == nullptr) return;
  RECT client{};
  GetClientRect(window_, &client);
  const int width = client.right - client.left;
  const int height = client.bottom - client.top;
  const int buttons_top = height - kMargin - kButtonHeight;
  MoveWindow(bar_, kMargin, kMargin, width - 2 * kMargin, kBarHeight, TRUE);
  const int list_top = kMargin + kBarHeight + kMargin;
  MoveWindow(list_, kMargin, list_top, width - 2 * kMargin, std::max(0, buttons_top - kMargin - list_top), TRUE);
  int left = width - kMargin - 4 * kButtonWidth - 3 * kMargin / 2;
  MoveWindow(summary_, kMargin, buttons_top, std::max(0, left - 2 * kMargin), kButtonHeight, TRUE);
  for (HWND button : {stop_, retry_, open_folder_, hide_}) {
    MoveWindow(button, left, buttons_top, kButtonWidth, kButtonHeight, TRUE);
    left += kButtonWidth + kMargin / 2;
  }
}

void BatchProgressWindow::set_cell(std::size_t row, int column, std::string_view utf8) {
  std::wstring text = wide_from_utf8(utf8);
  LVITEMW item{};
  item.iSubItem = column;
  item.pszText = text.data();
  SendMessageW(list_, LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

void BatchProgressWindow::show_progress(const session::BatchProgress& batch) {
  if (window_ == nullptr) return;
  const std::size_t rows = batch.row_count();
  SendMessageW(list_, WM_SETREDRAW, FALSE, 0);
  SendMessageW(list_, LVM_DELETEALLITEMS, 0, 0);
  for (std::size_t row = 0; row < rows; ++row) {
    const session::BatchProgress::Row shown = batch.row(row);
    std::wstring name = wide_from_utf8(shown.name);
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = clamped(row);
    item.pszText = name.data();
    SendMessageW(list_, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    set_cell(row, 1, shown.state);
    set_cell(row, 2, shown.reason);
  }
  SendMessageW(list_, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(list_, nullptr, TRUE);
  show_counts(batch);
}

void BatchProgressWindow::show_row(const session::BatchProgress& batch, std::size_t row) {
  if (window_ == nullptr) return;
  if (row >= batch.row_count()) return;
  if (SendMessageW(list_, LVM_GETITEMCOUNT, 0, 0) != static_cast<LRESULT>(batch.row_count())) {
    show_progress(batch);
    return;
  }
  const session::BatchProgress::Row shown = batch.row(row);
  set_cell(row, 1, shown.state);
  set_cell(row, 2, shown.reason);
  show_counts(batch);
}

void BatchProgressWindow::reveal_row(std::size_t row) {
  if (window_ != nullptr) SendMessageW(list_, LVM_ENSUREVISIBLE, static_cast<WPARAM>(clamped(row)), FALSE);
}

void BatchProgressWindow::show_counts(const session::BatchProgress& batch) {
  SendMessageW(bar_, PBM_SETRANGE32, 0, std::max(1, clamped(batch.bar_maximum())));
  SendMessageW(bar_, PBM_SETPOS, static_cast<WPARAM>(clamped(batch.bar_value())), 0);
  SetWindowTextW(summary_, wide_from_utf8(batch.summary()).c_str());
  EnableWindow(stop_, batch.can_stop() ? TRUE : FALSE);
  EnableWindow(retry_, batch.can_retry() ? TRUE : FALSE);
}

void BatchProgressWindow::show() {
  if (window_ == nullptr) return;
  HWND owner = GetWindow(window_, GW_OWNER);
  if (!IsWindowVisible(window_) && owner != nullptr) {
    // Beside the main window where its screen has room, over its left half where not.
    RECT main{};
    RECT own{};
    GetWindowRect(owner, &main);
    GetWindowRect(window_, &own);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    layout::Rect area{};
    if (GetMonitorInfoW(MonitorFromWindow(owner, MONITOR_DEFAULTTONEAREST), &monitor)) {
      const RECT& work = monitor.rcWork;
      area = {work.left, work.top, work.right - work.left, work.bottom - work.top};
    }
    const layout::Rect place = session::batch_window_place(
        {main.left, main.top, main.right - main.left, main.bottom - main.top}, own.right - own.left,
        own.bottom - own.top, area);
    SetWindowPos(window_, nullptr, place.left, place.top, place.width, place.height, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  ShowWindow(window_, SW_SHOWNORMAL);
  SetForegroundWindow(window_);
}

}  // namespace kestrin::win
