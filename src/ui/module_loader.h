// The program's run-time modules: parts that live in a shared object of their own, loaded the
// first time they are needed, so that starting the program does not wait for the libraries
// under them. A module is found only beside the running executable or in the installed
// library folder (../lib/kestrinseo from the executable's folder), never through a path of
// the build.
#pragma once

#include <QString>
#include <QStringList>

namespace kestrin {

// The folders a module is looked for in, in this order: the executable's own folder, then
// <executable's folder>/../lib/kestrinseo. Empty while no QCoreApplication exists.
[[nodiscard]] QStringList module_folders();

// What looking up an entry point of a module found.
struct ModuleSymbol {
  void* address = nullptr;  // nullptr when the entry point was not found
  QString path;             // the module file that was loaded; empty when none was found
  QString problem;          // empty on success; otherwise why not, in the loader's words
};

// The full path of `file_name` in the first of `folders` that holds it; empty when none does.
[[nodiscard]] QString find_module(const QString& file_name, const QStringList& folders);

// The address of `symbol` in the module file at `path`, which stays loaded for the rest of the
// process. A file that cannot be loaded or lacks the symbol gives a null address and the
// loader's reason. Safe on any thread.
[[nodiscard]] ModuleSymbol resolve_in_module(const QString& path, const char* symbol);

}  // namespace kestrin
