# The Windows build's dependencies, built once into KESTRIN_DEPS_DIR (a cache folder of the
# build) by scripts/windows/build-deps: libcurl from Debian's source package (static,
# Schannel), libjpeg from Debian's libjpeg-turbo source package (static), GoogleTest from
# /usr/src/googletest, Duktape's amalgamated source, and SQLite's amalgamation generated from
# Debian's sqlite3 source package.
set(KESTRIN_DEPS_DIR "${CMAKE_BINARY_DIR}/deps" CACHE PATH "Cache folder of the Windows dependencies")
if(NOT EXISTS "${KESTRIN_DEPS_DIR}/curl.stamp" OR NOT EXISTS "${KESTRIN_DEPS_DIR}/googletest.stamp"
   OR NOT EXISTS "${KESTRIN_DEPS_DIR}/duktape.stamp" OR NOT EXISTS "${KESTRIN_DEPS_DIR}/jpeg.stamp"
   OR NOT EXISTS "${KESTRIN_DEPS_DIR}/sqlite3.stamp")
  message(STATUS "Building the Windows dependencies into ${KESTRIN_DEPS_DIR}")
  execute_process(
    COMMAND "${PROJECT_SOURCE_DIR}/scripts/windows/build-deps" "${KESTRIN_DEPS_DIR}" "${CMAKE_SYSTEM_PROCESSOR}"
    RESULT_VARIABLE kestrin_deps_result)
  if(NOT kestrin_deps_result EQUAL 0)
    message(FATAL_ERROR "scripts/windows/build-deps failed (${kestrin_deps_result})")
  endif()
endif()
list(PREPEND CMAKE_PREFIX_PATH "${KESTRIN_DEPS_DIR}/prefix")
list(PREPEND CMAKE_FIND_ROOT_PATH "${KESTRIN_DEPS_DIR}/prefix")

# Duktape: the one C file, compiled with the project's compiler (cmake/Duktape.cmake).
set(kestrin_duktape_dir "${KESTRIN_DEPS_DIR}/prefix/duktape")

# SQLite: the amalgamation, compiled with the project's compiler (cmake/SQLite.cmake).
set(kestrin_sqlite3_dir "${KESTRIN_DEPS_DIR}/prefix/sqlite3")
