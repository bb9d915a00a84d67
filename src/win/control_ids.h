// The window classes and control ids of the Win32 window: what its handlers and the tests'
// probe find the controls by. Each control keeps the name it has in the window.
#pragma once

namespace kestrin::win {

inline constexpr wchar_t kMainWindowClass[] = L"KestrinSEOMainWindow";
inline constexpr wchar_t kBatchWindowClass[] = L"KestrinSEOBatchProgress";
inline constexpr wchar_t kComparisonWindowClass[] = L"KestrinSEOComparison";

enum ControlId : int {
  kTabs = 1000,         // 选择夹1
  kUsageBox = 1001,     // 编辑框1
  kArticleBox = 1002,   // 编辑框2
  kOutputBox = 1003,    // 编辑框3
  kCheckBox = 1004,     // 编辑框4
  kPassesBox = 1005,    // 编辑框5
  kRewriteButton = 1101,  // 按钮1
  kImportButton = 1102,   // 按钮2
  kBatchButton = 1103,    // 按钮3
  kFolderButton = 1104,   // 按钮4
  kSiteButton = 1105,     // 按钮5
  kDescriptionLabel = 1201,  // 标签1
  kArticleLabel = 1202,      // 标签2
  kOutputLabel = 1203,       // 标签3
  kCheckLabel = 1204,        // 标签4
  kPassesLabel = 1205,       // 标签5
  kContactLabel = 1206,      // 标签6
  kSiteLabel = 1207,         // 标签7
  kHomePane = 1401,   // 超文本浏览框1
  kLinksPane = 1402,  // 超文本浏览框2
  kPicture = 1501,    // 图片框1

  // 批量处理进度
  kProxySystem = 1601,    // 单选框1
  kProxyNone = 1602,      // 单选框2
  kProxyManual = 1603,    // 单选框3
  kProxyAddress = 1604,   // 编辑框6
  kProxyTest = 1605,      // 按钮6
  kHistorySwitch = 1606,  // 选择框1
  kHistoryCap = 1607,     // 编辑框7
  kHistoryClear = 1608,   // 按钮7
  kProxyLabel = 1609,     // 标签8
  kProxyHint = 1610,      // 标签9
  kHistoryLabel = 1611,   // 标签10
  kHistoryCapLabel = 1612,  // 标签11
  kHistoryCapUnit = 1613,   // 标签12
  kKeywordsLabel = 1614,    // 标签14
  kKeywordsBox = 1615,      // 编辑框9
  kKeywordsHint = 1616,     // 标签15
  kHistorySearch = 1701,        // 编辑框8
  kHistorySearchButton = 1702,  // 按钮8
  kHistoryList = 1703,          // 历史列表
  kHistoryRestore = 1704,       // 按钮9
  kHistoryDelete = 1705,        // 按钮10
  kHistoryClearAll = 1706,      // 按钮11
  kHistoryStatus = 1707,        // 标签13
  kHistoryCompare = 1708,       // 按钮12
  kBatchList = 2001,
  kBatchBar = 2002,
  kBatchSummary = 2003,
  kBatchStop = 2004,
  kBatchRetry = 2005,
  kBatchOpenFolder = 2006,
  kBatchHide = 2007,

  // 查看改动 (the comparison view)
  kComparisonInputCaption = 2101,
  kComparisonOutputCaption = 2102,
  kComparisonInput = 2103,     // 对比原文
  kComparisonOutput = 2104,    // 对比结果
  kComparisonEstimate = 2105,  // 本地估算
  kComparisonClose = 2106,
};

}  // namespace kestrin::win
