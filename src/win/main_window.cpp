/*
 * Builds and runs the program's main window: a fixed-size frame holding a tab control whose pages
 * are sets of child controls, placed from the 96-DPI layout table, scaled by dpi_, and shown or
 * hidden together by page. Every button, tab and edit-box notice goes to the controller, which
 * reads and writes the boxes, the settings form and the history list through this class. Worker
 * threads reach the window only through post(), which queues a call in the locked inbox and wakes
 * the window thread with kCallPosted. create() must succeed before any member that touches
 * controls, and the message loop filters input during a run through refuses().
 */
#include "win/main_window.h"

#include <commctrl.h>
#include <shellapi.h>
#include <windowsx.h>

#include <algorithm>
#include <deque>
#include <iterator>
#include <mutex>
#include <utility>

#include "session/illustration.h"
#include "session/layout.h"
#include "session/site_text.h"
#include "win/batch_dialogs.h"
#include "win/browser_pane.h"
#include "win/control_ids.h"
#include "win/dpi.h"
#include "win/wide_text.h"

namespace kestrin::win {
namespace {

// The whole text of a control, as the control holds it; empty for none.
std::wstring window_text(HWND control) {
  // GetWindowTextLengthW can report more than GetWindowTextW copies, so the buffer is sized from
  // the length plus the terminator and then cut back.
  const int length = GetWindowTextLengthW(control);
  if (length <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(length) + 1, L'\0');
  // Cut to the count actually copied; a failed copy (0) leaves the string empty.
  wide.resize(static_cast<std::size_t>(std::max(GetWindowTextW(control, wide.data(), length + 1), 0)));
  return wide;
}

namespace layout = session::layout;

// Posted to the window when a worker thread has left a call in its inbox; the window runs the
// calls on its own thread.
constexpr UINT kCallPosted = WM_APP + 1;
// Sent by the system when the window's DPI changes; defined here for headers older than it.
constexpr UINT kDpiChanged = 0x02E0;  // WM_DPICHANGED
// The main window's frame: a caption, system menu, close and minimise boxes; no maximise box
// and no sizing border.
constexpr DWORD kFrameStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;

// The tab control's item indices, in insertion order (kPageCaptions, then kExtraPageCaptions);
// they also index pages_ and are what TCM_GETCURSEL returns.
enum Page : int { kHomePage = 0, kRewritePage = 1, kUsagePage = 2, kLinksPage = 3, kSettingsPage = 4, kHistoryPage = 5 };

// Layout colours turned into GDI COLORREF values at compile time.
constexpr COLORREF colour(layout::Colour c) { return RGB(c.red, c.green, c.blue); }
constexpr COLORREF kCheckText = colour(layout::kCheckText);
constexpr COLORREF kCheckBackground = colour(layout::kCheckBackground);
constexpr COLORREF kUsageText = colour(layout::kUsageText);
constexpr COLORREF kWhite = colour(layout::kWhite);
constexpr COLORREF kBlack = colour(layout::kBlack);

// Captions are held in the layout table as UTF-8.
std::wstring caption(const layout::Control& control) { return wide_from_utf8(control.caption); }

// Shared by the multi-line boxes: Enter inserts a line break rather than going to a default
// button, and the view follows the caret downward.
constexpr DWORD kMultiLine = ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN | WS_TABSTOP;

// 编辑框5 refuses typed characters other than the digits and "-"; control characters
// (Backspace, the clipboard keys) pass, and pasted text is not filtered.
LRESULT CALLBACK passes_box_proc(HWND box, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR, DWORD_PTR) {
  if (message == WM_CHAR) {
    // A refused character is swallowed by returning 0, so the edit control never sees it;
    // session::passes_box_takes decides.
    if (!session::passes_box_takes(static_cast<char32_t>(wparam))) return 0;
  }
  // The subclass is removed on the window's last message before passing it on; the id 1 must match
  // the one given to SetWindowSubclass in build_rewrite_page.
  if (message == WM_NCDESTROY) RemoveWindowSubclass(box, passes_box_proc, 1);
  return DefSubclassProc(box, message, wparam, lparam);
}

// Keys and clicks aimed at a window. The system keys (Alt+F4, the system menu) and the
// frame's own clicks are none of them: moving, minimising and closing go on during a run.
bool is_input(UINT message) {
  // The key range covers WM_KEYDOWN, WM_CHAR and their kin; the mouse range holds only client-area
  // mouse messages, so the non-client WM_NC* clicks on the caption and frame stay out.
  return (message >= WM_KEYFIRST && message <= WM_KEYLAST && message != WM_SYSKEYDOWN && message != WM_SYSKEYUP &&
          message != WM_SYSCHAR) ||
         (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST);
}

}  // namespace

// The calls the worker threads leave for the window's thread, run when the window is told.
struct MainWindow::Inbox {
  // Taken by worker threads in post() and by the window thread in create() and in handle() for
  // kCallPosted.
  std::mutex lock;
  // Calls in posting order; handle() swaps the whole queue out under the lock and runs it
  // unlocked, so a call that posts again does not deadlock.
  std::deque<std::function<void()>> calls;
  HWND window = nullptr;  // told of each call; set once the window exists
};

// Only the object is made here; the window and its controls come from create().
MainWindow::MainWindow(HINSTANCE instance, AppState& state, Config config, session::SettingsStore* settings,
                       std::string history_path)
    : instance_(instance),
      site_host_(config.endpoints.site_host.str()),
      inbox_(std::make_unique<Inbox>()),
      controller_(*this, state, std::move(config), {}, session::window_batch_options(), settings,
                  std::move(history_path)) {}

// The controller is shut down before the windows go, as WM_DESTROY does; when WM_DESTROY already
// ran, window_ is null by then and only the shut-down call repeats.
MainWindow::~MainWindow() {
  (void)controller_.shut_down();
  batch_window_.reset();
  if (window_ != nullptr && IsWindow(window_)) DestroyWindow(window_);
}

bool MainWindow::create(std::wstring& failure) {
  // The common-control classes used here (tab, list view, progress, standard) must be registered
  // before any of them is created.
  INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_TAB_CLASSES | ICC_LISTVIEW_CLASSES |
                                                                  ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);

  WNDCLASSW window_class{};
  window_class.lpfnWndProc = window_proc;
  window_class.hInstance = instance_;
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.hIcon = program_icon(instance_);
  window_class.hbrBackground = GetSysColorBrush(COLOR_WINDOW);
  window_class.lpszClassName = kMainWindowClass;
  // ERROR_CLASS_ALREADY_EXISTS is no failure: the class registered earlier in the process serves.
  if (RegisterClassW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    failure = L"无法注册主窗口（错误码 " + std::to_wstring(GetLastError()) + L"）";
    return false;
  }

  // A fixed frame whose client area is the tab control's size; it is centred by its outer
  // size. Both are the layout table's at 96 DPI, scaled to the DPI of the monitor the window
  // opens on (the screen's until the window exists).
  UINT dpi = system_dpi();
  // Outer frame for the layout's client size at a DPI; a client width of 800 at 120 DPI becomes
  // MulDiv(800, 120, 96) = 1000 before the frame's edges are added.
  const auto frame_at = [](UINT at) {
    return frame_around(scaled(layout::kClientWidth, at), scaled(layout::kClientHeight, at), kFrameStyle, 0, at);
  };
  // Centres on the whole primary screen, not the work area: an outer width of 1000 on a 1920-pixel
  // screen gives (1920 - 1000) / 2 = 460.
  const auto centred = [](int outer, int screen_metric) { return (GetSystemMetrics(screen_metric) - outer) / 2; };
  RECT frame = frame_at(dpi);
  // `this` goes as the creation parameter so window_proc can bind the window to this object on
  // WM_NCCREATE; messages before that go to DefWindowProcW.
  window_ = CreateWindowExW(0, kMainWindowClass, wide_from_utf8(session::main_window_title(site_host_)).c_str(),
                            kFrameStyle, centred(scaled(layout::kOuterWidth, dpi), SM_CXSCREEN),
                            centred(scaled(layout::kOuterHeight, dpi), SM_CYSCREEN), frame.right - frame.left,
                            frame.bottom - frame.top, nullptr, nullptr, instance_, this);
  if (window_ == nullptr) {
    failure = L"无法创建主窗口（错误码 " + std::to_wstring(GetLastError()) + L"）";
    return false;
  }
  // The monitor the window lands on can have another DPI than the screen; the window is then
  // resized and re-centred at that DPI before anything is built, so fonts and controls are made
  // once, at the right size.
  if (const UINT shown_at = window_dpi(window_); shown_at != dpi) {
    dpi = shown_at;
    frame = frame_at(dpi);
    SetWindowPos(window_, nullptr, centred(scaled(layout::kOuterWidth, dpi), SM_CXSCREEN),
                 centred(scaled(layout::kOuterHeight, dpi), SM_CYSCREEN), frame.right - frame.left,
                 frame.bottom - frame.top, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  {
    // From here post() also wakes the window; calls queued before this stay in the inbox and run
    // with the first kCallPosted.
    const std::lock_guard hold(inbox_->lock);
    inbox_->window = window_;
  }

  // Fonts come first: make() gives each control its font as it is created, and the dpi_ set here
  // is what area() scales by.
  make_fonts(dpi);
  set_icons();
  // Returned for WM_CTLCOLOREDIT and WM_CTLCOLORSTATIC; held as members so they outlive every
  // paint.
  navy_ = Brush(CreateSolidBrush(kCheckBackground));
  white_ = Brush(CreateSolidBrush(kWhite));

  const RECT tab_area = area(layout::kTabs.place);
  tabs_ = CreateWindowExW(0, WC_TABCONTROLW, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_TABSTOP, tab_area.left,
                          tab_area.top, tab_area.right - tab_area.left, tab_area.bottom - tab_area.top, window_,
                          reinterpret_cast<HMENU>(static_cast<INT_PTR>(kTabs)), instance_, nullptr);
  SendMessageW(tabs_, WM_SETFONT, reinterpret_cast<WPARAM>(font(FontRole::tab)), FALSE);
  // Listed in placed_ so change_dpi() moves and refonts it, but in no page, so show_page() never
  // hides it.
  if (tabs_ != nullptr) placed_.push_back({tabs_, layout::kTabs.place, FontRole::tab});
  // Tab index equals page number: the main captions first, then the extra ones, which puts each
  // Page value on its own tab.
  for (std::size_t page = 0; page < layout::kPageCaptions.size() + layout::kExtraPageCaptions.size(); ++page) {
    std::wstring text = wide_from_utf8(page < layout::kPageCaptions.size()
                                           ? layout::kPageCaptions[page]
                                           : layout::kExtraPageCaptions[page - layout::kPageCaptions.size()]);
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = text.data();
    SendMessageW(tabs_, TCM_INSERTITEMW, page, reinterpret_cast<LPARAM>(&item));
  }

  // Each build adds its controls to pages_ at its own page index; the order of make() calls within
  // a page decides which control lies on top (add()).
  build_home_page();
  build_rewrite_page();
  build_usage_page();
  build_links_page();
  build_settings_page();
  build_history_page();
  // The pages' controls lie over the tab control, which draws nothing over them.
  SetWindowPos(tabs_, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  // TCM_SETCURSEL sends no TCN_SELCHANGE, so show_page() is called directly to hide every other
  // page's controls.
  SendMessageW(tabs_, TCM_SETCURSEL, kHomePage, 0);
  show_page(kHomePage);
  // The controller is told only once every page's controls exist.
  controller_.window_built();

  ShowWindow(window_, SW_SHOWNORMAL);
  UpdateWindow(window_);
  return true;
}

void MainWindow::set_icons() {
  // The title bar's and the taskbar's icons at the sizes of this DPI; the ones set before go.
  // The system's metrics are those of the screen's DPI.
  const auto at_dpi = [this](int metric) {
    // GetSystemMetrics gives sizes for the screen's DPI, rescaled to dpi_: a 32-pixel icon at a
    // screen DPI of 96 becomes 48 at 144.
    return MulDiv(GetSystemMetrics(metric), static_cast<int>(dpi_), static_cast<int>(system_dpi()));
  };
  Icon big_one = program_icon(instance_, at_dpi(SM_CXICON));
  Icon small_one = program_icon(instance_, at_dpi(SM_CXSMICON));
  // The window shows the new icons before the old ones are destroyed.
  if (big_one.get() != nullptr) {
    SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big_one.get()));
    // The move destroys the previous icon only now, after WM_SETICON has replaced it.
    big_icon_ = std::move(big_one);
  }
  if (small_one.get() != nullptr) {
    SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small_one.get()));
    small_icon_ = std::move(small_one);
  }
}

void MainWindow::make_fonts(UINT dpi) {
  // dpi_ is set here, so later area() and scaled() calls follow the fonts' DPI. Each assignment
  // below destroys the font the member held; change_dpi() moves them out first so that no control
  // is left holding a deleted font.
  dpi_ = dpi;
  gui_font_ = default_gui_font(dpi);
  tab_font_ = gb2312_font(scaled(layout::kTabFontPixels, dpi), true);
  check_font_ = gb2312_font(scaled(layout::kCheckFontPixels, dpi), true);
  usage_font_ = gb2312_font(scaled(layout::kUsageFontPixels, dpi), true);
  description_font_ = gb2312_font(scaled(layout::kDescriptionFontPixels, dpi), false);
  contact_font_ = gb2312_font(scaled(layout::kContactFontPixels, dpi), false);
}

HFONT MainWindow::font(FontRole role) const {
  // FontRole::gui and FontRole::none keep the default GUI font.
  const Font* chosen = &gui_font_;
  switch (role) {
    case FontRole::tab: chosen = &tab_font_; break;
    case FontRole::check: chosen = &check_font_; break;
    case FontRole::usage: chosen = &usage_font_; break;
    case FontRole::description: chosen = &description_font_; break;
    case FontRole::contact: chosen = &contact_font_; break;
    case FontRole::gui:
    case FontRole::none: break;
  }
  // A font the platform could not make falls back to the default GUI font.
  return chosen->get() != nullptr ? chosen->get() : gui_font(gui_font_);
}

void MainWindow::change_dpi(UINT dpi, const RECT* suggested) {
  // Nothing happens before the window exists or after WM_NCDESTROY, nor for a DPI of 0.
  if (window_ == nullptr || dpi == 0) return;
  // The old fonts stay alive until every control has the new ones.
  Font old_fonts[] = {std::move(gui_font_),         std::move(tab_font_),    std::move(check_font_),
                      std::move(usage_font_),       std::move(description_font_), std::move(contact_font_)};
  make_fonts(dpi);
  // Each placed control is moved and refonted with redrawing off; the single InvalidateRect at the
  // end repaints them all. Controls of FontRole::none, the browser panes, are only moved.
  for (const Placed& each : placed_) {
    const RECT where = area(each.place);
    MoveWindow(each.control, where.left, where.top, where.right - where.left, where.bottom - where.top, FALSE);
    if (each.font != FontRole::none) SendMessageW(each.control, WM_SETFONT, reinterpret_cast<WPARAM>(font(each.font)), FALSE);
  }
  // corner lives in this scope, so its address stays valid through size_client_area().
  const POINT corner = suggested != nullptr ? POINT{suggested->left, suggested->top} : POINT{};
  size_client_area(window_, scaled(layout::kClientWidth, dpi), scaled(layout::kClientHeight, dpi), kFrameStyle, 0, dpi,
                   suggested != nullptr ? &corner : nullptr);
  // set_icons() reads dpi_, which make_fonts() has just changed.
  set_icons();
  InvalidateRect(window_, nullptr, TRUE);
  (void)old_fonts;
}

// Takes a control made by make() or elsewhere, such as a browser pane. A null control is not
// recorded, and the nullptr returned tells the caller to put a fallback label in its place.
HWND MainWindow::add(int page, HWND control, const layout::Rect& where, FontRole role) {
  if (control == nullptr) return nullptr;
  placed_.push_back({control, where, role});
  // A control made later lies over those made before it, where they overlap (标签5 and 编辑框5).
  SetWindowPos(control, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  // Membership in a page's list is what lets show_page() show or hide the control.
  pages_[static_cast<std::size_t>(page)].push_back(control);
  return control;
}

HWND MainWindow::make(int page, const wchar_t* kind, const std::wstring& text, DWORD style, DWORD ex_style,
                      const layout::Rect& where, int id, FontRole role) {
  // WS_CHILD and WS_CLIPSIBLINGS are always added. No caller passes WS_VISIBLE, so each control
  // starts hidden and appears only through show_page(); the id travels as the HMENU, as it does
  // for child windows.
  const RECT at = area(where);
  HWND control = CreateWindowExW(ex_style, kind, text.c_str(), WS_CHILD | WS_CLIPSIBLINGS | style, at.left, at.top,
                                 at.right - at.left, at.bottom - at.top, window_,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance_, nullptr);
  if (control == nullptr) return nullptr;
  SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font(role)), FALSE);
  return add(page, control, where, role);
}

// Scales the 96-DPI rectangle by dpi_ and turns its width and height into edges: {16, 48, 800, 24}
// at 120 DPI gives left 20, top 60, right 20 + 1000 = 1020 and bottom 60 + 30 = 90.
RECT MainWindow::area(const layout::Rect& where) const {
  const layout::Rect at = scaled(where, dpi_);
  return RECT{at.left, at.top, at.left + at.width, at.top + at.height};
}

void MainWindow::build_home_page() {
  const std::wstring url = wide_from_utf8(session::product_site_url(site_host_, "/gg/index.html"));
  // A null pane makes add() return nullptr; a plain label showing the URL then takes the same id
  // at a fixed place.
  if (add(kHomePage, create_browser_pane(window_, area(layout::kHomePane.place), kHomePane, url),
          layout::kHomePane.place, FontRole::none) == nullptr) {
    make(kHomePage, L"STATIC", L"无法创建网页窗格：" + url, SS_LEFT, 0, {16, 48, 800, 24}, kHomePane, FontRole::gui);
  }
}

void MainWindow::build_rewrite_page() {
  constexpr int p = kRewritePage;
  make(p, L"STATIC", caption(layout::kArticleLabel), SS_LEFT, 0, layout::kArticleLabel.place, kArticleLabel, FontRole::gui);
  make(p, L"EDIT", L"", kMultiLine | WS_VSCROLL, WS_EX_CLIENTEDGE, layout::kArticleBox.place, kArticleBox, FontRole::gui);
  make(p, L"STATIC", caption(layout::kOutputLabel), SS_LEFT, 0, layout::kOutputLabel.place, kOutputLabel, FontRole::gui);
  make(p, L"EDIT", L"", kMultiLine | WS_VSCROLL, WS_EX_CLIENTEDGE, layout::kOutputBox.place, kOutputBox, FontRole::gui);
  make(p, L"STATIC", caption(layout::kPassesLabel), SS_LEFT, 0, layout::kPassesLabel.place, kPassesLabel, FontRole::gui);
  HWND passes = make(p, L"EDIT", caption(layout::kPassesBox), ES_AUTOHSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE,
                     layout::kPassesBox.place, kPassesBox, FontRole::gui);
  // The id 1 is the one passes_box_proc removes on WM_NCDESTROY.
  if (passes != nullptr) SetWindowSubclass(passes, passes_box_proc, 1, 0);
  // The output box gets its own context menu; `this` travels as the subclass data, which
  // output_box_proc casts back.
  if (HWND output = GetDlgItem(window_, kOutputBox); output != nullptr) {
    SetWindowSubclass(output, output_box_proc, 1, reinterpret_cast<DWORD_PTR>(this));
  }
  constexpr DWORD push = BS_PUSHBUTTON | WS_TABSTOP;
  make(p, L"BUTTON", caption(layout::kRewriteButton), push, 0, layout::kRewriteButton.place, kRewriteButton, FontRole::gui);
  make(p, L"BUTTON", caption(layout::kImportButton), push, 0, layout::kImportButton.place, kImportButton, FontRole::gui);
  make(p, L"BUTTON", caption(layout::kFolderButton), push, 0, layout::kFolderButton.place, kFolderButton, FontRole::gui);
  make(p, L"BUTTON", caption(layout::kBatchButton), push, 0, layout::kBatchButton.place, kBatchButton, FontRole::gui);
  make(p, L"STATIC", caption(layout::kCheckLabel), SS_LEFT, 0, layout::kCheckLabel.place, kCheckLabel, FontRole::gui);
  make(p, L"STATIC", caption(layout::kSiteLabel), SS_LEFT, 0, layout::kSiteLabel.place, kSiteLabel, FontRole::gui);
  make(p, L"BUTTON", caption(layout::kSiteButton), push, 0, layout::kSiteButton.place, kSiteButton, FontRole::gui);
  make(p, L"EDIT", L"", kMultiLine | WS_VSCROLL, WS_EX_CLIENTEDGE, layout::kCheckBox.place, kCheckBox,
       FontRole::check);
  // No length limit of their own: the platform's maximum.
  for (int id : {kArticleBox, kOutputBox, kCheckBox, kPassesBox}) {
    SendDlgItemMessageW(window_, id, EM_SETLIMITTEXT, 0, 0);
  }
}

void MainWindow::build_usage_page() {
  constexpr int p = kUsagePage;
  make(p, L"EDIT", wide_from_utf8(session::usage_text(site_host_)), kMultiLine, WS_EX_CLIENTEDGE,
       layout::kUsageBox.place, kUsageBox, FontRole::usage);
  SendDlgItemMessageW(window_, kUsageBox, EM_SETLIMITTEXT, 0, 0);
  // Drawn by the window, its lines at a fixed pitch, so that all four fit the label whatever
  // face the font falls back to for Chinese.
  make(p, L"STATIC", wide_from_utf8(session::product_description()), SS_OWNERDRAW, 0,
       layout::kDescriptionLabel.place, kDescriptionLabel, FontRole::description);
  // An empty bitmap (data that would not decode) is handled when the picture is drawn.
  picture_ = decode_jpeg_bitmap(session::illustration_jpeg());
  // Owner-drawn: WM_DRAWITEM with the id kPicture goes to draw_picture().
  make(p, L"STATIC", L"", SS_OWNERDRAW, 0, layout::kPicture.place, kPicture, FontRole::gui);
}

void MainWindow::build_links_page() {
  constexpr int p = kLinksPage;
  make(p, L"STATIC", wide_from_utf8(session::contact_line()), SS_LEFT, 0, layout::kContactLabel.place, kContactLabel,
       FontRole::contact);
  const std::wstring url = wide_from_utf8(session::product_site_url(site_host_, "/gg/you.html"));
  if (add(kLinksPage, create_browser_pane(window_, area(layout::kLinksPane.place), kLinksPane, url),
          layout::kLinksPane.place, FontRole::none) == nullptr) {
    make(kLinksPage, L"STATIC", L"无法创建网页窗格：" + url, SS_LEFT, 0, {16, 88, 800, 24}, kLinksPane, FontRole::gui);
  }
}

void MainWindow::build_settings_page() {
  constexpr int p = kSettingsPage;
  const auto text = [&](const layout::Control& control, int id) {
    // SS_CENTERIMAGE centres a single-line label vertically in its box, lining it up with the
    // controls beside it.
    make(p, L"STATIC", caption(control), SS_LEFT | SS_CENTERIMAGE, 0, control.place, id, FontRole::gui);
  };
  text(layout::kProxyLabel, kProxyLabel);
  // WS_GROUP here and again on the address box bounds the radio group, so arrow keys move only
  // among the three and BS_AUTORADIOBUTTON unchecks the other two.
  make(p, L"BUTTON", caption(layout::kProxySystem), BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, 0,
       layout::kProxySystem.place, kProxySystem, FontRole::gui);
  make(p, L"BUTTON", caption(layout::kProxyNone), BS_AUTORADIOBUTTON, 0, layout::kProxyNone.place, kProxyNone,
       FontRole::gui);
  make(p, L"BUTTON", caption(layout::kProxyManual), BS_AUTORADIOBUTTON, 0, layout::kProxyManual.place, kProxyManual,
       FontRole::gui);
  make(p, L"EDIT", L"", ES_AUTOHSCROLL | WS_TABSTOP | WS_GROUP, WS_EX_CLIENTEDGE, layout::kProxyAddress.place,
       kProxyAddress, FontRole::gui);
  make(p, L"BUTTON", caption(layout::kProxyTest), BS_PUSHBUTTON | WS_TABSTOP, 0, layout::kProxyTest.place, kProxyTest,
       FontRole::gui);
  text(layout::kProxyHint, kProxyHint);
  text(layout::kHistoryLabel, kHistoryLabel);
  make(p, L"BUTTON", caption(layout::kHistorySwitch), BS_AUTOCHECKBOX | WS_TABSTOP, 0, layout::kHistorySwitch.place,
       kHistorySwitch, FontRole::gui);
  text(layout::kHistoryCapLabel, kHistoryCapLabel);
  // ES_NUMBER lets only digits be typed; history_cap is still read back as text.
  make(p, L"EDIT", L"", ES_AUTOHSCROLL | ES_NUMBER | WS_TABSTOP, WS_EX_CLIENTEDGE, layout::kHistoryCap.place,
       kHistoryCap, FontRole::gui);
  text(layout::kHistoryCapUnit, kHistoryCapUnit);
  make(p, L"BUTTON", caption(layout::kHistoryClear), BS_PUSHBUTTON | WS_TABSTOP, 0, layout::kHistoryClear.place,
       kHistoryClear, FontRole::gui);
  make(p, L"STATIC", caption(layout::kKeywordsLabel), SS_LEFT, 0, layout::kKeywordsLabel.place, kKeywordsLabel,
       FontRole::gui);
  make(p, L"EDIT", L"", kMultiLine | WS_VSCROLL, WS_EX_CLIENTEDGE, layout::kKeywordsBox.place, kKeywordsBox,
       FontRole::gui);
  // The hint wraps over its lines.
  make(p, L"STATIC", caption(layout::kKeywordsHint), SS_LEFT, 0, layout::kKeywordsHint.place, kKeywordsHint,
       FontRole::gui);
  // The defaults are the system proxy and history kept, until show_settings_form() writes a form.
  CheckRadioButton(window_, kProxySystem, kProxyManual, kProxySystem);
  CheckDlgButton(window_, kHistorySwitch, BST_CHECKED);
}

void MainWindow::build_history_page() {
  constexpr int p = kHistoryPage;
  make(p, L"EDIT", L"", ES_AUTOHSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE, layout::kHistorySearch.place, kHistorySearch,
       FontRole::gui);
  make(p, L"BUTTON", caption(layout::kHistorySearchButton), BS_PUSHBUTTON | WS_TABSTOP, 0,
       layout::kHistorySearchButton.place, kHistorySearchButton, FontRole::gui);
  // Report view with a single selectable row; each row's lParam holds its run id (show_history()).
  HWND list = make(p, WC_LISTVIEWW, L"", LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | LVS_NOSORTHEADER | WS_TABSTOP,
                   WS_EX_CLIENTEDGE, layout::kHistoryList.place, kHistoryList, FontRole::gui);
  if (list != nullptr) {
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
    // The list's width (less its scroll bar) shared among the five columns: the input's
    // preview takes what the others leave.
    const int widths[] = {130, 360, 70, 140, 110};
    // The widths and the layout's column headers must stay the same in number.
    static_assert(std::size(widths) == layout::kHistoryColumns.size());
    for (int column = 0; column < static_cast<int>(std::size(widths)); ++column) {
      std::wstring header = wide_from_utf8(layout::kHistoryColumns[static_cast<std::size_t>(column)]);
      LVCOLUMNW spec{};
      spec.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
      spec.pszText = header.data();
      spec.cx = scaled(widths[column], dpi_);
      spec.iSubItem = column;
      SendMessageW(list, LVM_INSERTCOLUMNW, column, reinterpret_cast<LPARAM>(&spec));
    }
  }
  constexpr DWORD push = BS_PUSHBUTTON | WS_TABSTOP;
  make(p, L"BUTTON", caption(layout::kHistoryRestore), push, 0, layout::kHistoryRestore.place, kHistoryRestore,
       FontRole::gui);
  make(p, L"BUTTON", caption(layout::kHistoryCompare), push, 0, layout::kHistoryCompare.place, kHistoryCompare,
       FontRole::gui);
  make(p, L"BUTTON", caption(layout::kHistoryDelete), push, 0, layout::kHistoryDelete.place, kHistoryDelete,
       FontRole::gui);
  make(p, L"BUTTON", caption(layout::kHistoryClearAll), push, 0, layout::kHistoryClearAll.place, kHistoryClearAll,
       FontRole::gui);
  make(p, L"STATIC", L"", SS_LEFT | SS_CENTERIMAGE, 0, layout::kHistoryStatus.place, kHistoryStatus, FontRole::gui);
}

session::SettingsForm MainWindow::read_settings_form() const {
  session::SettingsForm form;
  // none and manual are tested in that order; anything else, including no button checked, reads as
  // system.
  form.proxy_mode = IsDlgButtonChecked(window_, kProxyNone) == BST_CHECKED     ? ProxyMode::none
                    : IsDlgButtonChecked(window_, kProxyManual) == BST_CHECKED ? ProxyMode::manual
                                                                              : ProxyMode::system;
  // Trims spaces and tabs at both ends: "  host:80\t" gives "host:80", and text that is all blank
  // gives an empty string.
  const auto text_of = [this](int id) {
    const std::string utf8 = utf8_from_wide(window_text(GetDlgItem(window_, id)));
    const auto first = utf8.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    return utf8.substr(first, utf8.find_last_not_of(" \t") - first + 1);
  };
  form.proxy_address = text_of(kProxyAddress);
  form.keep_history = IsDlgButtonChecked(window_, kHistorySwitch) == BST_CHECKED;
  form.history_cap = text_of(kHistoryCap);
  // One keyword a line, as typed; the box's CR LF read as LF.
  std::string keywords = utf8_from_wide(window_text(GetDlgItem(window_, kKeywordsBox)));
  // Removing every CR turns CR LF into LF and drops any lone CR.
  std::erase(keywords, '\r');
  form.keywords = std::move(keywords);
  return form;
}

void MainWindow::show_settings_form(const session::SettingsForm& form) {
  // handle() skips settings_changed() while this is set.
  showing_form_ = true;  // what is written here is no change of the user's
  const int mode = form.proxy_mode == ProxyMode::none     ? kProxyNone
                   : form.proxy_mode == ProxyMode::manual ? kProxyManual
                                                          : kProxySystem;
  CheckRadioButton(window_, kProxySystem, kProxyManual, mode);
  SetDlgItemTextW(window_, kProxyAddress, wide_from_utf8(form.proxy_address).c_str());
  // The address box is enabled only in manual mode, the same rule handle() applies on a click.
  EnableWindow(GetDlgItem(window_, kProxyAddress), mode == kProxyManual ? TRUE : FALSE);
  CheckDlgButton(window_, kHistorySwitch, form.keep_history ? BST_CHECKED : BST_UNCHECKED);
  SetDlgItemTextW(window_, kHistoryCap, wide_from_utf8(form.history_cap).c_str());
  // The edit control breaks lines only at CR LF, so the stored LF breaks are converted.
  SetDlgItemTextW(window_, kKeywordsBox, with_crlf_breaks(wide_from_utf8(form.keywords)).c_str());
  showing_form_ = false;
}

// Rebuilt from scratch on each call: all rows are deleted, then each row is inserted with its
// first cell and id, and its other four cells are set as subitems.
void MainWindow::show_history(const std::vector<session::HistoryListRow>& rows, std::string_view status) {
  HWND list = GetDlgItem(window_, kHistoryList);
  SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
  for (std::size_t row = 0; row < rows.size(); ++row) {
    const session::HistoryListRow& shown = rows[row];
    const std::string_view cells[] = {shown.time, shown.preview, shown.passes, shown.outcome, shown.estimate};
    for (int column = 0; column < static_cast<int>(std::size(cells)); ++column) {
      std::wstring text = wide_from_utf8(cells[column]);
      LVITEMW item{};
      item.iItem = static_cast<int>(row);
      item.iSubItem = column;
      item.pszText = text.data();
      if (column == 0) {
        item.mask = LVIF_TEXT | LVIF_PARAM;
        // The run id rides in the row's lParam; selected_history_run() reads it back.
        item.lParam = static_cast<LPARAM>(shown.id);
        // With no sort style the row lands at index row, which the subitem calls that follow
        // address.
        SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
      } else {
        item.mask = LVIF_TEXT;
        SendMessageW(list, LVM_SETITEMTEXTW, row, reinterpret_cast<LPARAM>(&item));
      }
    }
  }
  SetDlgItemTextW(window_, kHistoryStatus, wide_from_utf8(status).c_str());
}

std::optional<std::int64_t> MainWindow::selected_history_run() const {
  HWND list = GetDlgItem(window_, kHistoryList);
  // A start of -1 searches from the first row; -1 back means no row is selected, which gives
  // nullopt.
  const auto index = static_cast<int>(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
  if (index < 0) return std::nullopt;
  LVITEMW item{};
  item.mask = LVIF_PARAM;
  item.iItem = index;
  if (!SendMessageW(list, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item))) return std::nullopt;
  return static_cast<std::int64_t>(item.lParam);
}

std::string MainWindow::read_history_search() const {
  return utf8_from_wide(window_text(GetDlgItem(window_, kHistorySearch)));
}

// For the controller: it moves the tab selection as well. Unlike a click on the history tab, it
// does not refresh the history list.
void MainWindow::show_page(session::layout::Page page) {
  SendMessageW(tabs_, TCM_SETCURSEL, static_cast<WPARAM>(page), 0);
  show_page(static_cast<int>(page));
}

// Shows the given page's controls and hides every other page's; a page number with no list hides
// them all.
void MainWindow::show_page(int page) {
  for (std::size_t each = 0; each < pages_.size(); ++each) {
    for (HWND control : pages_[each]) {
      ShowWindow(control, static_cast<int>(each) == page ? SW_SHOW : SW_HIDE);
    }
  }
}

// Breaks the text by measured width, not at words: each line takes as many characters as
// GetTextExtentExPointW fits in the box, lines are kDescriptionPitch apart scaled to dpi_, and
// drawing stops when the text or the box runs out.
void MainWindow::draw_description(const DRAWITEMSTRUCT& item) {
  const RECT box = item.rcItem;
  FillRect(item.hDC, &box, white_.get());
  const std::wstring text = window_text(item.hwndItem);
  const HGDIOBJ old_font = SelectObject(item.hDC, font(FontRole::description));
  SetBkMode(item.hDC, TRANSPARENT);
  SetTextColor(item.hDC, kBlack);
  const int width = box.right - box.left;
  std::size_t at = 0;
  for (int top = box.top; at < text.size() && top < box.bottom; top += scaled(layout::kDescriptionPitch, dpi_)) {
    int fit = 0;
    SIZE size{};
    GetTextExtentExPointW(item.hDC, text.data() + at, static_cast<int>(text.size() - at), width, &fit, nullptr, &size);
    // At least one character per line, so a box narrower than a single character still moves on
    // and the loop ends.
    fit = std::max(fit, 1);
    // ETO_CLIPPED keeps glyphs inside the box, including those of the last line that overhang the
    // bottom.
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
    HGDIOBJ old_font = SelectObject(item.hDC, font(FontRole::gui));
    DrawTextW(item.hDC, L"说明图片无法显示：内置的图片未能解码", -1, &line, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    SelectObject(item.hDC, old_font);
    return;
  }
  // At its own size (at 96 DPI; scaled with the window at any other) from the top-left corner,
  // cut off where the box ends.
  BITMAP info{};
  // Only the bitmap's width and height are used from what GetObjectW fills in.
  GetObjectW(picture_.get(), sizeof info, &info);
  HDC memory = CreateCompatibleDC(item.hDC);
  // Without a memory DC nothing more is drawn, and the white fill stays.
  if (memory == nullptr) return;
  HGDIOBJ old = SelectObject(memory, picture_.get());
  // At 96 DPI the bitmap is copied pixel for pixel.
  if (dpi_ == kLayoutDpi) {
    BitBlt(item.hDC, box.left, box.top, std::min<LONG>(info.bmWidth, box.right - box.left),
           std::min<LONG>(info.bmHeight, box.bottom - box.top), memory, 0, 0, SRCCOPY);
  } else {
    const int width = scaled(info.bmWidth, dpi_);
    const int height = scaled(info.bmHeight, dpi_);
    // The part of the picture that the box shows, in the picture's own pixels.
    const int shown_width = std::min<LONG>(width, box.right - box.left);
    const int shown_height = std::min<LONG>(height, box.bottom - box.top);
    // HALFTONE averages the source pixels when stretching, and the brush origin must be reset
    // after choosing that mode.
    SetStretchBltMode(item.hDC, HALFTONE);
    SetBrushOrgEx(item.hDC, 0, 0, nullptr);
    // The source size maps the shown part back to bitmap pixels: a 400-pixel-wide picture at 144
    // DPI is 600 wide; in a 500-wide box all 500 are shown, taken from MulDiv(500, 400, 600) = 333
    // source pixels.
    StretchBlt(item.hDC, box.left, box.top, shown_width, shown_height, memory, 0, 0,
               MulDiv(shown_width, info.bmWidth, width), MulDiv(shown_height, info.bmHeight, height), SRCCOPY);
  }
  SelectObject(memory, old);
  DeleteDC(memory);
}

namespace {

// The entries of 编辑框3's context menu.
enum MenuEntry : UINT {
  // Entries start at 1 because TrackPopupMenu with TPM_RETURNCMD returns 0 when the menu closes
  // without a choice.
  kMenuUndo = 1,
  kMenuCut,
  kMenuCopy,
  kMenuPaste,
  kMenuDelete,
  kMenuSelectAll,
  kMenuViewChanges,
};

}  // namespace

LRESULT CALLBACK MainWindow::output_box_proc(HWND box, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                                             DWORD_PTR self) {
  // Only WM_CONTEXTMENU (a right click, Shift+F10 or the menu key) is taken over, replacing the
  // edit control's own menu; every other message reaches the control.
  if (message == WM_CONTEXTMENU) {
    // self is the MainWindow given to SetWindowSubclass in build_rewrite_page().
    reinterpret_cast<MainWindow*>(self)->show_output_menu(box, lparam);
    return 0;
  }
  // The same subclass id 1 that build_rewrite_page() used.
  if (message == WM_NCDESTROY) RemoveWindowSubclass(box, output_box_proc, 1);
  return DefSubclassProc(box, message, wparam, lparam);
}

void MainWindow::show_output_menu(HWND box, LPARAM where) {
  // Shift+F10 is a system key, which the loop lets through during a run: refused here.
  if (controller_.rewrite_running()) return;
  // GET_X_LPARAM is signed, so positions on monitors left of or above the primary one keep their
  // negative values.
  POINT at{GET_X_LPARAM(where), GET_Y_LPARAM(where)};
  // (-1, -1) is how WM_CONTEXTMENU marks a request from the keyboard.
  if (at.x == -1 && at.y == -1) {
    // From the keyboard: at the caret, or the box's corner when the caret is out of sight.
    RECT inside{};
    GetClientRect(box, &inside);
    // GetCaretPos gives client coordinates; it counts only while the box has the focus and the
    // caret lies inside the client area.
    if (GetFocus() != box || !GetCaretPos(&at) || !PtInRect(&inside, at)) at = POINT{0, 0};
    ClientToScreen(box, &at);
  }
  DWORD first = 0;
  DWORD last = 0;
  // EM_GETSEL gives character offsets of the selection's start and end; they are equal when
  // nothing is selected.
  SendMessageW(box, EM_GETSEL, reinterpret_cast<WPARAM>(&first), reinterpret_cast<LPARAM>(&last));
  const bool selection = first != last;
  // A read-only box offers only Copy, Select All and the view-changes entry.
  const bool writable = (GetWindowLongW(box, GWL_STYLE) & ES_READONLY) == 0;
  const auto length = static_cast<DWORD>(GetWindowTextLengthW(box));
  const auto state = [](bool usable) { return MF_STRING | (usable ? MF_ENABLED : MF_GRAYED); };
  // Menu owns the popup and destroys it when this function returns, whatever was chosen.
  const Menu menu(CreatePopupMenu());
  if (menu.get() == nullptr) return;
  AppendMenuW(menu.get(), state(writable && SendMessageW(box, EM_CANUNDO, 0, 0) != 0), kMenuUndo, L"撤消(&U)");
  AppendMenuW(menu.get(), state(writable && selection), kMenuCut, L"剪切(&T)");
  AppendMenuW(menu.get(), state(selection), kMenuCopy, L"复制(&C)");
  AppendMenuW(menu.get(), state(writable && IsClipboardFormatAvailable(CF_UNICODETEXT)), kMenuPaste, L"粘贴(&P)");
  AppendMenuW(menu.get(), state(writable && selection), kMenuDelete, L"删除(&D)");
  AppendMenuW(menu.get(), MF_SEPARATOR, 0, nullptr);
  // Select All is greyed when the text is empty or already wholly selected: with length 10, a
  // selection of 0 to 10 greys it, while 0 to 9 leaves it enabled.
  AppendMenuW(menu.get(), state(length > 0 && (first != 0 || last != length)), kMenuSelectAll, L"全选(&A)");
  AppendMenuW(menu.get(), MF_SEPARATOR, 0, nullptr);
  // Always enabled: the controller decides what showing the changes means.
  AppendMenuW(menu.get(), MF_STRING, kMenuViewChanges, wide_from_utf8(layout::kViewChangesAction).c_str());
  SetFocus(box);
  // TPM_RETURNCMD returns the chosen id instead of posting WM_COMMAND, and TPM_NONOTIFY keeps the
  // menu's notifications from the main window, so the choice is handled right here.
  const auto chosen = static_cast<UINT>(
      TrackPopupMenu(menu.get(), TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, at.x, at.y, 0, window_, nullptr));
  switch (chosen) {
    case kMenuUndo: SendMessageW(box, WM_UNDO, 0, 0); break;
    case kMenuCut: SendMessageW(box, WM_CUT, 0, 0); break;
    case kMenuCopy: SendMessageW(box, WM_COPY, 0, 0); break;
    case kMenuPaste: SendMessageW(box, WM_PASTE, 0, 0); break;
    case kMenuDelete: SendMessageW(box, WM_CLEAR, 0, 0); break;
    case kMenuSelectAll: SendMessageW(box, EM_SETSEL, 0, -1); break;
    case kMenuViewChanges: controller_.show_output_changes(); break;
    default: break;  // closed without a choice
  }
}

void MainWindow::show_comparison(const session::Comparison& comparison) {
  // Loaded once, then kept in rich_edit_ for the life of the object.
  if (rich_edit_.get() == nullptr) rich_edit_ = Library(LoadLibraryW(L"Msftedit.dll"));
  DWORD error = 0;
  // A comparison window whose hwnd() is non-null is reused; otherwise a new one is made.
  if (comparison_window_ == nullptr || comparison_window_->hwnd() == nullptr) {
    comparison_window_.reset();
    comparison_window_ = std::make_unique<ComparisonWindow>(instance_, window_, error);
  }
  // The constructor reports failure through a null hwnd() and the code it writes to error.
  if (comparison_window_->hwnd() == nullptr) {
    comparison_window_.reset();
    win::show_message(L"信息：", L"无法创建对比窗口（错误码 " + std::to_wstring(error) + L"）");
    return;
  }
  comparison_window_->show(comparison);
}

Text MainWindow::read_control(int id) const { return text_from_wide(window_text(GetDlgItem(window_, id))); }

int MainWindow::box_id(session::Box box) {
  switch (box) {
    case session::Box::article: return kArticleBox;
    case session::Box::output: return kOutputBox;
    case session::Box::check: return kCheckBox;
    case session::Box::passes: return kPassesBox;
  }
  // A Box value outside the four cases gives 0.
  return 0;
}

Text MainWindow::read_box(session::Box box) const { return read_control(box_id(box)); }

// Unlike read_box(), the text stays as the control holds it, converted only to UTF-8.
std::string MainWindow::read_box_utf8(session::Box box) const {
  return utf8_from_wide(window_text(GetDlgItem(window_, box_id(box))));
}

void MainWindow::write_box(session::Box box, const Text& text) {
  std::wstring wide = wide_from_text(text);
  // Only the multi-line boxes get CR LF breaks; the single-line passes box takes the text as it
  // is.
  if (box != session::Box::passes) wide = with_crlf_breaks(wide);
  SetDlgItemTextW(window_, box_id(box), wide.c_str());
}

LRESULT CALLBACK MainWindow::window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // WM_NCCREATE carries the `this` passed to CreateWindowExW. It is stored in GWLP_USERDATA and
  // window_ is set early, so handle() serves every later message, including those sent while
  // CreateWindowExW is still running.
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    auto* self = static_cast<MainWindow*>(create->lpCreateParams);
    self->window_ = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // Messages before WM_NCCREATE, and any after WM_NCDESTROY cleared the pointer, get the default
  // handling.
  if (self == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  return self->handle(message, wparam, lparam);
}

LRESULT MainWindow::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_COMMAND:
      if (HIWORD(wparam) == BN_CLICKED) {
        switch (LOWORD(wparam)) {
          case kRewriteButton:
            controller_.press_main_button();
            return 0;
          case kImportButton:
            controller_.import_batch_files();
            return 0;
          case kFolderButton:
            controller_.choose_save_directory();
            return 0;
          case kBatchButton:
            controller_.start_batch();
            return 0;
          case kSiteButton:
            controller_.open_product_site();
            return 0;
          // Any radio button or the history switch: the address box follows the manual radio, then
          // the controller hears of the change unless show_settings_form() is the one writing.
          case kProxySystem:
          case kProxyNone:
          case kProxyManual:
          case kHistorySwitch:
            EnableWindow(GetDlgItem(window_, kProxyAddress),
                         IsDlgButtonChecked(window_, kProxyManual) == BST_CHECKED ? TRUE : FALSE);
            if (!showing_form_) controller_.settings_changed();
            return 0;
          case kProxyTest:
            controller_.test_proxy();
            return 0;
          case kHistoryClear:
          // Both clear buttons, on the settings page and the history page, do the same.
          case kHistoryClearAll:
            controller_.clear_history();
            return 0;
          case kHistorySearchButton:
            controller_.refresh_history();
            return 0;
          case kHistoryRestore:
            controller_.restore_history_run();
            return 0;
          case kHistoryCompare:
            controller_.compare_history_run();
            return 0;
          case kHistoryDelete:
            controller_.delete_history_run();
            return 0;
          default:
            break;
        }
      }
      // Text boxes count as changed when they lose focus, not on each keystroke; EN_KILLFOCUS
      // comes whether or not the text changed.
      if (HIWORD(wparam) == EN_KILLFOCUS &&
          (LOWORD(wparam) == kProxyAddress || LOWORD(wparam) == kHistoryCap || LOWORD(wparam) == kKeywordsBox) &&
          !showing_form_) {
        controller_.settings_changed();
        return 0;
      }
      break;
    case WM_NOTIFY: {
      const auto* note = reinterpret_cast<const NMHDR*>(lparam);
      if (note->idFrom == static_cast<UINT_PTR>(kTabs) && note->code == TCN_SELCHANGE) {
        // The new page is read from the tab control, since TCN_SELCHANGE carries no index.
        const int page = static_cast<int>(SendMessageW(tabs_, TCM_GETCURSEL, 0, 0));
        show_page(page);
        // Entering the history tab reloads its list.
        if (page == kHistoryPage) controller_.refresh_history();
        return 0;
      }
      if (note->idFrom == static_cast<UINT_PTR>(kHistoryList) && note->code == NM_DBLCLK) {
        controller_.restore_history_run();
        return 0;
      }
      break;
    }
    // The returned brush paints the box's background beyond the text, so it must match SetBkColor;
    // both brushes are owned members and outlive the paint.
    case WM_CTLCOLOREDIT: {
      const auto dc = reinterpret_cast<HDC>(wparam);
      const int id = GetDlgCtrlID(reinterpret_cast<HWND>(lparam));
      if (id == kCheckBox) {
        SetTextColor(dc, kCheckText);
        SetBkColor(dc, kCheckBackground);
        return reinterpret_cast<LRESULT>(navy_.get());
      }
      if (id == kUsageBox) {
        SetTextColor(dc, kUsageText);
        SetBkColor(dc, kWhite);
        return reinterpret_cast<LRESULT>(white_.get());
      }
      SetTextColor(dc, kBlack);
      SetBkColor(dc, kWhite);
      return reinterpret_cast<LRESULT>(white_.get());
    }
    // The system also sends this for read-only and disabled edit boxes, such as the proxy address
    // outside manual mode, which therefore get white too.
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
        // TRUE tells the system the item was drawn.
        return TRUE;
      }
      if (item->CtlID == static_cast<UINT>(kDescriptionLabel)) {
        draw_description(*item);
        return TRUE;
      }
      break;
    }
    case WM_SETCURSOR:
      // A child's DefWindowProc asks its parent first, so while a run goes on the busy cursor
      // shows over every control, not just the frame.
      if (controller_.rewrite_running()) {
        SetCursor(LoadCursorW(nullptr, IDC_APPSTARTING));
        return TRUE;
      }
      break;
    case kCallPosted: {
      // One message can find the queue already emptied by an earlier one and then runs nothing;
      // each call runs once, in posting order.
      std::deque<std::function<void()>> calls;
      {
        const std::lock_guard hold(inbox_->lock);
        calls.swap(inbox_->calls);
      }
      for (const std::function<void()>& call : calls) call();
      return 0;
    }
    case kDpiChanged:
      // The window moved to a monitor of another DPI (or the user changed the scaling):
      // the new DPI in the low word, the suggested frame in lparam (a test may leave it out).
      change_dpi(LOWORD(wparam), reinterpret_cast<const RECT*>(lparam));
      return 0;
    case WM_CLOSE:
      // During a run the close waits for the run, which is asked to stop; the run's end closes.
      if (controller_.request_close()) DestroyWindow(window_);
      return 0;
    case WM_DESTROY:
      (void)controller_.shut_down();  // no report arrives after this
      batch_window_.reset();
      comparison_window_.reset();
      // Ends run_message_loop() with the exit code 0.
      PostQuitMessage(0);
      return 0;
    case WM_NCDESTROY: {
      // The last message: the pointer is cleared so window_proc sends anything later to
      // DefWindowProcW, and the null window_ makes close_window(), change_dpi() and refuses() do
      // nothing.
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
  // Only messages for the main window or its children count (GA_ROOT), so other top-level windows
  // keep working during a run.
  if (window_ == nullptr || message.hwnd == nullptr) return false;
  if (GetAncestor(message.hwnd, GA_ROOT) != window_) return false;  // the 批量处理进度 window, dialogs
  const bool running = controller_.rewrite_running();
  // During a run, Escape goes to the controller and goes no further.
  if (message.message == WM_KEYDOWN && message.wParam == VK_ESCAPE && running) {
    controller_.press_escape();
    return true;
  }
  if (!running || !is_input(message.message)) return false;
  // A click on a page's edit box during a run is dropped, while the same click on 停止 passes.
  return message.hwnd != GetDlgItem(window_, kRewriteButton);  // 停止 stays usable
}

int MainWindow::run_message_loop() {
  MSG message{};
  while (true) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    // 0 is WM_QUIT, whose wParam (0 from PostQuitMessage) is the exit code; -1 is an error, which
    // ends the loop with 1.
    if (got == 0) return static_cast<int>(message.wParam);
    if (got == -1) return 1;
    if (refuses(message)) continue;
    // The comparison window sees keys first; then IsDialogMessageW gives the batch window its
    // dialog keyboard handling (Tab, Enter).
    if (comparison_window_ != nullptr && comparison_window_->takes_key(message)) continue;
    if (batch_window_ != nullptr && batch_window_->hwnd() != nullptr &&
        IsDialogMessageW(batch_window_->hwnd(), &message)) {
      continue;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

void MainWindow::set_main_button_caption(std::string_view caption) {
  SetDlgItemTextW(window_, kRewriteButton, wide_from_utf8(caption).c_str());
}

void MainWindow::set_running(bool) {
  // The message loop asks the controller whether a run goes on (refuses).
}

BatchProgressWindow* MainWindow::batch_window() {
  if (batch_window_ == nullptr) {
    // The callbacks capture `this`; batch_window_ is reset in WM_DESTROY and in the destructor, so
    // the window never outlives the object.
    batch_window_ = std::make_unique<BatchProgressWindow>(
        instance_, window_,
        BatchProgressWindow::Callbacks{
            .stop = [this] { controller_.stop_batch(); },
            .retry = [this] { controller_.retry_failed_jobs(); },
            .open_folder = [this] { controller_.open_save_folder(); },
        });
  }
  return batch_window_.get();
}

void MainWindow::show_batch(const session::BatchProgress& batch) {
  // Made by the first batch, then shown again by each (it stays beside the main window).
  batch_window()->show_progress(batch);
  // The window is shown again even when the user hid it.
  batch_window_->show();
}

// The rows of a window that exists: a report never makes one.
void MainWindow::show_batch_row(const session::BatchProgress& batch, std::size_t row) {
  if (BatchProgressWindow* shown = batch_window_.get()) shown->show_row(batch, row);
}

void MainWindow::reveal_batch_row(std::size_t row) {
  // Like show_batch_row(), this does nothing before the first batch made the window.
  if (BatchProgressWindow* shown = batch_window_.get()) shown->reveal_row(row);
}

session::ChosenFiles MainWindow::choose_files(std::string_view title, const std::filesystem::path& start_folder) {
  OpenedFiles opened = open_files(window_, wide_from_utf8(title), start_folder.wstring());
  // The dialog's failure text comes back in UTF-8; the files are moved through unchanged.
  return {std::move(opened.files), utf8_from_wide(opened.failure)};
}

session::ChosenFolder MainWindow::choose_folder(std::string_view instruction, const std::filesystem::path& start_folder) {
  std::wstring failure;
  std::filesystem::path folder =
      win::choose_folder(window_, wide_from_utf8(instruction), start_folder.wstring(), failure);
  return {std::move(folder), utf8_from_wide(failure)};
}

void MainWindow::show_message(std::string_view title, std::string_view text) {
  win::show_message(wide_from_utf8(title), wide_from_utf8(text));
}

bool MainWindow::ask(std::string_view title, std::string_view question) {
  return win::ask(wide_from_utf8(title), wide_from_utf8(question));
}

std::filesystem::path MainWindow::documents_folder() const { return std::filesystem::path(win::documents_folder()); }

void MainWindow::post(std::function<void()> call) {
  // Called from worker threads: the call is queued under the lock, and the message is posted after
  // the lock is released.
  HWND window = nullptr;
  {
    const std::lock_guard hold(inbox_->lock);
    inbox_->calls.push_back(std::move(call));
    window = inbox_->window;
  }
  // A window that is gone takes no message; its calls stay in the inbox, unrun.
  if (window != nullptr) PostMessageW(window, kCallPosted, 0, 0);
}

namespace {

// ShellExecuteW's result: above 32 when the item was handed over; otherwise an error code.
std::string shell_failure(HINSTANCE result) {
  const auto code = reinterpret_cast<INT_PTR>(result);
  // A result of 33 or more gives an empty string; a result of 2 gives the text with code 2.
  if (code > 32) return {};
  return "错误码 " + std::to_string(code);
}

}  // namespace

std::string MainWindow::open_folder(const std::filesystem::path& folder) {
  // The "open" verb on a folder path opens it in the shell; an empty string means it was handed
  // over.
  return shell_failure(ShellExecuteW(nullptr, L"open", folder.wstring().c_str(), nullptr, nullptr, SW_SHOWNORMAL));
}

std::string MainWindow::open_url(std::string_view url) {
  return shell_failure(ShellExecuteW(nullptr, L"open", wide_from_utf8(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
}

// Unlike WM_CLOSE, this does not ask request_close() first.
void MainWindow::close_window() {
  if (window_ != nullptr) DestroyWindow(window_);
}

// Forwards the controller's answer.
bool MainWindow::shut_down() { return controller_.shut_down(); }

}  // namespace kestrin::win
