#include "win/main_window.h"

#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <optional>
#include <exception>
#include <system_error>
#include <utility>

#include "session/site_text.h"
#include "text/text_ops.h"
#include "ui/illustration.h"
#include "win/batch_dialogs.h"
#include "win/browser_pane.h"
#include "win/control_ids.h"
#include "win/wide_text.h"

namespace kestrin::win {
namespace {

// Posted to the window when the run's worker has left its result, and when a batch job has
// left a report; the window takes them from its inbox on its own thread.
constexpr UINT kRunEnded = WM_APP + 1;
constexpr UINT kJobReported = WM_APP + 2;

enum Page : int { kHomePage = 0, kRewritePage = 1, kUsagePage = 2, kLinksPage = 3 };

// Character heights of the fonts of their own: the tabs, the check data, the usage text, the
// product description and the contact line.
constexpr int kTabPixels = 21;
constexpr int kCheckPixels = 19;
constexpr int kUsagePixels = 15;
constexpr int kDescriptionPixels = 21;
constexpr int kContactPixels = 37;
// The pitch of the product description's lines: four of them fill its label.
constexpr int kDescriptionPitch = 22;

constexpr COLORREF kYellow = RGB(255, 255, 0);
constexpr COLORREF kNavy = RGB(0, 0, 128);
constexpr COLORREF kUsageRed = RGB(255, 80, 128);
constexpr COLORREF kWhite = RGB(255, 255, 255);

constexpr DWORD kMultiLine = ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN | WS_TABSTOP;

// 编辑框5 refuses typed characters other than the digits and "-"; control characters
// (Backspace, the clipboard keys) pass, and pasted text is not filtered.
LRESULT CALLBACK passes_box_proc(HWND box, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR, DWORD_PTR) {
  if (message == WM_CHAR) {
    if (!session::passes_box_takes(static_cast<char32_t>(wparam))) return 0;
  }
  if (message == WM_NCDESTROY) RemoveWindowSubclass(box, passes_box_proc, 1);
  return DefSubclassProc(box, message, wparam, lparam);
}

// Keys and clicks aimed at a window. The system keys (Alt+F4, the system menu) and the
// frame's own clicks are none of them: moving, minimising and closing go on during a run.
bool is_input(UINT message) {
  return (message >= WM_KEYFIRST && message <= WM_KEYLAST && message != WM_SYSKEYDOWN && message != WM_SYSKEYUP &&
          message != WM_SYSCHAR) ||
         (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST);
}

}  // namespace

// What the worker threads leave for the window's thread: the run's result and the batch
// jobs' reports, taken by the window when it is told of them.
struct MainWindow::Inbox {
  std::mutex lock;
  std::optional<RewriteResult> run_result;
  std::deque<JobReport> reports;
};

MainWindow::MainWindow(HINSTANCE instance, AppState& state, Config config)
    : instance_(instance),
      state_(state),
      config_(std::move(config)),
      site_host_(config_.endpoints.site_host.str()),
      inbox_(std::make_unique<Inbox>()) {}

MainWindow::~MainWindow() {
  run_stop_.request_stop();
  if (worker_.joinable()) worker_.join();
  batch_runner_.reset();
  batch_window_.reset();
  if (window_ != nullptr && IsWindow(window_)) DestroyWindow(window_);
}

bool MainWindow::create(std::wstring& failure) {
  INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_TAB_CLASSES | ICC_LISTVIEW_CLASSES |
                                                                  ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);

  WNDCLASSW window_class{};
  window_class.lpfnWndProc = window_proc;
  window_class.hInstance = instance_;
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
  window_class.hbrBackground = GetSysColorBrush(COLOR_WINDOW);
  window_class.lpszClassName = kMainWindowClass;
  if (RegisterClassW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    failure = L"无法注册主窗口（错误码 " + std::to_wstring(GetLastError()) + L"）";
    return false;
  }

  // A fixed frame with caption, system menu, close and minimise boxes: no maximise box and no
  // sizing border. Its client area is the tab control's size; it is centred by its outer size.
  constexpr DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
  RECT frame{0, 0, kClientWidth, kClientHeight};
  AdjustWindowRectEx(&frame, style, FALSE, 0);
  const int left = (GetSystemMetrics(SM_CXSCREEN) - kOuterWidth) / 2;
  const int top = (GetSystemMetrics(SM_CYSCREEN) - kOuterHeight) / 2;
  window_ = CreateWindowExW(0, kMainWindowClass, wide_from_utf8(session::main_window_title(site_host_)).c_str(), style,
                            left, top, frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr, instance_,
                            this);
  if (window_ == nullptr) {
    failure = L"无法创建主窗口（错误码 " + std::to_wstring(GetLastError()) + L"）";
    return false;
  }

  tab_font_ = gb2312_font(kTabPixels, true);
  check_font_ = gb2312_font(kCheckPixels, true);
  usage_font_ = gb2312_font(kUsagePixels, true);
  description_font_ = gb2312_font(kDescriptionPixels, false);
  contact_font_ = gb2312_font(kContactPixels, false);
  navy_ = Brush(CreateSolidBrush(kNavy));
  white_ = Brush(CreateSolidBrush(kWhite));

  tabs_ = CreateWindowExW(0, WC_TABCONTROLW, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_TABSTOP, 0, 0,
                          kClientWidth, kClientHeight, window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kTabs)),
                          instance_, nullptr);
  SendMessageW(tabs_, WM_SETFONT, reinterpret_cast<WPARAM>(tab_font_.get()), FALSE);
  const wchar_t* captions[] = {L"软件首页", L"原创生成", L"使用说明", L"友情链接"};
  for (int page = 0; page < 4; ++page) {
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = const_cast<wchar_t*>(captions[page]);
    SendMessageW(tabs_, TCM_INSERTITEMW, page, reinterpret_cast<LPARAM>(&item));
  }

  build_home_page();
  build_rewrite_page();
  build_usage_page();
  build_links_page();
  // The pages' controls lie over the tab control, which draws nothing over them.
  SetWindowPos(tabs_, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  SendMessageW(tabs_, TCM_SETCURSEL, kHomePage, 0);
  show_page(kHomePage);

  ShowWindow(window_, SW_SHOWNORMAL);
  UpdateWindow(window_);
  return true;
}

HWND MainWindow::add(int page, HWND control) {
  if (control == nullptr) return nullptr;
  // A control made later lies over those made before it, where they overlap (标签5 and 编辑框5).
  SetWindowPos(control, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  pages_[static_cast<std::size_t>(page)].push_back(control);
  return control;
}

HWND MainWindow::make(int page, const wchar_t* kind, const std::wstring& text, DWORD style, DWORD ex_style,
                      Place where, int id, HFONT font) {
  HWND control = CreateWindowExW(ex_style, kind, text.c_str(), WS_CHILD | WS_CLIPSIBLINGS | style, where.left,
                                 where.top, where.width, where.height, window_,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance_, nullptr);
  if (control == nullptr) return nullptr;
  SendMessageW(control, WM_SETFONT,
               reinterpret_cast<WPARAM>(font != nullptr ? font : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT))),
               FALSE);
  return add(page, control);
}

void MainWindow::build_home_page() {
  const RECT area{0, 32, kClientWidth, kClientHeight};
  const std::wstring url = wide_from_utf8(session::product_site_url(site_host_, "/gg/index.html"));
  if (add(kHomePage, create_browser_pane(window_, area, kHomePane, url)) == nullptr) {
    make(kHomePage, L"STATIC", L"无法创建网页窗格：" + url, SS_LEFT, 0, {16, 48, 800, 24}, kHomePane, nullptr);
  }
}

void MainWindow::build_rewrite_page() {
  constexpr int p = kRewritePage;
  make(p, L"STATIC", L"待原创处理的文章", SS_LEFT, 0, {8, 40, 96, 24}, kArticleLabel, nullptr);
  make(p, L"EDIT", L"", kMultiLine | WS_VSCROLL, WS_EX_CLIENTEDGE, {8, 64, 416, 408}, kArticleBox, nullptr);
  make(p, L"STATIC", L"处理后的原创文章", SS_LEFT, 0, {440, 40, 104, 24}, kOutputLabel, nullptr);
  make(p, L"EDIT", L"", kMultiLine | WS_VSCROLL, WS_EX_CLIENTEDGE, {432, 64, 424, 408}, kOutputBox, nullptr);
  make(p, L"STATIC", L"处理次数", SS_LEFT, 0, {16, 488, 64, 32}, kPassesLabel, nullptr);
  HWND passes = make(p, L"EDIT", L"1", ES_AUTOHSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE, {70, 493, 72, 24}, kPassesBox,
                     nullptr);
  if (passes != nullptr) SetWindowSubclass(passes, passes_box_proc, 1, 0);
  constexpr DWORD push = BS_PUSHBUTTON | WS_TABSTOP;
  make(p, L"BUTTON", L"开始生成", push, 0, {152, 487, 112, 32}, kRewriteButton, nullptr);
  make(p, L"BUTTON", L"批量导入文件", push, 0, {464, 495, 112, 32}, kImportButton, nullptr);
  make(p, L"BUTTON", L"选择保存目录", push, 0, {600, 494, 112, 32}, kFolderButton, nullptr);
  make(p, L"BUTTON", L"一键批量处理", push, 0, {728, 494, 112, 32}, kBatchButton, nullptr);
  make(p, L"STATIC", L"原创度检测数据", SS_LEFT, 0, {11, 536, 85, 16}, kCheckLabel, nullptr);
  make(p, L"STATIC", L"在网站上面可以支持文字+图片处理", SS_LEFT, 0, {480, 536, 192, 16}, kSiteLabel, nullptr);
  make(p, L"BUTTON", L"点击进入", push, 0, {683, 532, 112, 24}, kSiteButton, nullptr);
  make(p, L"EDIT", L"", kMultiLine | WS_VSCROLL, WS_EX_CLIENTEDGE, {8, 560, 848, 48}, kCheckBox, check_font_.get());
  // No length limit of their own: the platform's maximum.
  for (int id : {kArticleBox, kOutputBox, kCheckBox, kPassesBox}) {
    SendDlgItemMessageW(window_, id, EM_SETLIMITTEXT, 0, 0);
  }
}

void MainWindow::build_usage_page() {
  constexpr int p = kUsagePage;
  make(p, L"EDIT", wide_from_utf8(session::usage_text(site_host_)), kMultiLine, WS_EX_CLIENTEDGE, {8, 40, 848, 144},
       kUsageBox, usage_font_.get());
  SendDlgItemMessageW(window_, kUsageBox, EM_SETLIMITTEXT, 0, 0);
  // Drawn by the window, its lines at a fixed pitch, so that all four fit the label whatever
  // face the font falls back to for Chinese.
  make(p, L"STATIC", wide_from_utf8(session::product_description()), SS_OWNERDRAW, 0, {8, 192, 840, 88},
       kDescriptionLabel, description_font_.get());
  picture_ = decode_jpeg_bitmap(illustration_jpeg());
  make(p, L"STATIC", L"", SS_OWNERDRAW, 0, {64, 282, 704, 326}, kPicture, nullptr);
}

void MainWindow::build_links_page() {
  constexpr int p = kLinksPage;
  make(p, L"STATIC", wide_from_utf8(session::contact_line()), SS_LEFT, 0, {144, 36, 600, 32}, kContactLabel,
       contact_font_.get());
  const RECT area{0, 72, kClientWidth, kClientHeight};
  const std::wstring url = wide_from_utf8(session::product_site_url(site_host_, "/gg/you.html"));
  if (add(kLinksPage, create_browser_pane(window_, area, kLinksPane, url)) == nullptr) {
    make(kLinksPage, L"STATIC", L"无法创建网页窗格：" + url, SS_LEFT, 0, {16, 88, 800, 24}, kLinksPane, nullptr);
  }
}

void MainWindow::show_page(int page) {
  for (std::size_t each = 0; each < pages_.size(); ++each) {
    for (HWND control : pages_[each]) {
      ShowWindow(control, static_cast<int>(each) == page ? SW_SHOW : SW_HIDE);
    }
  }
}

void MainWindow::draw_description(const DRAWITEMSTRUCT& item) {
  const RECT box = item.rcItem;
  FillRect(item.hDC, &box, white_.get());
  const int length = GetWindowTextLengthW(item.hwndItem);
  std::wstring text(static_cast<std::size_t>(std::max(length, 0)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(std::max(GetWindowTextW(item.hwndItem, text.data(), length + 1), 0)));
  const HGDIOBJ old_font = SelectObject(item.hDC, description_font_.get() != nullptr
                                                      ? static_cast<HGDIOBJ>(description_font_.get())
                                                      : GetStockObject(DEFAULT_GUI_FONT));
  SetBkMode(item.hDC, TRANSPARENT);
  SetTextColor(item.hDC, RGB(0, 0, 0));
  const int width = box.right - box.left;
  std::size_t at = 0;
  for (int top = box.top; at < text.size() && top < box.bottom; top += kDescriptionPitch) {
    int fit = 0;
    SIZE size{};
    GetTextExtentExPointW(item.hDC, text.data() + at, static_cast<int>(text.size() - at), width, &fit, nullptr, &size);
    fit = std::max(fit, 1);
    ExtTextOutW(item.hDC, box.left, top, ETO_CLIPPED, &box, text.data() + at, static_cast<UINT>(fit), nullptr);
    at += static_cast<std::size_t>(fit);
  }
  SelectObject(item.hDC, old_font);
}

void MainWindow::draw_picture(const DRAWITEMSTRUCT& item) {
  const RECT box = item.rcItem;
  FillRect(item.hDC, &box, white_.get());
  if (!picture_) {
    // Never a blank area without a word.
    RECT line = box;
    SetBkMode(item.hDC, TRANSPARENT);
    HGDIOBJ old_font = SelectObject(item.hDC, GetStockObject(DEFAULT_GUI_FONT));
    DrawTextW(item.hDC, L"说明图片无法显示：内置的图片未能解码", -1, &line, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    SelectObject(item.hDC, old_font);
    return;
  }
  // At its own size from the top-left corner, cut off where the box ends.
  BITMAP info{};
  GetObjectW(picture_.get(), sizeof info, &info);
  HDC memory = CreateCompatibleDC(item.hDC);
  if (memory == nullptr) return;
  HGDIOBJ old = SelectObject(memory, picture_.get());
  BitBlt(item.hDC, box.left, box.top, std::min<LONG>(info.bmWidth, box.right - box.left),
         std::min<LONG>(info.bmHeight, box.bottom - box.top), memory, 0, 0, SRCCOPY);
  SelectObject(memory, old);
  DeleteDC(memory);
}

Text MainWindow::read_box(int id) const {
  HWND box = GetDlgItem(window_, id);
  const int length = GetWindowTextLengthW(box);
  if (length <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(length) + 1, L'\0');
  const int read = GetWindowTextW(box, wide.data(), length + 1);
  wide.resize(static_cast<std::size_t>(std::max(read, 0)));
  return text_from_wide(wide);
}

void MainWindow::write_box(int id, const Text& text) {
  std::wstring wide = wide_from_text(text);
  if (id != kPassesBox) wide = with_crlf_breaks(wide);
  SetDlgItemTextW(window_, id, wide.c_str());
}

LRESULT CALLBACK MainWindow::window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    auto* self = static_cast<MainWindow*>(create->lpCreateParams);
    self->window_ = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  return self->handle(message, wparam, lparam);
}

LRESULT MainWindow::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_COMMAND:
      if (HIWORD(wparam) == BN_CLICKED) {
        switch (LOWORD(wparam)) {
          case kRewriteButton:
            take_run_action(run_.press_main_button());
            return 0;
          case kImportButton:
            import_batch_files();
            return 0;
          case kFolderButton:
            choose_save_directory();
            return 0;
          case kBatchButton:
            start_batch();
            return 0;
          case kSiteButton:
            open_product_site();
            return 0;
          default:
            break;
        }
      }
      break;
    case WM_NOTIFY: {
      const auto* note = reinterpret_cast<const NMHDR*>(lparam);
      if (note->idFrom == static_cast<UINT_PTR>(kTabs) && note->code == TCN_SELCHANGE) {
        show_page(static_cast<int>(SendMessageW(tabs_, TCM_GETCURSEL, 0, 0)));
        return 0;
      }
      break;
    }
    case WM_CTLCOLOREDIT: {
      const auto dc = reinterpret_cast<HDC>(wparam);
      const int id = GetDlgCtrlID(reinterpret_cast<HWND>(lparam));
      if (id == kCheckBox) {
        SetTextColor(dc, kYellow);
        SetBkColor(dc, kNavy);
        return reinterpret_cast<LRESULT>(navy_.get());
      }
      if (id == kUsageBox) {
        SetTextColor(dc, kUsageRed);
        SetBkColor(dc, kWhite);
        return reinterpret_cast<LRESULT>(white_.get());
      }
      SetTextColor(dc, RGB(0, 0, 0));
      SetBkColor(dc, kWhite);
      return reinterpret_cast<LRESULT>(white_.get());
    }
    case WM_CTLCOLORSTATIC: {
      // Labels on the page's own background: the window's background, which the tab control's
      // page area shows too.
      const auto dc = reinterpret_cast<HDC>(wparam);
      SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
      SetBkColor(dc, kWhite);
      return reinterpret_cast<LRESULT>(white_.get());
    }
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lparam);
      if (item->CtlID == static_cast<UINT>(kPicture)) {
        draw_picture(*item);
        return TRUE;
      }
      if (item->CtlID == static_cast<UINT>(kDescriptionLabel)) {
        draw_description(*item);
        return TRUE;
      }
      break;
    }
    case WM_SETCURSOR:
      if (run_.busy()) {
        SetCursor(LoadCursorW(nullptr, IDC_APPSTARTING));
        return TRUE;
      }
      break;
    case kRunEnded: {
      std::optional<RewriteResult> result;
      {
        const std::lock_guard hold(inbox_->lock);
        result.swap(inbox_->run_result);
      }
      if (result.has_value()) finish_rewrite(*result);
      return 0;
    }
    case kJobReported: {
      std::deque<JobReport> reports;
      {
        const std::lock_guard hold(inbox_->lock);
        reports.swap(inbox_->reports);
      }
      for (const JobReport& report : reports) {
        if (report.outcome.has_value()) {
          batch_job_ended(report.file, *report.outcome);
        } else {
          batch_job_started(report.file);
        }
      }
      return 0;
    }
    case WM_CLOSE: {
      // During a run the close waits for the run, which is asked to stop; the run's end closes.
      const session::RunSession::Action action = run_.request_close();
      if (action == session::RunSession::Action::close) {
        DestroyWindow(window_);
      } else {
        take_run_action(action);
      }
      return 0;
    }
    case WM_DESTROY:
      run_stop_.request_stop();
      if (worker_.joinable()) worker_.join();
      batch_runner_.reset();  // no report arrives after this
      batch_window_.reset();
      PostQuitMessage(0);
      return 0;
    case WM_NCDESTROY: {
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

bool MainWindow::refuses(MSG& message) {
  if (window_ == nullptr || message.hwnd == nullptr) return false;
  if (GetAncestor(message.hwnd, GA_ROOT) != window_) return false;  // the 批量处理进度 window, dialogs
  if (message.message == WM_KEYDOWN && message.wParam == VK_ESCAPE && run_.busy()) {
    take_run_action(run_.press_escape());
    return true;
  }
  if (!run_.busy() || !is_input(message.message)) return false;
  return message.hwnd != GetDlgItem(window_, kRewriteButton);  // 停止 stays usable
}

int MainWindow::run_message_loop() {
  MSG message{};
  while (true) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) return static_cast<int>(message.wParam);
    if (got == -1) return 1;
    if (refuses(message)) continue;
    if (batch_window_ != nullptr && batch_window_->hwnd() != nullptr &&
        IsDialogMessageW(batch_window_->hwnd(), &message)) {
      continue;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

void MainWindow::show_main_button() {
  SetDlgItemTextW(window_, kRewriteButton, wide_from_utf8(run_.main_button_label()).c_str());
}

void MainWindow::take_run_action(session::RunSession::Action action) {
  using Action = session::RunSession::Action;
  show_main_button();
  switch (action) {
    case Action::none:
      return;
    case Action::stop:
      run_stop_.request_stop();
      return;
    case Action::close:
      DestroyWindow(window_);
      return;
    case Action::start:
      break;
  }

  write_box(kOutputBox, Text());
  Text article = read_box(kArticleBox);
  const int passes = text_to_int(read_box(kPassesBox));
  run_stop_ = std::stop_source();
  try {
    worker_ = std::thread([inbox = inbox_.get(), window = window_, article = std::move(article), passes,
                           config = config_, stop = run_stop_.get_token()] {
      RewriteResult result;
      try {
        result = rewrite_article(article, passes, config, stop);
      } catch (...) {  // out of memory on the way
        result = session::run_not_carried_out("out of memory");
      }
      {
        const std::lock_guard hold(inbox->lock);
        inbox->run_result = std::move(result);
      }
      // The window outlives this thread: its end stops and joins it.
      PostMessageW(window, kRunEnded, 0, 0);
    });
  } catch (const std::system_error&) {
    finish_rewrite(session::run_not_carried_out("no thread to run on"));
  }
}

void MainWindow::finish_rewrite(const RewriteResult& result) {
  if (worker_.joinable()) worker_.join();
  const session::RunSession::Action action = run_.finish(result);
  write_box(kCheckBox, run_.check_box());
  write_box(kOutputBox, run_.output_box());
  show_main_button();
  if (action == session::RunSession::Action::close) DestroyWindow(window_);
}

void MainWindow::import_batch_files() {
  OpenedFiles opened = open_files(window_, L"请输入欲打开的文件：", program_folder());
  // Every import starts afresh: the old list goes, whatever the dialog gave.
  state_.import_files = std::move(opened.files);
  if (!opened.failure.empty()) show_message(L"信息：", opened.failure);
}

void MainWindow::choose_save_directory() {
  std::wstring failure;
  state_.save_directory = choose_folder(window_, L"请选择路径", failure);
  if (!failure.empty()) show_message(L"信息：", failure);
}

void MainWindow::start_batch() {
  if (state_.save_directory.empty()) {
    show_message(L"信息：", L"保存目录不能为空");
    return;
  }
  if (state_.import_files.empty()) return;
  // The runner takes its own copies; the jobs never see AppState.
  try {
    if (batch_runner_ == nullptr) {
      // The runner reports from its worker threads into the inbox, and the window is told;
      // the runner goes before the window, so no report comes after it.
      Inbox* inbox = inbox_.get();
      HWND window = window_;
      auto report = [inbox, window](const std::filesystem::path& file, std::optional<BatchOutcome> outcome) {
        {
          const std::lock_guard hold(inbox->lock);
          inbox->reports.push_back({file, std::move(outcome)});
        }
        PostMessageW(window, kJobReported, 0, 0);
      };
      batch_runner_ = std::make_unique<BatchRunner>(
          config_, [report](const std::filesystem::path& file, BatchOutcome outcome) { report(file, std::move(outcome)); },
          [report](const std::filesystem::path& file) { report(file, std::nullopt); });
    }
    batch_started_ = true;
    batch_runner_->start(state_.import_files, state_.save_directory);
  } catch (const std::exception& error) {  // out of memory or threads: no job was queued
    show_message(L"信息：", L"批量处理无法开始：" + wide_from_utf8(error.what()));
    return;
  }
  // The reports come as posted messages, after this: the rows are there for them.
  batch_.queue(state_.import_files, state_.save_directory);
  BatchProgressWindow* shown = batch_window();
  shown->show_session(batch_);
  shown->show();
}

BatchProgressWindow* MainWindow::batch_window() {
  if (batch_window_ == nullptr) {
    batch_window_ = std::make_unique<BatchProgressWindow>(
        instance_, window_,
        BatchProgressWindow::Callbacks{
            .stop = [this] { if (batch_runner_ != nullptr) batch_runner_->stop(); },
            .retry = [this] { retry_failed_jobs(); },
            .open_folder = [this] { open_save_folder(); },
        });
  }
  return batch_window_.get();
}

void MainWindow::batch_job_started(const std::filesystem::path& file) {
  if (const auto row = batch_.job_started(file); row.has_value() && batch_window_ != nullptr) {
    batch_window_->show_row(batch_, *row);
  }
}

void MainWindow::batch_job_ended(const std::filesystem::path& file, const BatchOutcome& outcome) {
  if (const auto row = batch_.job_ended(file, outcome); row.has_value() && batch_window_ != nullptr) {
    batch_window_->show_row(batch_, *row);
  }
}

void MainWindow::retry_failed_jobs() {
  if (batch_runner_ == nullptr) return;
  const std::vector<session::BatchJobs> again = batch_.retry_failed();
  try {
    for (const session::BatchJobs& jobs : again) batch_runner_->start(jobs.files, jobs.folder);
  } catch (const std::exception& error) {  // out of memory: the rows not queued stay waiting
    show_message(L"信息：", L"批量处理无法开始：" + wide_from_utf8(error.what()));
  }
  batch_window()->show_session(batch_);
}

void MainWindow::open_save_folder() {
  const std::filesystem::path folder = batch_.save_folder();
  if (folder.empty()) return;
  const auto opened = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", folder.wstring().c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (opened <= 32) show_message(L"信息：", L"无法打开保存目录：" + folder.wstring());
}

void MainWindow::open_product_site() {
  const std::wstring url = wide_from_utf8(session::product_site_url(site_host_, "/"));
  const auto opened = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (opened <= 32) show_message(L"信息：", L"无法在浏览器中打开 " + url);
}

void MainWindow::release_batch_runner() { batch_runner_.reset(); }

}  // namespace kestrin::win
