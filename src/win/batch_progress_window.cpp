#include "win/batch_progress_window.h"

#include <commctrl.h>

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "session/layout.h"
#include "session/placement.h"
#include "win/control_ids.h"
#include "win/dpi.h"
#include "win/wide_text.h"

namespace kestrin::win {
namespace {

namespace layout = session::layout;

// Places and sizes at 96 DPI, scaled to the window's DPI.
constexpr int kWidth = layout::kBatchWindowWidth;
constexpr int kHeight = layout::kBatchWindowHeight;
// The narrowest summary line beside the buttons (at 96 DPI).
constexpr int kSummaryWidth = 120;
constexpr int kMargin = 8;
constexpr int kButtonWidth = 96;
constexpr int kButtonHeight = 28;
constexpr int kBarHeight = 20;
constexpr int kColumnWidths[] = {220, 70, 240};
constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW & ~WS_MAXIMIZEBOX;
constexpr UINT kDpiChanged = 0x02E0;  // WM_DPICHANGED

// The window's outer size at `dpi`: at 96 DPI the layout's; at any other its client area
// scaled and the frame of that DPI around it.
SIZE outer_size(UINT dpi) {
  if (dpi == kLayoutDpi) return {kWidth, kHeight};
  const RECT frame96 = frame_around(0, 0, kStyle, 0, kLayoutDpi);
  const int client_width = kWidth - (frame96.right - frame96.left);
  const int client_height = kHeight - (frame96.bottom - frame96.top);
  const RECT frame = frame_around(scaled(client_width, dpi), scaled(client_height, dpi), kStyle, 0, dpi);
  return {frame.right - frame.left, frame.bottom - frame.top};
}

int clamped(std::size_t count) {
  return static_cast<int>(std::min<std::size_t>(count, std::numeric_limits<int>::max()));
}

HWND child(HWND parent, const wchar_t* kind, const wchar_t* text, DWORD style, int id) {
  HWND made = CreateWindowExW(0, kind, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 10, 10, parent,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                              reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(parent, GWLP_HINSTANCE)), nullptr);
  return made;
}

}  // namespace

BatchProgressWindow::BatchProgressWindow(HINSTANCE instance, HWND owner, Callbacks callbacks)
    : callbacks_(std::move(callbacks)) {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = window_proc;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.hIcon = program_icon(instance);
  window_class.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
  window_class.lpszClassName = kBatchWindowClass;
  RegisterClassW(&window_class);  // fails harmlessly when the class is there already

  // Over the middle of the main window, wherever that is, at its DPI.
  dpi_ = window_dpi(owner);
  const SIZE size = outer_size(dpi_);
  RECT over{};
  GetWindowRect(owner, &over);
  const int left = over.left + ((over.right - over.left) - size.cx) / 2;
  const int top = over.top + ((over.bottom - over.top) - size.cy) / 2;
  window_ = CreateWindowExW(0, kBatchWindowClass, wide_from_utf8(layout::kBatchWindowTitle).c_str(), kStyle, left, top,
                            size.cx, size.cy, owner, nullptr, instance, this);
  if (window_ == nullptr) return;
  font_ = default_gui_font(dpi_);

  bar_ = child(window_, PROGRESS_CLASSW, L"", 0, kBatchBar);
  list_ = CreateWindowExW(WS_EX_CLIENTEDGE, WC_LISTVIEWW, L"",
                          WS_CHILD | WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_SHOWSELALWAYS | LVS_NOSORTHEADER, 0,
                          0, 10, 10, window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kBatchList)), instance,
                          nullptr);
  if (list_ != nullptr) {
    SendMessageW(list_, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
    for (int column = 0; column < 3; ++column) {
      std::wstring header = wide_from_utf8(layout::kBatchColumns[static_cast<std::size_t>(column)]);
      LVCOLUMNW spec{};
      spec.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
      spec.pszText = header.data();
      spec.cx = scaled(kColumnWidths[column], dpi_);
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
  set_fonts();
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
    case kDpiChanged:
      change_dpi(LOWORD(wparam), reinterpret_cast<const RECT*>(lparam));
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

void BatchProgressWindow::set_fonts() {
  for (HWND control : {list_, bar_, summary_, stop_, retry_, open_folder_, hide_}) {
    if (control != nullptr) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(gui_font(font_)), FALSE);
  }
}

void BatchProgressWindow::change_dpi(UINT dpi, const RECT* suggested) {
  if (window_ == nullptr || dpi == 0) return;
  const UINT before = dpi_;
  dpi_ = dpi;
  Font old_font = std::move(font_);
  font_ = default_gui_font(dpi_);
  set_fonts();
  // The columns keep the widths the user gave them, in the new DPI's pixels.
  for (int column = 0; column < 3; ++column) {
    const auto width = static_cast<int>(SendMessageW(list_, LVM_GETCOLUMNWIDTH, column, 0));
    SendMessageW(list_, LVM_SETCOLUMNWIDTH, column, MulDiv(width, static_cast<int>(dpi_), static_cast<int>(before)));
  }
  // The frame keeps its client area's size at 96 DPI, scaled; the window stays where it is
  // when no place is suggested. WM_SIZE lays the controls out.
  rescale_client_area(window_, kStyle, before, dpi_, suggested);
  lay_out();
}

void BatchProgressWindow::lay_out() {
  if (window_ == nullptr) return;
  RECT client{};
  GetClientRect(window_, &client);
  const int width = client.right - client.left;
  const int height = client.bottom - client.top;
  const int margin = scaled(kMargin, dpi_);
  const int button_width = scaled(kButtonWidth, dpi_);
  const int button_height = scaled(kButtonHeight, dpi_);
  const int bar_height = scaled(kBarHeight, dpi_);
  const int buttons_top = height - margin - button_height;
  int left = width - margin - 4 * button_width - 3 * margin / 2;
  // The summary goes left of the buttons where it has room, else on a line of its own above
  // them (a window as narrow as the main window's left half).
  const bool summary_beside = left - 2 * margin >= scaled(kSummaryWidth, dpi_);
  const int list_bottom = summary_beside ? buttons_top - margin : buttons_top - margin / 2 - button_height - margin;
  MoveWindow(bar_, margin, margin, width - 2 * margin, bar_height, TRUE);
  const int list_top = margin + bar_height + margin;
  const int list_width = width - 2 * margin;
  MoveWindow(list_, margin, list_top, list_width, std::max(0, list_bottom - list_top), TRUE);
  // The columns share the list's width: the name, the state, and the reason the rest.
  const int room = std::max(0, list_width - GetSystemMetrics(SM_CXVSCROLL) - 4);
  const int columns[] = {room * 2 / 5, room / 7, room - room * 2 / 5 - room / 7};
  for (int column = 0; column < 3; ++column) SendMessageW(list_, LVM_SETCOLUMNWIDTH, column, columns[column]);
  if (summary_beside) {
    MoveWindow(summary_, margin, buttons_top, std::max(0, left - 2 * margin), button_height, TRUE);
  } else {
    MoveWindow(summary_, margin, buttons_top - margin / 2 - button_height, list_width, button_height, TRUE);
    left = std::max(margin, left);
  }
  for (HWND button : {stop_, retry_, open_folder_, hide_}) {
    MoveWindow(button, left, buttons_top, button_width, button_height, TRUE);
    left += button_width + margin / 2;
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
