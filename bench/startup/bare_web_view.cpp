// The floor's browser view: a QWebEngineView loading a page, in a module of its own that the
// bare window loads after its first paint, as kestrinseo loads its browser panes.
#include <QUrl>
#include <QWebEngineView>
#include <QWidget>

// A QWebEngineView inside `parent`, loading the address given in UTF-8.
extern "C" Q_DECL_EXPORT QWidget* kestrin_bare_web_view(QWidget* parent, const char* url_utf8) {
  auto* view = new QWebEngineView(parent);
  view->load(QUrl(QString::fromUtf8(url_utf8)));
  return view;
}
