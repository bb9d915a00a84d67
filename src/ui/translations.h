// Qt's own texts in Chinese: the labels and buttons of the standard dialogs and message boxes
// ("确定", "取消", "查找范围："), from the translations Qt's installation keeps
// (Debian's qt6-translations-l10n).
#pragma once

class QCoreApplication;

namespace kestrin {

// Installs Qt's zh_CN translations into `app`, found through QLibraryInfo. True when they are
// installed; false, with nothing installed, when the files are missing or unreadable (Qt's
// own English texts then show).
[[nodiscard]] bool install_chinese_translations(QCoreApplication& app);

}  // namespace kestrin
