// The comparison view's window under wine: what its two RichEdit boxes hold after a show (the
// texts as they stand, the marks on the characters the comparison counts, in UTF-16 units with
// one unit a line break), a second show in place of the first, and the boxes scrolling together.
#include <gtest/gtest.h>

#include <windows.h>

#include <richedit.h>

#include <string>
#include <vector>

#include "session/comparison.h"
#include "session/layout.h"
#include "win/comparison_window.h"
#include "win/control_ids.h"
#include "win/handles.h"

namespace kestrin::win {
namespace {

constexpr COLORREF kMark =
    RGB(session::layout::kChangeMark.red, session::layout::kChangeMark.green, session::layout::kChangeMark.blue);

// The box's text without its paragraph marks' CR LF widening (one unit each, as it counts).
std::wstring box_text(HWND box) {
  GETTEXTLENGTHEX how{GTL_NUMCHARS | GTL_PRECISE, 1200};
  const auto length = SendMessageW(box, EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&how), 0);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  GETTEXTEX get{};
  get.cb = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  get.flags = GT_DEFAULT;
  get.codepage = 1200;
  const auto got =
      SendMessageW(box, EM_GETTEXTEX, reinterpret_cast<WPARAM>(&get), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<std::size_t>(got));
  return text;
}

// For each unit of the box's text, whether it is on the mark colour.
std::vector<bool> marked_units(HWND box) {
  GETTEXTLENGTHEX how{GTL_NUMCHARS | GTL_PRECISE, 1200};
  const auto length = static_cast<LONG>(SendMessageW(box, EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&how), 0));
  std::vector<bool> marked;
  for (LONG at = 0; at < length; ++at) {
    CHARRANGE one{at, at + 1};
    SendMessageW(box, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&one));
    CHARFORMAT2W format{};
    format.cbSize = sizeof format;
    format.dwMask = CFM_BACKCOLOR;
    SendMessageW(box, EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
    marked.push_back((format.dwEffects & CFE_AUTOBACKCOLOR) == 0 && format.crBackColor == kMark);
  }
  return marked;
}

std::vector<bool> units(const std::string& pattern) {
  std::vector<bool> marked;
  for (char c : pattern) marked.push_back(c == '#');
  return marked;
}

int view_top(HWND box) {
  POINT at{};
  SendMessageW(box, EM_GETSCROLLPOS, 0, reinterpret_cast<LPARAM>(&at));
  return at.y;
}

// Where the box's view stops when asked to go past the end (put back afterwards).
int view_range(HWND box) {
  POINT at{};
  SendMessageW(box, EM_GETSCROLLPOS, 0, reinterpret_cast<LPARAM>(&at));
  const POINT kept = at;
  at.y = 0x3FFFFFFF;
  SendMessageW(box, EM_SETSCROLLPOS, 0, reinterpret_cast<LPARAM>(&at));
  const int range = view_top(box);
  SendMessageW(box, EM_SETSCROLLPOS, 0, reinterpret_cast<LPARAM>(&kept));
  return range;
}

class ComparisonWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rich_edit_ = Library(LoadLibraryW(L"Msftedit.dll"));
    ASSERT_NE(rich_edit_.get(), nullptr);
    owner_ = CreateWindowExW(0, L"STATIC", L"owner", WS_OVERLAPPEDWINDOW, 0, 0, 900, 700, nullptr, nullptr,
                             GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(owner_, nullptr);
  }
  void TearDown() override {
    if (owner_ != nullptr) DestroyWindow(owner_);
  }

  Library rich_edit_;
  HWND owner_ = nullptr;
};

TEST_F(ComparisonWindowTest, MarksTheUnitsTheComparisonCounts) {
  struct Case {
    const char* what;
    std::string output;  // UTF-8, LF between lines
    std::vector<session::ComparisonMark> marks;
    std::wstring shown;
    std::string expected;  // '#' a marked unit, '.' one that is not
  };
  const Case cases[] = {
      {"after two line breaks", "甲乙\n丙丁\n新词戊", {{6, 2}}, L"甲乙\r丙丁\r新词戊", "......##."},
      {"a break inside a mark", "甲新\n词乙", {{1, 3}}, L"甲新\r词乙", ".###."},
      {"a character of two units", "😀新乙", {{0, 3}}, L"😀新乙", "###."},
      {"several runs, the last at the end", "新甲乙改", {{0, 1}, {3, 1}}, L"新甲乙改", "#..#"},
      {"what looks like RTF stays text", "{\\rtf1 新}", {{7, 1}}, L"{\\rtf1 新}", ".......#."},
  };
  DWORD error = 0;
  ComparisonWindow window(GetModuleHandleW(nullptr), owner_, error);
  ASSERT_NE(window.hwnd(), nullptr) << error;
  HWND output = GetDlgItem(window.hwnd(), kComparisonOutput);
  for (const Case& c : cases) {
    window.show({"甲乙", c.output, c.marks, "本地估算原创度：50%"});
    EXPECT_EQ(box_text(output), c.shown) << c.what;
    EXPECT_EQ(marked_units(output), units(c.expected)) << c.what;
  }
}

TEST_F(ComparisonWindowTest, ASecondShowReplacesTheTextsAndTheMarks) {
  DWORD error = 0;
  ComparisonWindow window(GetModuleHandleW(nullptr), owner_, error);
  ASSERT_NE(window.hwnd(), nullptr) << error;
  window.show({"甲乙丙丁", "新甲乙丙丁", {{0, 1}}, "本地估算原创度：20%"});
  // The new text goes where the old first character was marked: it takes no mark from it.
  window.show({"戊己", "戊己庚", {}, "本地估算原创度：0%"});
  HWND input = GetDlgItem(window.hwnd(), kComparisonInput);
  HWND output = GetDlgItem(window.hwnd(), kComparisonOutput);
  EXPECT_EQ(box_text(input), L"戊己");
  EXPECT_EQ(box_text(output), L"戊己庚");
  EXPECT_EQ(marked_units(output), units("..."));
  wchar_t estimate[64] = {};
  GetDlgItemTextW(window.hwnd(), kComparisonEstimate, estimate, 64);
  EXPECT_EQ(std::wstring(estimate), L"本地估算原创度：0%");
  EXPECT_TRUE(IsWindowVisible(window.hwnd()));
  // 关闭 closes it: the window is gone.
  SendMessageW(window.hwnd(), WM_COMMAND, MAKEWPARAM(kComparisonClose, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(window.hwnd(), kComparisonClose)));
  EXPECT_EQ(window.hwnd(), nullptr);
}

TEST_F(ComparisonWindowTest, TheBoxesScrollTogether) {
  DWORD error = 0;
  ComparisonWindow window(GetModuleHandleW(nullptr), owner_, error);
  ASSERT_NE(window.hwnd(), nullptr) << error;
  std::string input;
  std::string output;
  for (int line = 0; line < 200; ++line) {
    input += "第" + std::to_string(line) + "行\n";
    if (line % 2 == 0) output += "改写后的第" + std::to_string(line) + "行\n";
  }
  window.show({input, output, {}, ""});
  HWND left = GetDlgItem(window.hwnd(), kComparisonInput);
  HWND right = GetDlgItem(window.hwnd(), kComparisonOutput);

  // The other box goes to the same fraction of its range, whichever box is scrolled; the one
  // scrolled stays where it went. (Wine's RichEdit stops a bar's SB_BOTTOM a little short of
  // the end its EM_SETSCROLLPOS allows: fractions, not pixels, are compared.)
  const auto fraction = [](HWND box) { return static_cast<double>(view_top(box)) / view_range(box); };
  const int right_range = view_range(right);
  const int left_range = view_range(left);
  ASSERT_GT(left_range, right_range);
  ASSERT_GT(right_range, 0);
  SendMessageW(right, WM_VSCROLL, SB_BOTTOM, 0);
  EXPECT_GT(fraction(right), 0.9);
  EXPECT_NEAR(fraction(left), fraction(right), 0.01);
  SendMessageW(left, WM_VSCROLL, SB_TOP, 0);
  EXPECT_EQ(view_top(left), 0);
  EXPECT_EQ(view_top(right), 0);
  for (int line = 0; line < 500 && view_top(left) < left_range / 2; ++line) {
    SendMessageW(left, WM_VSCROLL, SB_LINEDOWN, 0);
  }
  EXPECT_NEAR(fraction(right), fraction(left), 0.01);
  EXPECT_GT(fraction(left), 0.4);
}

}  // namespace
}  // namespace kestrin::win
