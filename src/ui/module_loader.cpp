/*
 * Finds module files by folder and looks up an entry point in one through QLibrary. module_folders
 * gives the folders that find_module searches in order, and the path it returns is what
 * resolve_in_module loads. A failed load or lookup leaves the address null and records the
 * loader's own reason.
 */
#include "ui/module_loader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>

namespace kestrin {

QStringList module_folders() {
  if (QCoreApplication::instance() == nullptr) return {};
  const QDir program(QCoreApplication::applicationDirPath());
  // cleanPath folds the ".." step away, so an executable folder of /opt/app/bin gives
  // /opt/app/lib/kestrinseo.
  return {program.absolutePath(), QDir::cleanPath(program.absoluteFilePath(QStringLiteral("../lib/kestrinseo")))};
}

QString find_module(const QString& file_name, const QStringList& folders) {
  for (const QString& folder : folders) {
    const QFileInfo candidate(QDir(folder), file_name);
    if (candidate.isFile()) return candidate.absoluteFilePath();
  }
  return {};
}

ModuleSymbol resolve_in_module(const QString& path, const char* symbol) {
  ModuleSymbol found;
  found.path = path;
  QLibrary module(path);  // the library itself stays loaded when this object goes
  if (!module.load()) {
    found.problem = module.errorString();
    return found;
  }
  if (QFunctionPointer address = module.resolve(symbol)) {
    found.address = reinterpret_cast<void*>(address);
  } else {
    found.problem = module.errorString();
  }
  return found;
}

}  // namespace kestrin
