#include "win/comparison_window.h"

#include <commctrl.h>
#include <richedit.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include "session/layout.h"
#include "win/control_ids.h"
#include "win/dpi.h"
#include "win/wide_text.h"

namespace kestrin::win {
namespace {

namespace layout = session::layout;

// Places and sizes at 96 DPI, scaled to the window's DPI.
constexpr int kWidth = layout::kComparisonWidth;
constexpr int kHeight = layout::kComparisonHeight;
constexpr int kMinimumWidth = 420;
constexpr int kMinimumHeight = 260;
constexpr int kMargin = 8;
constexpr int kCaptionHeight = 20;
constexpr int kButtonWidth = 96;
constexpr int kButtonHeight = 28;
constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW;
constexpr UINT kDpiChanged = 0x02E0;  // WM_DPICHANGED
constexpr COLORREF kMark = RGB(layout::kChangeMark.red, layout::kChangeMark.green, layout::kChangeMark.blue);

// The window's outer size at `dpi`: at 96 DPI the layout's; at any other its client area
// scaled and the frame of that DPI around it.
SIZE outer_size(int width, int height, UINT dpi) {
  if (dpi == kLayoutDpi) return {width, height};
  const RECT frame96 = frame_around(0, 0, kStyle, 0, kLayoutDpi);
  const RECT frame = frame_around(scaled(width - (frame96.right - frame96.left), dpi),
                                  scaled(height - (frame96.bottom - frame96.top), dpi), kStyle, 0, dpi);
  return {frame.right - frame.left, frame.bottom - frame.top};
}

HWND child(HWND parent, const wchar_t* kind, const std::wstring& text, DWORD style, DWORD ex_style, int id) {
  return CreateWindowExW(ex_style, kind, text.c_str(), WS_CHILD | WS_VISIBLE | style, 0, 0, 10, 10, parent,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                         reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(parent, GWLP_HINSTANCE)), nullptr);
}

// What EM_STREAMIN reads a box's text from: UTF-16 units, handed over in whole units.
struct WideSource {
  std::wstring_view text;
  std::size_t at = 0;
};

DWORD CALLBACK read_units(DWORD_PTR cookie, LPBYTE buffer, LONG wanted, LONG* given) {
  auto* source = reinterpret_cast<WideSource*>(cookie);
  const std::size_t units =
      std::min(source->text.size() - source->at, static_cast<std::size_t>(std::max<LONG>(wanted, 0)) / sizeof(wchar_t));
  if (units > 0) std::memcpy(buffer, source->text.data() + source->at, units * sizeof(wchar_t));
  source->at += units;
  *given = static_cast<LONG>(units * sizeof(wchar_t));
  return 0;
}

// Replaces `box`'s text with `utf8` as plain text: streamed in, so that a text beginning with
// "{\rtf" is shown as it stands rather than read as RTF. Each LF becomes the box's paragraph
// mark, one unit, as the marks count it.
void set_plain_text(HWND box, std::string_view utf8) {
  const std::wstring wide = wide_from_utf8(utf8);
  WideSource source{wide};
  EDITSTREAM stream{};
  stream.dwCookie = reinterpret_cast<DWORD_PTR>(&source);
  stream.pfnCallback = read_units;
  SendMessageW(box, EM_STREAMIN, SF_TEXT | SF_UNICODE, reinterpret_cast<LPARAM>(&stream));
}

void select(HWND box, LONG first, LONG last) {
  CHARRANGE range{first, last};
  SendMessageW(box, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
}

// The top of the box's view in its text, in pixels.
int view_top(HWND box) {
  POINT at{};
  SendMessageW(box, EM_GETSCROLLPOS, 0, reinterpret_cast<LPARAM>(&at));
  return at.y;
}

void scroll_to(HWND box, int top) {
  POINT at{};
  SendMessageW(box, EM_GETSCROLLPOS, 0, reinterpret_cast<LPARAM>(&at));
  at.y = top;
  SendMessageW(box, EM_SETSCROLLPOS, 0, reinterpret_cast<LPARAM>(&at));
}

// How far the view of `box` can go down, in pixels (0 when the whole text fits): where the box
// stops when asked to go past its end. (The scroll bar's range is no measure of it: some
// RichEdits keep room below the text in it.) The view is put back where it was.
int view_range(HWND box) {
  const int top = view_top(box);
  scroll_to(box, 0x3FFFFFFF);
  const int range = std::max(0, view_top(box));
  scroll_to(box, top);
  return range;
}

// The messages after which a box may have scrolled: its bar, the wheel, the keys, a drag of
// the selection past its edge (and the timer that goes on scrolling), a new size.
bool may_scroll(UINT message) {
  switch (message) {
    case WM_VSCROLL:
    case WM_MOUSEWHEEL:
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_MOUSEMOVE:
    case WM_TIMER:
    case WM_SIZE:
      return true;
    default:
      return false;
  }
}

}  // namespace

ComparisonWindow::ComparisonWindow(HINSTANCE instance, HWND owner, DWORD& error) {
  error = 0;
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = window_proc;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.hIcon = program_icon(instance);
  window_class.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
  window_class.lpszClassName = kComparisonWindowClass;
  RegisterClassW(&window_class);  // fails harmlessly when the class is there already

  // Over the middle of the main window, at its DPI.
  dpi_ = window_dpi(owner);
  const SIZE size = outer_size(kWidth, kHeight, dpi_);
  RECT over{};
  GetWindowRect(owner, &over);
  const int left = over.left + ((over.right - over.left) - size.cx) / 2;
  const int top = over.top + ((over.bottom - over.top) - size.cy) / 2;
  window_ = CreateWindowExW(0, kComparisonWindowClass, wide_from_utf8(layout::kComparisonTitle).c_str(), kStyle,
                            std::max<int>(left, 0), std::max<int>(top, 0), size.cx, size.cy, owner, nullptr, instance,
                            this);
  if (window_ == nullptr) {
    error = GetLastError();
    return;
  }
  font_ = default_gui_font(dpi_);

  input_caption_ = child(window_, L"STATIC", wide_from_utf8(layout::kComparisonInputCaption), SS_LEFT | SS_CENTERIMAGE,
                         0, kComparisonInputCaption);
  output_caption_ = child(window_, L"STATIC", wide_from_utf8(layout::kComparisonOutputCaption),
                          SS_LEFT | SS_CENTERIMAGE, 0, kComparisonOutputCaption);
  constexpr DWORD box_style =
      WS_VSCROLL | WS_TABSTOP | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | ES_DISABLENOSCROLL;
  input_ = child(window_, MSFTEDIT_CLASS, L"", box_style, WS_EX_CLIENTEDGE, kComparisonInput);
  output_ = child(window_, MSFTEDIT_CLASS, L"", box_style, WS_EX_CLIENTEDGE, kComparisonOutput);
  if (input_ == nullptr || output_ == nullptr) {
    error = GetLastError();
    HWND gone = window_;
    window_ = nullptr;
    SetWindowLongPtrW(gone, GWLP_USERDATA, 0);
    DestroyWindow(gone);
    return;
  }
  for (HWND box : {input_, output_}) {
    // No length limit of their own (a RichEdit takes 32767 characters unless told).
    SendMessageW(box, EM_EXLIMITTEXT, 0, 0x7FFFFFFE);
    SetWindowSubclass(box, box_proc, 1, reinterpret_cast<DWORD_PTR>(this));
  }
  estimate_ = child(window_, L"STATIC", L"", SS_LEFT | SS_CENTERIMAGE, 0, kComparisonEstimate);
  close_ = child(window_, L"BUTTON", wide_from_utf8(layout::kComparisonCloseCaption), BS_PUSHBUTTON | WS_TABSTOP, 0,
                 kComparisonClose);
  set_fonts();
  lay_out();
}

ComparisonWindow::~ComparisonWindow() {
  if (window_ != nullptr) {
    HWND gone = window_;
    window_ = nullptr;  // the boxes' last messages find no window to follow
    SetWindowLongPtrW(gone, GWLP_USERDATA, 0);
    DestroyWindow(gone);
  }
}

LRESULT CALLBACK ComparisonWindow::window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    static_cast<ComparisonWindow*>(create->lpCreateParams)->window_ = window;
  }
  auto* self = reinterpret_cast<ComparisonWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self != nullptr && self->window_ == window) return self->handle(message, wparam, lparam);
  return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT CALLBACK ComparisonWindow::box_proc(HWND box, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                                            DWORD_PTR self) {
  if (message == WM_NCDESTROY) {
    RemoveWindowSubclass(box, box_proc, 1);
    return DefSubclassProc(box, message, wparam, lparam);
  }
  const LRESULT result = DefSubclassProc(box, message, wparam, lparam);
  if (may_scroll(message)) reinterpret_cast<ComparisonWindow*>(self)->scrolled(box);
  return result;
}

LRESULT ComparisonWindow::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_SIZE:
      lay_out();
      return 0;
    case WM_GETMINMAXINFO: {
      auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
      const SIZE least = outer_size(kMinimumWidth, kMinimumHeight, dpi_);
      limits->ptMinTrackSize = POINT{least.cx, least.cy};
      return 0;
    }
    case kDpiChanged:
      change_dpi(LOWORD(wparam), reinterpret_cast<const RECT*>(lparam));
      return 0;
    case WM_COMMAND:
      if (LOWORD(wparam) == kComparisonClose && HIWORD(wparam) == BN_CLICKED) {
        DestroyWindow(window_);
        return 0;
      }
      break;
    case WM_NCDESTROY: {  // closed, or destroyed with its owner
      HWND gone = window_;
      window_ = nullptr;
      SetWindowLongPtrW(gone, GWLP_USERDATA, 0);
      return DefWindowProcW(gone, message, wparam, lparam);
    }
    default:
      break;
  }
  return DefWindowProcW(window_, message, wparam, lparam);
}

bool ComparisonWindow::takes_key(const MSG& message) {
  if (window_ == nullptr || message.message != WM_KEYDOWN || message.wParam != VK_ESCAPE) return false;
  if (message.hwnd != window_ && !IsChild(window_, message.hwnd)) return false;
  DestroyWindow(window_);
  return true;
}

void ComparisonWindow::set_fonts() {
  for (HWND control : {input_caption_, output_caption_, input_, output_, estimate_, close_}) {
    if (control != nullptr) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(gui_font(font_)), FALSE);
  }
}

void ComparisonWindow::change_dpi(UINT dpi, const RECT* suggested) {
  if (window_ == nullptr || dpi == 0) return;
  const UINT before = dpi_;
  dpi_ = dpi;
  Font old_font = std::move(font_);
  font_ = default_gui_font(dpi_);
  set_fonts();
  // The frame keeps its client area's size at 96 DPI, scaled; WM_SIZE lays the controls out.
  rescale_client_area(window_, kStyle, before, dpi_, suggested);
  lay_out();
  InvalidateRect(window_, nullptr, TRUE);
}

void ComparisonWindow::lay_out() {
  if (window_ == nullptr) return;
  RECT client{};
  GetClientRect(window_, &client);
  const int width = client.right - client.left;
  const int height = client.bottom - client.top;
  const int margin = scaled(kMargin, dpi_);
  const int caption_height = scaled(kCaptionHeight, dpi_);
  const int button_width = scaled(kButtonWidth, dpi_);
  const int button_height = scaled(kButtonHeight, dpi_);
  // Two boxes side by side with a margin around and between them; the right one takes the
  // odd pixel.
  const int left_width = std::max(0, (width - 3 * margin) / 2);
  const int right_width = std::max(0, width - 3 * margin - left_width);
  const int right_left = 2 * margin + left_width;
  const int boxes_top = margin + caption_height + margin / 2;
  const int buttons_top = height - margin - button_height;
  const int boxes_height = std::max(0, buttons_top - margin - boxes_top);
  MoveWindow(input_caption_, margin, margin, left_width, caption_height, TRUE);
  MoveWindow(output_caption_, right_left, margin, right_width, caption_height, TRUE);
  MoveWindow(input_, margin, boxes_top, left_width, boxes_height, TRUE);
  MoveWindow(output_, right_left, boxes_top, right_width, boxes_height, TRUE);
  MoveWindow(estimate_, margin, buttons_top, std::max(0, width - 3 * margin - button_width), button_height, TRUE);
  MoveWindow(close_, width - margin - button_width, buttons_top, button_width, button_height, TRUE);
}

void ComparisonWindow::show(const session::Comparison& comparison) {
  if (window_ == nullptr) return;
  following_ = true;  // the new texts move the views: no box follows the other meanwhile
  set_plain_text(input_, comparison.input);
  SendMessageW(output_, WM_SETREDRAW, FALSE, 0);
  set_plain_text(output_, comparison.output);
  // The new text takes no background from what it replaced (a first character marked before).
  CHARFORMAT2W plain{};
  plain.cbSize = sizeof plain;
  plain.dwMask = CFM_BACKCOLOR;
  plain.dwEffects = CFE_AUTOBACKCOLOR;
  select(output_, 0, -1);
  SendMessageW(output_, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&plain));
  CHARFORMAT2W marked{};
  marked.cbSize = sizeof marked;
  marked.dwMask = CFM_BACKCOLOR;
  marked.crBackColor = kMark;
  for (const session::ComparisonMark& mark : comparison.marks) {
    select(output_, static_cast<LONG>(mark.first), static_cast<LONG>(mark.first + mark.length));
    SendMessageW(output_, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&marked));
  }
  SendMessageW(output_, WM_SETREDRAW, TRUE, 0);
  for (HWND box : {input_, output_}) {
    select(box, 0, 0);
    scroll_to(box, 0);
    InvalidateRect(box, nullptr, TRUE);
  }
  input_top_ = 0;
  output_top_ = 0;
  following_ = false;
  SetWindowTextW(estimate_, wide_from_utf8(comparison.estimate).c_str());
  ShowWindow(window_, IsIconic(window_) ? SW_RESTORE : SW_SHOWNORMAL);
  SetForegroundWindow(window_);
}

void ComparisonWindow::scrolled(HWND box) {
  if (following_ || window_ == nullptr) return;
  const bool from_input = box == input_;
  HWND other = from_input ? output_ : input_;
  int& seen = from_input ? input_top_ : output_top_;
  int& other_seen = from_input ? output_top_ : input_top_;
  const int top = view_top(box);
  if (top == seen) return;
  seen = top;
  // The same fraction of the other's range: both ends meet both ends. The ranges are measured
  // now, since the texts wrap afresh with every new width, font or text.
  following_ = true;
  const int range = view_range(box);
  const double fraction = range > 0 ? std::clamp(static_cast<double>(top) / range, 0.0, 1.0) : 0.0;
  scroll_to(other, static_cast<int>(std::lround(fraction * view_range(other))));
  other_seen = view_top(other);
  following_ = false;
}

}  // namespace kestrin::win
