#include "json/member_paths.h"

#include <cstring>

namespace kestrin::duktape {

namespace {

bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$'; }
bool is_name_part(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }

bool is_plain_name(std::string_view name) {
  if (name.empty() || !is_name_start(name[0])) return false;
  for (char c : name) {
    if (!is_name_part(c)) return false;
  }
  return true;
}

// Names that cannot stand as an identifier reference, literals included.
bool is_reserved_word(std::string_view name) {
  static constexpr std::string_view kReserved[] = {
      "await",      "break",     "case",    "catch",   "class",   "const",     "continue", "debugger",
      "default",    "delete",    "do",      "else",    "enum",    "export",    "extends",  "false",
      "finally",    "for",       "function", "if",     "implements", "import", "in",       "instanceof",
      "interface",  "let",       "new",     "null",    "package", "private",   "protected", "public",
      "return",     "static",    "super",   "switch",  "this",    "throw",     "true",     "try",
      "typeof",     "var",       "void",    "while",   "with",    "yield"};
  for (std::string_view word : kReserved) {
    if (name == word) return true;
  }
  return false;
}

// A global identifier followed by any number of "." and a property name.
bool is_member_path(std::string_view path) {
  std::size_t dot = path.find('.');
  const std::string_view first = path.substr(0, dot);
  if (!is_plain_name(first) || is_reserved_word(first)) return false;
  while (dot != std::string_view::npos) {
    path.remove_prefix(dot + 1);
    dot = path.find('.');
    if (!is_plain_name(path.substr(0, dot))) return false;
  }
  return true;
}

// Pushes the value of a member path as the script would read it: an undeclared identifier
// is a ReferenceError (undefined for a bare name under typeof), a member of undefined or
// null a TypeError.
void push_member_path(duk_context* ctx, std::string_view path, bool under_typeof) {
  std::size_t dot = path.find('.');
  const std::string_view first = path.substr(0, dot);
  duk_push_global_object(ctx);
  if (!duk_has_prop_lstring(ctx, -1, first.data(), first.size())) {
    if (under_typeof && dot == std::string_view::npos) {
      duk_pop(ctx);
      duk_push_undefined(ctx);
      return;
    }
    (void)duk_reference_error(ctx, "identifier not defined");
  }
  duk_get_prop_lstring(ctx, -1, first.data(), first.size());
  duk_remove(ctx, -2);
  while (dot != std::string_view::npos) {
    path.remove_prefix(dot + 1);
    dot = path.find('.');
    const std::string_view name = path.substr(0, dot);
    duk_get_prop_lstring(ctx, -1, name.data(), name.size());
    duk_remove(ctx, -2);
  }
}

// The typeof text of the value on top.
const char* type_name(duk_context* ctx) {
  switch (duk_get_type(ctx, -1)) {
    case DUK_TYPE_UNDEFINED:
      return "undefined";
    case DUK_TYPE_BOOLEAN:
      return "boolean";
    case DUK_TYPE_NUMBER:
      return "number";
    case DUK_TYPE_STRING:
      return duk_is_symbol(ctx, -1) ? "symbol" : "string";
    case DUK_TYPE_POINTER:
      return "pointer";
    case DUK_TYPE_LIGHTFUNC:
      return "function";
    case DUK_TYPE_OBJECT:
      return duk_is_callable(ctx, -1) ? "function" : "object";
    default:  // null, plain buffers
      return "object";
  }
}

// The position of the first U+0000 in the string on top, counted in the engine's characters,
// plus one; 0 when there is none. The engine counts a character at every byte that does not
// continue a sequence, and U+0000 is the only character holding a zero byte.
double zero_position_plus_one(duk_context* ctx) {
  duk_size_t size = 0;
  const char* data = duk_get_lstring(ctx, -1, &size);
  const void* zero = data != nullptr ? std::memchr(data, 0, size) : nullptr;
  if (zero == nullptr) return 0;
  double characters = 0;
  for (const char* p = data; p != zero; ++p) {
    if ((static_cast<unsigned char>(*p) & 0xC0) != 0x80) ++characters;
  }
  return characters + 1;
}

}  // namespace

void remember_zero_search_builtins(duk_context* ctx, ZeroSearchBuiltins& builtins) {
  duk_push_heap_stash(ctx);
  duk_get_global_string(ctx, "String");
  duk_get_prop_string(ctx, -1, "fromCharCode");
  builtins.from_char_code = duk_get_heapptr(ctx, -1);
  duk_put_prop_string(ctx, -3, "kestrin_from_char_code");
  duk_get_prop_string(ctx, -1, "prototype");
  duk_get_prop_string(ctx, -1, "indexOf");
  builtins.index_of = duk_get_heapptr(ctx, -1);
  duk_put_prop_string(ctx, -4, "kestrin_index_of");
  duk_pop_3(ctx);
}

ShapedScript recognise(std::string_view source) {
  auto take = [&](Shape shape, std::string_view path) {
    return is_member_path(path) ? ShapedScript{shape, path} : ShapedScript{};
  };
  auto starts = [&](std::string_view prefix) { return source.substr(0, prefix.size()) == prefix; };
  auto ends = [&](std::string_view suffix) {
    return source.size() >= suffix.size() && source.substr(source.size() - suffix.size()) == suffix;
  };
  if (starts("var ")) {
    const std::string_view rest = source.substr(4);
    const std::size_t equals = rest.find('=');
    if (equals == std::string_view::npos) return {};
    const std::string_view name = rest.substr(0, equals);
    const std::string_view value = rest.substr(equals + 1);
    if (!is_plain_name(name) || is_reserved_word(name)) return {};
    if (value == "{}") return {Shape::kDeclareObject, name};
    if (value == "null") return {Shape::kDeclareNull, name};
    return {};
  }
  constexpr std::string_view kZeroSearch = ".indexOf(String.fromCharCode(0))+1";
  if (ends(kZeroSearch)) return take(Shape::kZeroPosition, source.substr(0, source.size() - kZeroSearch.size()));
  if (starts("null !=")) return take(Shape::kIsNotNull, source.substr(7));
  if (starts("typeof (") && ends(")")) return take(Shape::kTypeOf, source.substr(8, source.size() - 9));
  if (ends("==null")) return take(Shape::kIsNull, source.substr(0, source.size() - 6));
  return take(Shape::kValue, source);
}

void push_shaped_value(duk_context* ctx, const ShapedScript& script) {
  switch (script.shape) {
    case Shape::kDeclareObject:
    case Shape::kDeclareNull:
      duk_push_global_object(ctx);
      if (script.shape == Shape::kDeclareObject) {
        duk_push_object(ctx);
      } else {
        duk_push_null(ctx);
      }
      duk_put_prop_lstring(ctx, -2, script.path.data(), script.path.size());
      duk_pop(ctx);
      duk_push_undefined(ctx);
      return;
    case Shape::kIsNull:
    case Shape::kIsNotNull: {
      push_member_path(ctx, script.path, false);
      const bool is_null = duk_is_null_or_undefined(ctx, -1) != 0;
      duk_pop(ctx);
      duk_push_boolean(ctx, script.shape == Shape::kIsNull ? is_null : !is_null);
      return;
    }
    case Shape::kTypeOf: {
      push_member_path(ctx, script.path, true);
      const char* name = type_name(ctx);
      duk_pop(ctx);
      duk_push_string(ctx, name);
      return;
    }
    case Shape::kZeroPosition: {
      // P.indexOf(...), with the methods looked up as the script would look them up, then
      // "+ 1" by the language's rule (a string result concatenates).
      push_member_path(ctx, script.path, false);
      duk_get_prop_string(ctx, -1, "indexOf");
      duk_dup(ctx, -2);
      if (!duk_get_global_string(ctx, "String")) (void)duk_reference_error(ctx, "identifier not defined");
      duk_get_prop_string(ctx, -1, "fromCharCode");
      // [P, indexOf, P, String, fromCharCode]: with the heap's own two functions and a string,
      // the answer is read off its bytes.
      if (script.builtins != nullptr && script.builtins->index_of != nullptr &&
          duk_get_heapptr(ctx, -1) == script.builtins->from_char_code &&
          duk_get_heapptr(ctx, -4) == script.builtins->index_of && duk_is_string(ctx, -5) &&
          !duk_is_symbol(ctx, -5)) {
        duk_pop_n(ctx, 4);
        const double position = zero_position_plus_one(ctx);
        duk_pop(ctx);
        duk_push_number(ctx, position);
        return;
      }
      duk_swap(ctx, -1, -2);
      duk_push_int(ctx, 0);
      duk_call_method(ctx, 1);  // String.fromCharCode(0)
      duk_call_method(ctx, 1);  // P.indexOf(that)
      duk_remove(ctx, -2);
      duk_to_primitive(ctx, -1, DUK_HINT_NONE);
      if (duk_is_string(ctx, -1)) {
        duk_push_string(ctx, "1");
        duk_concat(ctx, 2);
      } else {
        duk_push_number(ctx, duk_to_number(ctx, -1) + 1);
        duk_remove(ctx, -2);
      }
      return;
    }
    default:
      push_member_path(ctx, script.path, false);
      return;
  }
}

}  // namespace kestrin::duktape
