#include "ui/browser_pane.h"

#include <QGuiApplication>
#include <QLabel>
#include <QOpenGLContext>
#include <QWidget>
#include <QtGlobal>

// Qt's setter of the context all OpenGL contexts share with (exported by Qt GUI; it is what
// Qt::AA_ShareOpenGLContexts makes at start-up).
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);

namespace kestrin {
namespace {

using MakePane = QWidget* (*)(QWidget* parent, const char* url_utf8);

// The browser engine draws with OpenGL where the platform has it and needs a context to
// share with, in place before the engine loads. The window draws without OpenGL, so the
// context is made here rather than at start-up, where it would hold up the first paint.
// False when there is none and none can be made: the browser engine would crash without it.
bool share_opengl_contexts() {
  if (QOpenGLContext::globalShareContext() != nullptr) return true;
  auto* context = new QOpenGLContext(qApp);
  if (!context->create()) {
    delete context;
    return false;
  }
  qt_gl_set_global_share_context(context);
  return true;
}

// The pane's place taken by one line that says why there is no browser.
QWidget* stand_in_line(QWidget* parent, const QString& line) {
  qWarning("browser pane: %s", qUtf8Printable(line));
  auto* label = new QLabel(line, parent);
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

}  // namespace

QWidget* create_browser_pane(QWidget* parent, const QString& url, const QStringList& folders) {
  const QString file_name = QString::fromLatin1(kBrowserModuleFile);
  const QString path = find_module(file_name, folders);
  if (path.isEmpty()) {
    QWidget* line = stand_in_line(parent, QStringLiteral("浏览组件未找到：") + file_name);
    line->setToolTip(folders.join(u'\n'));
    return line;
  }
  if (!share_opengl_contexts()) {
    return stand_in_line(parent, QStringLiteral("浏览组件无法启动：没有可与浏览器共享的 OpenGL 上下文"));
  }
  const ModuleSymbol make = resolve_in_module(path, "kestrin_create_browser_pane");
  if (make.address == nullptr) return stand_in_line(parent, QStringLiteral("浏览组件无法加载：") + make.problem);
  if (QWidget* pane = reinterpret_cast<MakePane>(make.address)(parent, url.toUtf8().constData())) return pane;
  return stand_in_line(parent, QStringLiteral("浏览组件无法启动：") + path);
}

}  // namespace kestrin
