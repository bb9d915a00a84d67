/*
 * Loads Qt's qtbase translation for Chinese (China) from Qt's translations folder, using a
 * translator parented to the application.
 */
#include "ui/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace kestrin {

bool install_chinese_translations(QCoreApplication& app) {
  auto* translator = new QTranslator(&app);
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  if (!translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                        folder) ||
      !QCoreApplication::installTranslator(translator)) {
    // The translator is deleted after either failure, so the application neither keeps it
    // installed nor owns it.
    delete translator;
    return false;
  }
  return true;
}

}  // namespace kestrin
