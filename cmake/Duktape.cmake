# Duktape, the script engine of the JSON document, compiled from its one C file (Debian's
# duktape-dev on Linux, the same file from the dependency cache on Windows) with a keyed
# string hash: the file's duk_heap_hashstring is made to call kestrin_keyed_string_hash
# (src/json/keyed_string_hash.cpp, SipHash-1-3 under a key drawn at start). Duktape's
# own hashes read only some bytes of a long name, or are keyed by nothing secret, so names
# built to collide would make reading a reply quadratic.
#   kestrin_duktape(<duktape source folder>) defines the target kestrin_duktape and its alias
#   PkgConfig::DUKTAPE, the name the libraries link.
function(kestrin_duktape source_dir)
  set(patched "${CMAKE_BINARY_DIR}/duktape/duktape.c")
  if(NOT EXISTS "${patched}" OR "${source_dir}/duktape.c" IS_NEWER_THAN "${patched}"
     OR "${CMAKE_CURRENT_FUNCTION_LIST_FILE}" IS_NEWER_THAN "${patched}")
    file(READ "${source_dir}/duktape.c" source)
    set(signature
        "DUK_INTERNAL duk_uint32_t duk_heap_hashstring(duk_heap *heap, const duk_uint8_t *str, duk_size_t len) {")
    string(FIND "${source}" "${signature}" found)
    if(found EQUAL -1)
      message(FATAL_ERROR "${source_dir}/duktape.c has no duk_heap_hashstring to key")
    endif()
    # Each variant of Duktape's hash (one is compiled) becomes the keyed one; its old body
    # stays behind as an unused static function.
    string(REPLACE "${signature}"
      "extern duk_uint32_t kestrin_keyed_string_hash(const duk_uint8_t *str, duk_size_t len);
DUK_INTERNAL duk_uint32_t duk_heap_hashstring(duk_heap *heap, const duk_uint8_t *str, duk_size_t len) {
\tDUK_UNREF(heap);
\treturn kestrin_keyed_string_hash(str, len);
}
static duk_uint32_t duk__unkeyed_hashstring(duk_heap *heap, const duk_uint8_t *str, duk_size_t len) {"
      source "${source}")
    file(WRITE "${patched}.tmp" "${source}")
    file(RENAME "${patched}.tmp" "${patched}")
  endif()
  add_library(kestrin_duktape STATIC "${patched}" "${PROJECT_SOURCE_DIR}/src/json/keyed_string_hash.cpp")
  target_include_directories(kestrin_duktape SYSTEM PUBLIC "${source_dir}")
  set_target_properties(kestrin_duktape PROPERTIES C_STANDARD 99)
  target_include_directories(kestrin_duktape PUBLIC "${PROJECT_SOURCE_DIR}/src")
  if(CMAKE_C_COMPILER_ID MATCHES "GNU|Clang")
    # Third-party code, built as its Debian package is: without the sanitizers of the asan,
    # tsan and fuzz presets, and without warnings of its own (the unused unkeyed hash).
    target_compile_options(kestrin_duktape PRIVATE -fno-sanitize=all)
    set_source_files_properties("${patched}" PROPERTIES COMPILE_OPTIONS -w)
  endif()
  target_link_libraries(kestrin_duktape PRIVATE kestrin_warnings)
  if(NOT WIN32)
    target_link_libraries(kestrin_duktape PUBLIC m)
  endif()
  add_library(PkgConfig::DUKTAPE ALIAS kestrin_duktape)
endfunction()
