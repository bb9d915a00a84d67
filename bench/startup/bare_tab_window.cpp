// The start-up floor: a bare Qt window of the main window's size holding a QTabWidget with
// the main window's four Chinese captions, in the same fonts (the window's default font at
// 12 px, the tab bar's at 21 px bold), with the same first-paint probe. Loading a CJK font
// and shaping those captions is part of the floor; what kestrinseo does beyond it is its own.
#include <QApplication>
#include <QFont>
#include <QTabBar>
#include <QTabWidget>
#include <QWidget>

#include "ui/first_paint_probe.h"

namespace {

QFont sized_font(int pixels, bool bold) {
  QFont font = QApplication::font();
  font.setPixelSize(pixels);
  font.setBold(bold);
  return font;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.setFont(sized_font(12, false));
  window.setFixedSize(864, 616);
  auto* tabs = new QTabWidget(&window);
  tabs->setGeometry(0, 0, 864, 616);
  tabs->tabBar()->setFont(sized_font(21, true));
  for (const QString& caption : {QStringLiteral("软件首页"), QStringLiteral("原创生成"), QStringLiteral("使用说明"),
                                 QStringLiteral("友情链接")}) {
    tabs->addTab(new QWidget, caption);
  }
  kestrin::FirstPaintProbe::attach_if_asked(window);
  window.show();
  return QApplication::exec();
}
