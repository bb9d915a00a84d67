// The embedded browser panes. The browser engine is large: it lives in a module of its own
// (libkestrin_browser_pane.so, found as ui/module_loader.h says), loaded the first time a
// pane is made, so that starting the program and painting its window do not wait for it.
#pragma once

#include <QString>
#include <QStringList>

#include "ui/module_loader.h"

class QWidget;

namespace kestrin {

// The file name of the browser pane module.
inline constexpr const char* kBrowserModuleFile = "libkestrin_browser_pane.so";

// A browser pane (a QWebEngineView) inside `parent`, already loading `url`, made by the module
// found in `folders`. When there is no pane to make, a label stands in its place with one line
// that says why: "浏览组件未找到：" and the module's file name when no folder holds it,
// "浏览组件无法加载：" and the loader's reason when it cannot be loaded, "浏览组件无法启动："
// and the reason when the platform has no OpenGL context to share with the browser engine.
// Never nullptr, never an empty widget.
[[nodiscard]] QWidget* create_browser_pane(QWidget* parent, const QString& url,
                                           const QStringList& folders = module_folders());

}  // namespace kestrin
