# Project-wide warning flags. CI=true turns warnings into errors.
add_library(kestrin_warnings INTERFACE)
target_compile_options(kestrin_warnings INTERFACE -Wall -Wextra -Wpedantic)
if(WIN32)
  # MinGW's GCC 12 reports libstdc++'s own inlined string copies as possibly uninitialised or
  # overlapping where they are neither; the Linux build keeps both warnings.
  target_compile_options(kestrin_warnings INTERFACE -Wno-maybe-uninitialized -Wno-restrict)
endif()
if("$ENV{CI}" STREQUAL "true")
  target_compile_options(kestrin_warnings INTERFACE -Werror)
endif()

# kestrin_library(<name> SOURCES ...): one core library with src/ on its include path.
function(kestrin_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE kestrin_warnings)
endfunction()

# kestrin_on_demand_library(<name> SOURCE <file> OF <imported target>): an object library of
# the entry points of a shared library that <file> defines over dlopen, taking the place of the
# library's own in a program linked --as-needed; it compiles against <imported target>'s
# headers and needs the dynamic loader's library.
function(kestrin_on_demand_library name)
  cmake_parse_arguments(ARG "" "SOURCE;OF" "" ${ARGN})
  add_library(${name} OBJECT ${ARG_SOURCE})
  target_include_directories(${name} SYSTEM PRIVATE $<TARGET_PROPERTY:${ARG_OF},INTERFACE_INCLUDE_DIRECTORIES>)
  target_link_libraries(${name} PRIVATE kestrin_warnings)
  target_link_libraries(${name} INTERFACE ${CMAKE_DL_LIBS})
endfunction()

# kestrin_test(<name> SOURCES ... LIBS ...): one GoogleTest program, each case registered with ctest.
function(kestrin_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main kestrin_warnings)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  if(CMAKE_CROSSCOMPILING)
    # Under an emulator (wine) each process start is dear: one ctest entry per program.
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${ARG_LABELS}")
  endif()
endfunction()
