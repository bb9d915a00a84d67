#include "win/browser_pane.h"

#include "win/browser_pane_control.h"

#include <exdisp.h>
#include <exdispid.h>
#include <ocidl.h>
#include <oleidl.h>
#include <shellapi.h>

#include <atomic>
#include <new>
#include <string>
#include <utility>

namespace kestrin::win {
namespace {

constexpr wchar_t kPaneClass[] = L"KestrinBrowserPane";
constexpr UINT_PTR kFirstPageTimer = 1;
constexpr UINT kFirstPageMilliseconds = 10000;
// Posted by the event sink, so that the browser is never torn down inside its own call.
constexpr UINT kPageComplete = WM_APP + 1;
constexpr UINT kPageFailed = WM_APP + 2;

// Owns one COM reference.
template <typename T>
class ComRef {
 public:
  ComRef() = default;
  explicit ComRef(T* adopted) noexcept : pointer_(adopted) {}
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ComRef(ComRef&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
  ComRef& operator=(ComRef&& other) noexcept {
    if (this != &other) {
      reset();
      pointer_ = std::exchange(other.pointer_, nullptr);
    }
    return *this;
  }
  ~ComRef() { reset(); }
  void reset() noexcept {
    if (pointer_ != nullptr) std::exchange(pointer_, nullptr)->Release();
  }
  [[nodiscard]] T* get() const noexcept { return pointer_; }
  T* operator->() const noexcept { return pointer_; }
  explicit operator bool() const noexcept { return pointer_ != nullptr; }
  // The slot a function that hands out a reference fills; whatever was held is released first.
  [[nodiscard]] T** put() noexcept {
    reset();
    return &pointer_;
  }
  [[nodiscard]] void** put_void() noexcept { return reinterpret_cast<void**>(put()); }

 private:
  T* pointer_ = nullptr;
};

// Owns a BSTR.
class OwnedBstr {
 public:
  explicit OwnedBstr(const std::wstring& text) : text_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
  OwnedBstr(const OwnedBstr&) = delete;
  OwnedBstr& operator=(const OwnedBstr&) = delete;
  ~OwnedBstr() { SysFreeString(text_); }
  [[nodiscard]] BSTR get() const noexcept { return text_; }

 private:
  BSTR text_;
};

// "0x800401F0" for an HRESULT.
std::wstring hresult_text(HRESULT result) {
  wchar_t buffer[16];
  wsprintfW(buffer, L"0x%08lX", static_cast<unsigned long>(result));
  return buffer;
}

// The container side of the browser control, as small as in-place activation allows: the
// client site, the in-place site and frame (all on the pane's window), and the sink of the
// browser's events, which tells the pane by posted messages when the first page is complete
// or has failed. Reference counted; the pane holds one reference.
class Site final : public IOleClientSite, public IOleInPlaceSite, public IOleInPlaceFrame, public IDispatch {
 public:
  explicit Site(HWND pane) noexcept : pane_(pane) {}
  Site(const Site&) = delete;
  Site& operator=(const Site&) = delete;

  // Stops the messages to the pane: the browser may still call in while it is taken down.
  void detach() noexcept { pane_ = nullptr; }
  // The browser's identity (its IUnknown), to tell its top frame's events from those of inner
  // frames. Not a reference: the browser outlives every call it makes into the site.
  void watch(IUnknown* browser) noexcept { browser_ = browser; }

  // IUnknown
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (iid == IID_IUnknown || iid == IID_IOleClientSite) {
      *object = static_cast<IOleClientSite*>(this);
    } else if (iid == IID_IOleWindow || iid == IID_IOleInPlaceSite) {
      *object = static_cast<IOleInPlaceSite*>(this);
    } else if (iid == IID_IOleInPlaceUIWindow || iid == IID_IOleInPlaceFrame) {
      *object = static_cast<IOleInPlaceFrame*>(this);
    } else if (iid == IID_IDispatch || iid == DIID_DWebBrowserEvents2) {
      *object = static_cast<IDispatch*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++references_; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  // IOleClientSite
  STDMETHODIMP SaveObject() override { return E_NOTIMPL; }
  STDMETHODIMP GetMoniker(DWORD, DWORD, IMoniker** moniker) override {
    if (moniker != nullptr) *moniker = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP GetContainer(IOleContainer** container) override {
    if (container != nullptr) *container = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP ShowObject() override { return S_OK; }
  STDMETHODIMP OnShowWindow(BOOL) override { return S_OK; }
  STDMETHODIMP RequestNewObjectLayout() override { return E_NOTIMPL; }

  // IOleWindow (both sites)
  STDMETHODIMP GetWindow(HWND* window) override {
    if (window == nullptr) return E_POINTER;
    *window = window_;
    return S_OK;
  }
  STDMETHODIMP ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

  // IOleInPlaceSite
  STDMETHODIMP CanInPlaceActivate() override { return S_OK; }
  STDMETHODIMP OnInPlaceActivate() override { return S_OK; }
  STDMETHODIMP OnUIActivate() override { return S_OK; }
  STDMETHODIMP GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document, LPRECT position,
                                LPRECT clip, LPOLEINPLACEFRAMEINFO info) override {
    if (frame == nullptr || document == nullptr || position == nullptr || clip == nullptr || info == nullptr) {
      return E_POINTER;
    }
    *frame = static_cast<IOleInPlaceFrame*>(this);
    AddRef();
    *document = nullptr;
    GetClientRect(window_, position);
    *clip = *position;
    info->fMDIApp = FALSE;
    info->hwndFrame = window_;
    info->haccel = nullptr;
    info->cAccelEntries = 0;
    return S_OK;
  }
  STDMETHODIMP Scroll(SIZE) override { return E_NOTIMPL; }
  STDMETHODIMP OnUIDeactivate(BOOL) override { return S_OK; }
  STDMETHODIMP OnInPlaceDeactivate() override { return S_OK; }
  STDMETHODIMP DiscardUndoState() override { return E_NOTIMPL; }
  STDMETHODIMP DeactivateAndUndo() override { return E_NOTIMPL; }
  STDMETHODIMP OnPosRectChange(LPCRECT) override { return S_OK; }

  // IOleInPlaceUIWindow and IOleInPlaceFrame: no borders, menus or accelerators of its own.
  STDMETHODIMP GetBorder(LPRECT) override { return INPLACE_E_NOTOOLSPACE; }
  STDMETHODIMP RequestBorderSpace(LPCBORDERWIDTHS) override { return INPLACE_E_NOTOOLSPACE; }
  STDMETHODIMP SetBorderSpace(LPCBORDERWIDTHS) override { return S_OK; }
  STDMETHODIMP SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) override { return S_OK; }
  STDMETHODIMP InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) override { return S_OK; }
  STDMETHODIMP SetMenu(HMENU, HOLEMENU, HWND) override { return S_OK; }
  STDMETHODIMP RemoveMenus(HMENU) override { return S_OK; }
  STDMETHODIMP SetStatusText(LPCOLESTR) override { return S_OK; }
  STDMETHODIMP EnableModeless(BOOL) override { return S_OK; }
  STDMETHODIMP TranslateAccelerator(LPMSG, WORD) override { return S_FALSE; }

  // IDispatch, as the sink of DWebBrowserEvents2
  STDMETHODIMP GetTypeInfoCount(UINT* count) override {
    if (count == nullptr) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info != nullptr) *info = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID member, REFIID, LCID, WORD, DISPPARAMS* parameters, VARIANT*, EXCEPINFO*,
                      UINT*) override {
    if (pane_ == nullptr || parameters == nullptr || parameters->cArgs == 0) return S_OK;
    if (member != DISPID_DOCUMENTCOMPLETE && member != DISPID_NAVIGATEERROR) return S_OK;
    // Both events carry the frame as their first argument, which DISPPARAMS hold last; only
    // the top frame's events count, and COM identity is the IUnknown.
    const VARIANT& frame = parameters->rgvarg[parameters->cArgs - 1];
    if (frame.vt != VT_DISPATCH || frame.pdispVal == nullptr || browser_ == nullptr) return S_OK;
    ComRef<IUnknown> identity;
    if (FAILED(frame.pdispVal->QueryInterface(IID_IUnknown, identity.put_void())) || identity.get() != browser_) {
      return S_OK;
    }
    if (member == DISPID_DOCUMENTCOMPLETE) {
      PostMessageW(pane_, kPageComplete, 0, 0);
      return S_OK;
    }
    // NavigateError(frame, url, target frame name, status code, cancel): the status is the
    // fourth argument, a VARIANT reference holding a VT_I4.
    LONG status = 0;
    if (parameters->cArgs >= 5) {
      const VARIANT& code = parameters->rgvarg[parameters->cArgs - 4];
      if (code.vt == (VT_VARIANT | VT_BYREF) && code.pvarVal != nullptr && code.pvarVal->vt == VT_I4) {
        status = code.pvarVal->lVal;
      } else if (code.vt == VT_I4) {
        status = code.lVal;
      }
    }
    PostMessageW(pane_, kPageFailed, static_cast<WPARAM>(static_cast<ULONG>(status)), 0);
    return S_OK;
  }

 private:
  ~Site() = default;

  std::atomic<ULONG> references_{1};
  HWND pane_;
  const HWND window_ = pane_;
  IUnknown* browser_ = nullptr;
};

// The hosted browser control: its interfaces and the event connection, taken down in order.
struct Browser {
  ComRef<Site> site;
  ComRef<IOleObject> object;
  ComRef<IWebBrowser2> browser;
  ComRef<IConnectionPoint> events;
  DWORD cookie = 0;

  Browser() = default;
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;
  ~Browser() { close(); }

  void close() noexcept {
    if (site) site->detach();
    if (events && cookie != 0) events->Unadvise(cookie);
    cookie = 0;
    events.reset();
    if (browser) browser->Stop();
    browser.reset();
    if (object) {
      ComRef<IOleInPlaceObject> in_place;
      if (SUCCEEDED(object->QueryInterface(IID_IOleInPlaceObject, in_place.put_void())) && in_place) {
        in_place->InPlaceDeactivate();
      }
      object->Close(OLECLOSE_NOSAVE);
      object->SetClientSite(nullptr);
    }
    object.reset();
    site.reset();
  }

  void resize(const RECT& client) noexcept {
    if (!object) return;
    ComRef<IOleInPlaceObject> in_place;
    if (SUCCEEDED(object->QueryInterface(IID_IOleInPlaceObject, in_place.put_void())) && in_place) {
      in_place->SetObjectRects(&client, &client);
    }
  }
};

// Everything a pane window owns; made when the window is created, freed when it is destroyed.
struct Pane {
  HWND window = nullptr;
  std::wstring url;
  CLSID control{};
  bool ole_ready = false;
  bool page_complete = false;
  Browser browser;
  HWND line = nullptr;
  HWND button = nullptr;
};

struct CreateArguments {
  const std::wstring* url;
  const CLSID* control;
};

void layout(Pane& pane) {
  RECT client{};
  GetClientRect(pane.window, &client);
  pane.browser.resize(client);
  const int width = client.right - client.left;
  const int height = client.bottom - client.top;
  constexpr int kLineHeight = 40;
  constexpr int kButtonWidth = 140;
  constexpr int kButtonHeight = 30;
  const int top = height / 2 - (kLineHeight + kButtonHeight + 8) / 2;
  if (pane.line != nullptr) MoveWindow(pane.line, 8, top, width > 16 ? width - 16 : 0, kLineHeight, TRUE);
  if (pane.button != nullptr) {
    MoveWindow(pane.button, (width - kButtonWidth) / 2, top + kLineHeight + 8, kButtonWidth, kButtonHeight, TRUE);
  }
}

// Takes the browser down (if there is one) and shows the line, with `reason`, and the button.
void show_fallback(Pane& pane, const std::wstring& reason) {
  KillTimer(pane.window, kFirstPageTimer);
  pane.browser.close();
  const std::wstring line = L"无法显示网页：" + reason;
  if (pane.line == nullptr) {
    const auto font = reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT));
    pane.line = CreateWindowExW(0, L"STATIC", line.c_str(), WS_CHILD | WS_VISIBLE | SS_CENTER, 0, 0, 0, 0,
                                pane.window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kPaneLineId)), nullptr,
                                nullptr);
    pane.button = CreateWindowExW(0, L"BUTTON", L"在浏览器中打开", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
                                  0, 0, 0, 0, pane.window,
                                  reinterpret_cast<HMENU>(static_cast<INT_PTR>(kPaneButtonId)), nullptr, nullptr);
    if (pane.line != nullptr) SendMessageW(pane.line, WM_SETFONT, font, FALSE);
    if (pane.button != nullptr) SendMessageW(pane.button, WM_SETFONT, font, FALSE);
  } else {
    SetWindowTextW(pane.line, line.c_str());
  }
  layout(pane);
  InvalidateRect(pane.window, nullptr, TRUE);
}

// Creates the browser control in place on the pane and starts loading the page. An empty
// text on success, otherwise why it could not.
std::wstring open_browser(Pane& pane) {
  const HRESULT ole = OleInitialize(nullptr);
  if (FAILED(ole)) return L"OLE 无法初始化（" + hresult_text(ole) + L"）。";
  pane.ole_ready = true;

  Browser& b = pane.browser;
  Site* site = new (std::nothrow) Site(pane.window);
  if (site == nullptr) return L"内存不足。";
  b.site = ComRef<Site>(site);

  HRESULT result = CoCreateInstance(pane.control, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject, b.object.put_void());
  if (FAILED(result) || !b.object) return L"浏览组件无法创建（" + hresult_text(result) + L"）。";
  result = b.object->SetClientSite(static_cast<IOleClientSite*>(site));
  if (FAILED(result)) return L"浏览组件无法嵌入（" + hresult_text(result) + L"）。";
  result = b.object->QueryInterface(IID_IWebBrowser2, b.browser.put_void());
  if (FAILED(result) || !b.browser) return L"浏览组件不是网页浏览控件（" + hresult_text(result) + L"）。";

  ComRef<IUnknown> identity;
  if (SUCCEEDED(b.browser->QueryInterface(IID_IUnknown, identity.put_void()))) site->watch(identity.get());
  ComRef<IConnectionPointContainer> points;
  result = b.object->QueryInterface(IID_IConnectionPointContainer, points.put_void());
  if (SUCCEEDED(result) && points) result = points->FindConnectionPoint(DIID_DWebBrowserEvents2, b.events.put());
  if (SUCCEEDED(result) && b.events) result = b.events->Advise(static_cast<IDispatch*>(site), &b.cookie);
  if (FAILED(result)) return L"浏览组件不报告网页的加载（" + hresult_text(result) + L"）。";

  RECT client{};
  GetClientRect(pane.window, &client);
  result = b.object->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, static_cast<IOleClientSite*>(site), 0, pane.window,
                            &client);
  if (FAILED(result)) return L"浏览组件无法显示（" + hresult_text(result) + L"）。";
  // No script-error or other dialogs of the control's own.
  b.browser->put_Silent(VARIANT_TRUE);

  const OwnedBstr url(pane.url);
  if (url.get() == nullptr) return L"内存不足。";
  VARIANT empty;
  VariantInit(&empty);
  // The timer first: a page that completes at once posts its message, which comes after.
  SetTimer(pane.window, kFirstPageTimer, kFirstPageMilliseconds, nullptr);
  result = b.browser->Navigate(url.get(), &empty, &empty, &empty, &empty);
  if (FAILED(result)) return L"网页无法打开（" + hresult_text(result) + L"）。";
  return {};
}

void open_in_default_browser(Pane& pane) {
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(pane.window, L"open", pane.url.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result <= 32 && pane.line != nullptr) {
    const std::wstring line = L"无法打开默认浏览器（错误 " + std::to_wstring(result) + L"）：" + pane.url;
    SetWindowTextW(pane.line, line.c_str());
  }
}

LRESULT CALLBACK pane_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(l);
    const auto* arguments = static_cast<const CreateArguments*>(create->lpCreateParams);
    auto* pane = new (std::nothrow) Pane;
    if (pane == nullptr) return FALSE;
    pane->window = window;
    pane->url = *arguments->url;
    pane->control = *arguments->control;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(pane));
    return DefWindowProcW(window, message, w, l);
  }
  auto* pane = reinterpret_cast<Pane*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (pane == nullptr) return DefWindowProcW(window, message, w, l);

  switch (message) {
    case WM_CREATE: {
      const std::wstring problem = open_browser(*pane);
      if (!problem.empty()) show_fallback(*pane, problem);
      return 0;
    }
    case kPageComplete:
      if (pane->line == nullptr && !pane->page_complete) {
        pane->page_complete = true;
        KillTimer(window, kFirstPageTimer);
      }
      return 0;
    case kPageFailed:
      if (pane->line == nullptr && !pane->page_complete) {
        // The status is an HTTP status (404) or an HRESULT of the download (0x800C0008).
        const auto status = static_cast<LONG>(static_cast<ULONG>(w));
        show_fallback(*pane, status > 0 && status < 1000
                                 ? L"网页无法打开（HTTP " + std::to_wstring(status) + L"）。"
                                 : L"网页无法打开（" + hresult_text(static_cast<HRESULT>(status)) + L"）。");
      }
      return 0;
    case WM_TIMER:
      if (w == kFirstPageTimer) {
        KillTimer(window, kFirstPageTimer);
        if (pane->line == nullptr && !pane->page_complete) show_fallback(*pane, L"网页在 10 秒内没有打开。");
        return 0;
      }
      break;
    case WM_SIZE:
      layout(*pane);
      return 0;
    case WM_COMMAND:
      if (LOWORD(w) == kPaneButtonId && HIWORD(w) == BN_CLICKED) {
        open_in_default_browser(*pane);
        return 0;
      }
      break;
    case WM_DESTROY:
      KillTimer(window, kFirstPageTimer);
      pane->browser.close();
      return 0;
    case WM_NCDESTROY: {
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      pane->browser.close();
      const bool ole_ready = pane->ole_ready;
      delete pane;
      if (ole_ready) OleUninitialize();
      return DefWindowProcW(window, message, w, l);
    }
    default:
      break;
  }
  return DefWindowProcW(window, message, w, l);
}

bool register_pane_class() {
  WNDCLASSEXW type{};
  type.cbSize = sizeof(type);
  type.style = CS_HREDRAW | CS_VREDRAW;
  type.lpfnWndProc = pane_procedure;
  type.hInstance = GetModuleHandleW(nullptr);
  type.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  type.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  type.lpszClassName = kPaneClass;
  return RegisterClassExW(&type) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace

HWND create_browser_pane_hosting(HWND parent, const RECT& area, int id, const std::wstring& url,
                                 const CLSID& control) {
  if (!register_pane_class()) return nullptr;
  CreateArguments arguments{&url, &control};
  return CreateWindowExW(0, kPaneClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, area.left, area.top,
                         area.right - area.left, area.bottom - area.top, parent,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), &arguments);
}

HWND create_browser_pane(HWND parent, const RECT& area, int id, const std::wstring& url) {
  return create_browser_pane_hosting(parent, area, id, url, CLSID_WebBrowser);
}

}  // namespace kestrin::win
