// The start-up floor: a bare Qt window of the main window's size holding a QTabWidget with
// the main window's Chinese captions, in the same fonts (the window's default font at 12 px,
// the tab bar's at 21 px bold), with the same start-up probes. Loading a CJK font and shaping
// those captions is part of the floor; what kestrinseo does beyond it is its own.
// Asked for the fully made window, it also creates two web views after its first paint (one
// on the first page, one on the fourth, each loading a page of KESTRIN_SITE_HOST), from a
// module of their own (KESTRIN_BARE_VIEW_MODULE), as kestrinseo has two browser panes.
#include <QApplication>
#include <QEvent>
#include <QFont>
#include <QLibrary>
#include <QObject>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <utility>
#include <vector>

#include "ui/first_paint_probe.h"

namespace {

QFont sized_font(int pixels, bool bold) {
  QFont font = QApplication::font();
  font.setPixelSize(pixels);
  font.setBold(bold);
  return font;
}

using MakeView = QWidget* (*)(QWidget* parent, const char* url_utf8);

// Two web views, on `pages`' first and last page, once `window` has first been painted; then
// the window's parts are made.
class ViewsAfterFirstPaint : public QObject {
 public:
  ViewsAfterFirstPaint(QWidget& window, std::vector<QWidget*> pages) : QObject(&window), window_(window), pages_(std::move(pages)) {
    window.installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && !scheduled_) {
      scheduled_ = true;
      QTimer::singleShot(0, this, [this] { make_views(); });
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  void make_views() {
    QLibrary module(QStringLiteral(KESTRIN_BARE_VIEW_MODULE));
    const auto make = reinterpret_cast<MakeView>(module.resolve("kestrin_bare_web_view"));
    if (make == nullptr) {
      std::fprintf(stderr, "no web view: %s\n", qUtf8Printable(module.errorString()));
      return;
    }
    const QByteArray host = qgetenv("KESTRIN_SITE_HOST");
    for (auto [page, path] : {std::pair{pages_.front(), "/gg/index.html"}, std::pair{pages_.back(), "/gg/you.html"}}) {
      QWidget* view = make(page, ("http://" + host + path).constData());
      view->setGeometry(page->rect());
    }
    kestrin::FullyMadeProbe::parts_made_if_asked(window_);
  }

  QWidget& window_;
  std::vector<QWidget*> pages_;
  bool scheduled_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  const bool fully_made = kestrin::startup_moment_asked() == kestrin::StartupMoment::fully_made;
  // The web engine shares OpenGL contexts with the window's; it asks for this before the
  // application object exists.
  if (fully_made) QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  QWidget window;
  window.setFont(sized_font(12, false));
  window.setFixedSize(864, 616);
  auto* tabs = new QTabWidget(&window);
  tabs->setGeometry(0, 0, 864, 616);
  tabs->tabBar()->setFont(sized_font(21, true));
  std::vector<QWidget*> pages;
  for (const QString& caption : {QStringLiteral("软件首页"), QStringLiteral("原创生成"), QStringLiteral("使用说明"),
                                 QStringLiteral("友情链接"), QStringLiteral("设置"), QStringLiteral("历史记录")}) {
    pages.push_back(new QWidget);
    tabs->addTab(pages.back(), caption);
  }
  kestrin::FirstPaintProbe::attach_if_asked(window);
  if (fully_made) new ViewsAfterFirstPaint(window, {pages[0], pages[3]});
  window.show();
  return QApplication::exec();
}
