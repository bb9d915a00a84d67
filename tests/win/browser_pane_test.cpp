// The browser pane on a top-level window: its line and button when the browser control cannot
// show the page (under wine it never completes a page: no Gecko), and what it frees.
// winsock2.h before windows.h (which the pane's headers include).
#include <winsock2.h>
#include <windows.h>

#include "win/browser_pane.h"
#include "win/browser_pane_control.h"

#include <gtest/gtest.h>

#include <objbase.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace kestrin::win {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPaneId = 1234;
const std::wstring kUrl = L"http://127.0.0.1:9/gg/index.html";

// A class that exists nowhere: the pane cannot create a control of it.
constexpr CLSID kNoSuchControl = {0x6b1e2f50, 0x3c1d, 0x4e7a, {0x9d, 0x11, 0x52, 0x0a, 0x7c, 0x44, 0x13, 0xe9}};

// A loopback server that takes connections and never answers: a page that never completes.
class SilentServer {
 public:
  SilentServer() {
    WSADATA data;
    started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    socket_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof(address);
    if (socket_ != INVALID_SOCKET && bind(socket_, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        listen(socket_, 8) == 0 && getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  ~SilentServer() {
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
    if (started_) WSACleanup();
  }
  [[nodiscard]] int port() const { return port_; }

 private:
  bool started_ = false;
  SOCKET socket_ = INVALID_SOCKET;
  int port_ = 0;
};

// Owns a top-level window of the test.
class TopWindow {
 public:
  TopWindow() {
    WNDCLASSEXW type{};
    type.cbSize = sizeof(type);
    type.lpfnWndProc = DefWindowProcW;
    type.hInstance = GetModuleHandleW(nullptr);
    type.lpszClassName = L"KestrinPaneTestWindow";
    RegisterClassExW(&type);
    window_ = CreateWindowExW(0, L"KestrinPaneTestWindow", L"pane test", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 900, 700,
                              nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  }
  TopWindow(const TopWindow&) = delete;
  TopWindow& operator=(const TopWindow&) = delete;
  ~TopWindow() {
    if (window_ != nullptr) DestroyWindow(window_);
  }
  [[nodiscard]] HWND get() const { return window_; }

 private:
  HWND window_ = nullptr;
};

void pump_messages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

std::wstring text_of(HWND window) {
  wchar_t buffer[512] = {};
  GetWindowTextW(window, buffer, 512);
  return buffer;
}

std::string utf8_of(const std::wstring& text) {
  char buffer[1024] = {};
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, buffer, sizeof(buffer) - 1, nullptr, nullptr);
  return buffer;
}

// The fallback's line and button, found among the pane's children as a person's tool would.
struct Fallback {
  HWND line = nullptr;
  HWND button = nullptr;
};

// Notes `child` in the Fallback at `found` when it is the line or the button. A named
// CALLBACK function: on 32-bit Windows a lambda does not convert to WNDENUMPROC (__stdcall).
BOOL CALLBACK note_fallback(HWND child, LPARAM found) {
  auto& f = *reinterpret_cast<Fallback*>(found);
  wchar_t type[64] = {};
  GetClassNameW(child, type, 64);
  const std::wstring text = text_of(child);
  if (lstrcmpiW(type, L"Static") == 0 && text.rfind(L"无法显示网页", 0) == 0) f.line = child;
  if (lstrcmpiW(type, L"Button") == 0 && text == L"在浏览器中打开") f.button = child;
  return TRUE;
}

Fallback find_fallback(HWND pane) {
  Fallback found;
  EnumChildWindows(pane, note_fallback, reinterpret_cast<LPARAM>(&found));
  return found;
}

// Pumps messages until the fallback shows or `limit` has passed.
Fallback wait_for_fallback(HWND pane, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    pump_messages();
    const Fallback f = find_fallback(pane);
    if ((f.line != nullptr && f.button != nullptr) || Clock::now() > deadline) return f;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
  }
}

// True when this thread has no COM apartment any more: a pane gave back what it took.
bool thread_has_no_apartment() {
  const HRESULT result = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (SUCCEEDED(result)) CoUninitialize();
  return result == S_OK;
}

// Both fallback controls inside the pane, visible, the button below the line.
void expect_laid_out(HWND pane, const Fallback& f) {
  ASSERT_NE(f.line, nullptr);
  ASSERT_NE(f.button, nullptr);
  EXPECT_TRUE(IsWindowVisible(f.line));
  EXPECT_TRUE(IsWindowVisible(f.button));
  RECT pane_area{}, line{}, button{};
  GetWindowRect(pane, &pane_area);
  GetWindowRect(f.line, &line);
  GetWindowRect(f.button, &button);
  for (const RECT& r : {line, button}) {
    EXPECT_GT(r.right - r.left, 0);
    EXPECT_GT(r.bottom - r.top, 0);
    EXPECT_GE(r.left, pane_area.left);
    EXPECT_LE(r.right, pane_area.right);
    EXPECT_GE(r.top, pane_area.top);
    EXPECT_LE(r.bottom, pane_area.bottom);
  }
  EXPECT_GE(button.top, line.bottom);
}

TEST(BrowserPane, ControlThatCannotBeCreatedGivesLineAndButtonAtOnce) {
  TopWindow top;
  ASSERT_NE(top.get(), nullptr);
  const RECT area{10, 20, 410, 320};
  HWND pane = create_browser_pane_hosting(top.get(), area, kPaneId, kUrl, kNoSuchControl);
  ASSERT_NE(pane, nullptr);
  EXPECT_EQ(GetParent(pane), top.get());
  EXPECT_EQ(GetDlgCtrlID(pane), kPaneId);
  RECT placed{};
  GetWindowRect(pane, &placed);
  MapWindowPoints(nullptr, top.get(), reinterpret_cast<POINT*>(&placed), 2);
  EXPECT_EQ(placed.left, 10);
  EXPECT_EQ(placed.top, 20);
  EXPECT_EQ(placed.right, 410);
  EXPECT_EQ(placed.bottom, 320);

  // No message pumped yet: the pane is never blank, not even for a moment.
  const Fallback f = find_fallback(pane);
  expect_laid_out(pane, f);
  EXPECT_EQ(GetDlgCtrlID(f.line), kPaneLineId);
  EXPECT_EQ(GetDlgCtrlID(f.button), kPaneButtonId);
  // The line says why.
  EXPECT_NE(text_of(f.line).find(L"浏览组件无法创建"), std::wstring::npos) << utf8_of(text_of(f.line));

  // Growing the pane lays the fallback out again.
  MoveWindow(pane, 0, 0, 800, 600, TRUE);
  expect_laid_out(pane, f);

  DestroyWindow(pane);
  EXPECT_FALSE(IsWindow(pane));
  EXPECT_TRUE(thread_has_no_apartment());
}

TEST(BrowserPane, FirstPageThatDoesNotCompleteGivesLineAndButtonAfterTenSeconds) {
  SilentServer server;
  ASSERT_NE(server.port(), 0);
  TopWindow top;
  const std::wstring url = L"http://127.0.0.1:" + std::to_wstring(server.port()) + L"/gg/index.html";
  const auto start = Clock::now();
  HWND pane = create_browser_pane(top.get(), RECT{0, 32, 864, 616}, kPaneId, url);
  ASSERT_NE(pane, nullptr);
  // Under wine the system's control is there, but cannot show a page.
  ASSERT_EQ(find_fallback(pane).line, nullptr) << utf8_of(text_of(find_fallback(pane).line));
  const Fallback f = wait_for_fallback(pane, std::chrono::milliseconds(12500));
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  expect_laid_out(pane, f);
  EXPECT_GE(waited, 9500);
  EXPECT_NE(text_of(f.line).find(L"10 秒"), std::wstring::npos) << utf8_of(text_of(f.line));
  DestroyWindow(pane);
  EXPECT_TRUE(thread_has_no_apartment());
}

TEST(BrowserPane, PageThatCannotBeReachedGivesLineAndButtonWithoutWaiting) {
  TopWindow top;
  // Port 9 (discard) on the loopback: nothing listens, the connection is refused.
  HWND pane = create_browser_pane(top.get(), RECT{0, 72, 864, 616}, kPaneId, kUrl);
  ASSERT_NE(pane, nullptr);
  const Fallback f = wait_for_fallback(pane, std::chrono::milliseconds(8000));
  expect_laid_out(pane, f);
  EXPECT_EQ(text_of(f.line).find(L"10 秒"), std::wstring::npos) << utf8_of(text_of(f.line));
  DestroyWindow(pane);
}

TEST(BrowserPane, PanesDestroyedWhileTheirPagesLoadLeaveNothingBehind) {
  SilentServer server;
  ASSERT_NE(server.port(), 0);
  const std::wstring url = L"http://127.0.0.1:" + std::to_wstring(server.port()) + L"/gg/you.html";
  {
    TopWindow top;
    HWND first = create_browser_pane(top.get(), RECT{0, 0, 400, 300}, 1, url);
    HWND second = create_browser_pane(top.get(), RECT{0, 300, 400, 600}, 2, url);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    const auto until = Clock::now() + std::chrono::milliseconds(500);
    while (Clock::now() < until) {
      pump_messages();
      Sleep(20);
    }
    // Both still loading.
    ASSERT_EQ(find_fallback(first).line, nullptr);
    ASSERT_EQ(find_fallback(second).line, nullptr);
    DestroyWindow(first);
    EXPECT_FALSE(IsWindow(first));
    // The second pane goes with its parent.
  }
  // Nothing of the destroyed panes (their time limits, the browser's events) arrives later,
  // and the OLE they took on this thread is given back.
  const auto until = Clock::now() + std::chrono::milliseconds(500);
  while (Clock::now() < until) {
    pump_messages();
    Sleep(20);
  }
  EXPECT_TRUE(thread_has_no_apartment());
}

TEST(BrowserPane, ThreadOfTheMultithreadedApartmentGetsTheLineAndButton) {
  std::wstring line;
  bool laid_out = false;
  std::thread worker([&] {
    if (CoInitializeEx(nullptr, COINIT_MULTITHREADED) != S_OK) return;
    {
      TopWindow top;
      HWND pane = create_browser_pane(top.get(), RECT{0, 0, 400, 300}, kPaneId, kUrl);
      if (pane != nullptr) {
        const Fallback f = find_fallback(pane);
        laid_out = f.line != nullptr && f.button != nullptr;
        if (f.line != nullptr) line = text_of(f.line);
      }
    }
    CoUninitialize();
  });
  worker.join();
  EXPECT_TRUE(laid_out);
  EXPECT_NE(line.find(L"OLE"), std::wstring::npos);
}

TEST(BrowserPane, NoParentGivesNoPane) {
  EXPECT_EQ(create_browser_pane(reinterpret_cast<HWND>(static_cast<INT_PTR>(0x7fff0)), RECT{0, 0, 10, 10}, 1, kUrl),
            nullptr);
}

}  // namespace
}  // namespace kestrin::win
