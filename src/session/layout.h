// The window's one layout table: every control's name, page, place and fixed caption, the
// window's sizes, the fonts' character heights and the colours. The Qt window and the Win32
// window both build their controls from it, so a caption or a place changed here changes
// both. Places are client-area pixels at 96 DPI; texts are UTF-8.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace kestrin::session::layout {

// A control's place: its top-left corner and its size.
struct Rect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

// The pages of 选择夹1, in their order.
enum class Page : int { home = 0, rewrite = 1, usage = 2, links = 3, settings = 4, history = 5 };
inline constexpr std::array<std::string_view, 4> kPageCaptions = {"软件首页", "原创生成", "使用说明", "友情链接"};
// The pages after the four: 设置 and 历史记录.
inline constexpr std::array<std::string_view, 2> kExtraPageCaptions = {"设置", "历史记录"};

// One control: the name it has in the window (its object name and the name tests find it
// by), the page it lies on, its place, and its fixed caption (empty for none).
struct Control {
  std::string_view name;
  Page page;
  Rect place;
  std::string_view caption;
};

// The client area: exactly the tab control.
inline constexpr int kClientWidth = 864;
inline constexpr int kClientHeight = 616;
// The outer size (frame included) the window is centred by.
inline constexpr int kOuterWidth = 867;
inline constexpr int kOuterHeight = 643;

inline constexpr Control kTabs{"选择夹1", Page::home, {0, 0, kClientWidth, kClientHeight}, ""};

// 软件首页
inline constexpr Control kHomePane{"超文本浏览框1", Page::home, {0, 32, 864, 584}, ""};

// 原创生成
inline constexpr Control kArticleLabel{"标签2", Page::rewrite, {8, 40, 96, 24}, "待原创处理的文章"};
inline constexpr Control kArticleBox{"编辑框2", Page::rewrite, {8, 64, 416, 408}, ""};
inline constexpr Control kOutputLabel{"标签3", Page::rewrite, {440, 40, 104, 24}, "处理后的原创文章"};
inline constexpr Control kOutputBox{"编辑框3", Page::rewrite, {432, 64, 424, 408}, ""};
inline constexpr Control kPassesLabel{"标签5", Page::rewrite, {16, 488, 64, 32}, "处理次数"};
// 编辑框5's caption is its initial text.
inline constexpr Control kPassesBox{"编辑框5", Page::rewrite, {70, 493, 72, 24}, "1"};
// 按钮1's caption while no run goes on; during a run it reads kStopCaption.
inline constexpr Control kRewriteButton{"按钮1", Page::rewrite, {152, 487, 112, 32}, "开始生成"};
inline constexpr std::string_view kStopCaption = "停止";
inline constexpr Control kImportButton{"按钮2", Page::rewrite, {464, 495, 112, 32}, "批量导入文件"};
inline constexpr Control kFolderButton{"按钮4", Page::rewrite, {600, 494, 112, 32}, "选择保存目录"};
inline constexpr Control kBatchButton{"按钮3", Page::rewrite, {728, 494, 112, 32}, "一键批量处理"};
inline constexpr Control kCheckLabel{"标签4", Page::rewrite, {11, 536, 85, 16}, "原创度检测数据"};
inline constexpr Control kSiteLabel{"标签7", Page::rewrite, {480, 536, 192, 16}, "在网站上面可以支持文字+图片处理"};
inline constexpr Control kSiteButton{"按钮5", Page::rewrite, {683, 532, 112, 24}, "点击进入"};
inline constexpr Control kCheckBox{"编辑框4", Page::rewrite, {8, 560, 848, 48}, ""};

// 使用说明 (the usage text and the description come from site_text.h)
inline constexpr Control kUsageBox{"编辑框1", Page::usage, {8, 40, 848, 144}, ""};
inline constexpr Control kDescriptionLabel{"标签1", Page::usage, {8, 192, 840, 88}, ""};
inline constexpr Control kPicture{"图片框1", Page::usage, {64, 282, 704, 326}, ""};

// 友情链接 (the contact line comes from site_text.h)
inline constexpr Control kContactLabel{"标签6", Page::links, {144, 36, 600, 32}, ""};
inline constexpr Control kLinksPane{"超文本浏览框2", Page::links, {0, 72, 864, 544}, ""};

// The tab control and its 20 controls. Within a page a window makes them in this order: a
// control made later lies over those made before it where they overlap (编辑框5 over 标签5).
inline constexpr std::array<const Control*, 21> kControls = {
    &kTabs,          &kHomePane,     &kArticleLabel, &kArticleBox,  &kOutputLabel,      &kOutputBox, &kPassesLabel,
    &kPassesBox,     &kRewriteButton, &kImportButton, &kFolderButton, &kBatchButton,    &kCheckLabel, &kSiteLabel,
    &kSiteButton,    &kCheckBox,     &kUsageBox,     &kDescriptionLabel, &kPicture, &kContactLabel, &kLinksPane,
};

// 设置: the proxy and the history.
inline constexpr Control kProxyLabel{"标签8", Page::settings, {16, 50, 72, 24}, "代理："};
inline constexpr Control kProxySystem{"单选框1", Page::settings, {96, 50, 130, 24}, "使用系统代理"};
inline constexpr Control kProxyNone{"单选框2", Page::settings, {232, 50, 110, 24}, "不使用代理"};
inline constexpr Control kProxyManual{"单选框3", Page::settings, {348, 50, 70, 24}, "手动"};
inline constexpr Control kProxyAddress{"编辑框6", Page::settings, {96, 82, 424, 24}, ""};
inline constexpr Control kProxyTest{"按钮6", Page::settings, {532, 80, 88, 28}, "测试"};
inline constexpr Control kProxyHint{"标签9", Page::settings, {96, 112, 640, 20},
                                    "例如 http://127.0.0.1:8080 或 socks5://用户:密码@主机:1080"};
inline constexpr Control kHistoryLabel{"标签10", Page::settings, {16, 156, 72, 24}, "历史记录："};
inline constexpr Control kHistorySwitch{"选择框1", Page::settings, {96, 156, 130, 24}, "保存历史记录"};
inline constexpr Control kHistoryCapLabel{"标签11", Page::settings, {232, 156, 64, 24}, "最多保存"};
inline constexpr Control kHistoryCap{"编辑框7", Page::settings, {298, 156, 72, 24}, ""};
inline constexpr Control kHistoryCapUnit{"标签12", Page::settings, {376, 156, 24, 24}, "条"};
inline constexpr Control kHistoryClear{"按钮7", Page::settings, {420, 154, 100, 28}, "清空历史"};
inline constexpr Control kKeywordsLabel{"标签14", Page::settings, {16, 200, 80, 24}, "保护关键词："};
inline constexpr Control kKeywordsBox{"编辑框9", Page::settings, {96, 200, 424, 200}, ""};
inline constexpr Control kKeywordsHint{"标签15", Page::settings, {532, 200, 316, 64},
                                       "每行一个，处理时保持原样。\n有词未能保留时，该次处理算作失败。"};

// 历史记录: the search, the runs, and what can be done with one.
inline constexpr Control kHistorySearch{"编辑框8", Page::history, {16, 44, 640, 26}, ""};
inline constexpr Control kHistorySearchButton{"按钮8", Page::history, {668, 43, 88, 28}, "搜索"};
inline constexpr Control kHistoryList{"历史列表", Page::history, {16, 80, 832, 440}, ""};
inline constexpr Control kHistoryRestore{"按钮9", Page::history, {16, 532, 96, 30}, "恢复"};
inline constexpr Control kHistoryCompare{"按钮12", Page::history, {120, 532, 96, 30}, "对比"};
inline constexpr Control kHistoryDelete{"按钮10", Page::history, {224, 532, 96, 30}, "删除"};
inline constexpr Control kHistoryClearAll{"按钮11", Page::history, {328, 532, 96, 30}, "清空"};
inline constexpr Control kHistoryStatus{"标签13", Page::history, {440, 536, 408, 24}, ""};
// The last column holds the local estimate of each run ("85%"), under its name.
inline constexpr std::array<std::string_view, 5> kHistoryColumns = {"时间", "输入", "次数", "结果", "本地估算原创度"};

// The controls of 设置 and 历史记录, in the order a window makes them.
inline constexpr std::array<const Control*, 24> kExtraControls = {
    &kProxyLabel,    &kProxySystem,   &kProxyNone,       &kProxyManual,     &kProxyAddress,  &kProxyTest,
    &kProxyHint,     &kHistoryLabel,  &kHistorySwitch,   &kHistoryCapLabel, &kHistoryCap,    &kHistoryCapUnit,
    &kHistoryClear,  &kKeywordsLabel, &kKeywordsBox,     &kKeywordsHint,    &kHistorySearch, &kHistorySearchButton,
    &kHistoryList,   &kHistoryRestore, &kHistoryCompare, &kHistoryDelete,   &kHistoryClearAll, &kHistoryStatus,
};

// Character heights in pixels: the platform's default GUI font (every control without a font
// of its own), the tabs (bold), the check data (bold), the usage text (bold), the product
// description and the contact line.
inline constexpr int kDefaultFontPixels = 12;
inline constexpr int kTabFontPixels = 21;
inline constexpr int kCheckFontPixels = 19;
inline constexpr int kUsageFontPixels = 15;
inline constexpr int kDescriptionFontPixels = 21;
inline constexpr int kContactFontPixels = 37;
// The pitch of the product description's lines (four of them fill its label), and of the
// usage text's lines, so that all of them fit whatever face the font falls back to.
inline constexpr int kDescriptionPitch = 22;
inline constexpr int kUsagePitch = kUsageFontPixels + 1;

// A colour as red, green, blue.
struct Colour {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
};
inline constexpr Colour kBlack{0, 0, 0};
inline constexpr Colour kWhite{255, 255, 255};
// 编辑框4: yellow on navy.
inline constexpr Colour kCheckText{255, 255, 0};
inline constexpr Colour kCheckBackground{0, 0, 128};
// 编辑框1: pink-red on white.
inline constexpr Colour kUsageText{255, 80, 128};

// The 批量处理进度 window: its title (and object name), its initial size, its column headers,
// its buttons, and the names of its bar, list and summary.
inline constexpr std::string_view kBatchWindowTitle = "批量处理进度";
inline constexpr int kBatchWindowWidth = 560;
inline constexpr int kBatchWindowHeight = 420;
inline constexpr std::array<std::string_view, 3> kBatchColumns = {"文件", "状态", "原因"};
inline constexpr std::string_view kBatchStopCaption = "停止";
inline constexpr std::string_view kBatchRetryCaption = "重试失败";
inline constexpr std::string_view kBatchOpenFolderCaption = "打开保存目录";
inline constexpr std::string_view kBatchHideCaption = "关闭";
inline constexpr std::string_view kBatchBarName = "进度条";
inline constexpr std::string_view kBatchListName = "文件列表";
inline constexpr std::string_view kBatchSummaryName = "汇总";

// The comparison view: its title (and object name), its initial size, the captions over its
// two boxes, its close button, the names of its boxes and of its estimate, and the background
// of the marked characters. 查看改动 is also the entry of 编辑框3's context menu that opens it.
inline constexpr std::string_view kComparisonTitle = "查看改动";
inline constexpr int kComparisonWidth = 900;
inline constexpr int kComparisonHeight = 600;
inline constexpr std::string_view kComparisonInputCaption = "原文";
inline constexpr std::string_view kComparisonOutputCaption = "处理后的文章（底色为改动之处）";
inline constexpr std::string_view kComparisonCloseCaption = "关闭";
inline constexpr std::string_view kComparisonInputName = "对比原文";
inline constexpr std::string_view kComparisonOutputName = "对比结果";
inline constexpr std::string_view kComparisonEstimateName = "本地估算";
inline constexpr std::string_view kViewChangesAction = "查看改动";
inline constexpr Colour kChangeMark{255, 220, 130};

}  // namespace kestrin::session::layout
