# SQLite for the history of runs, as the target SQLite::SQLite3: Debian's libsqlite3 (built
# with FTS5) on Linux; on Windows the amalgamation that scripts/windows/build-deps generates
# from Debian's sqlite3 source package, compiled here into a static library with FTS5.
#   kestrin_sqlite3(<folder of sqlite3.c and sqlite3.h>)  (Windows)
function(kestrin_sqlite3 source_dir)
  add_library(kestrin_sqlite3 STATIC "${source_dir}/sqlite3.c")
  target_include_directories(kestrin_sqlite3 SYSTEM PUBLIC "${source_dir}")
  set_target_properties(kestrin_sqlite3 PROPERTIES C_STANDARD 99)
  target_compile_definitions(kestrin_sqlite3 PRIVATE
    SQLITE_ENABLE_FTS5 SQLITE_THREADSAFE=1 SQLITE_DEFAULT_FOREIGN_KEYS=0 SQLITE_OMIT_LOAD_EXTENSION
    SQLITE_DQS=0 SQLITE_WIN32_MALLOC)
  # Third-party code: its own warnings are not the project's.
  target_compile_options(kestrin_sqlite3 PRIVATE -w)
  add_library(SQLite::SQLite3 ALIAS kestrin_sqlite3)
endfunction()
