// The fast path for the few script shapes a document evaluates most: reading a member path,
// testing it against null, asking its typeof, declaring the value, finding a U+0000 in it. They are carried out
// directly on the heap, with the same results and errors as compiling them, instead of
// being compiled. Anything else, any other spacing included, is left to the compiler.
#pragma once

#include <duktape.h>

#include <string_view>

namespace kestrin::duktape {

enum class Shape { kNone, kValue, kIsNull, kIsNotNull, kTypeOf, kDeclareObject, kDeclareNull, kZeroPosition };

// The built-in functions a zero search calls, as the heap had them when it was made. While
// a search finds the very same functions, and the value is a string, the search is carried
// out on the string's bytes instead of calling them.
struct ZeroSearchBuiltins {
  void* from_char_code = nullptr;  // String.fromCharCode
  void* index_of = nullptr;        // String.prototype.indexOf
};

struct ShapedScript {
  Shape shape = Shape::kNone;
  std::string_view path;  // a member path, or the declared name; views the source
  const ZeroSearchBuiltins* builtins = nullptr;  // null: the zero search always calls
};

// Notes the heap's own zero-search built-ins in `builtins` and keeps them alive in its stash
// (so that a heap pointer is never taken for another object). Call inside a protected call,
// before any script has run; leaves the stack as it was.
void remember_zero_search_builtins(duk_context* ctx, ZeroSearchBuiltins& builtins);

// The shape of a script text (engine bytes): "P", "P==null", "null !=P", "typeof (P)" for a
// member path P (a global name that is no reserved word, then any number of "." and a
// name), "var N={}", "var N=null" and "P.indexOf(String.fromCharCode(0))+1". Shape::kNone
// for anything else.
[[nodiscard]] ShapedScript recognise(std::string_view source);

// Pushes what the shaped script evaluates to (the member's value as it is, a boolean, the
// typeof text, or undefined for a declaration), throwing where the script would throw: an
// undeclared global is a ReferenceError, a member of undefined or null a TypeError. Call
// only inside a protected call, with a shape other than kNone.
void push_shaped_value(duk_context* ctx, const ShapedScript& script);

}  // namespace kestrin::duktape
