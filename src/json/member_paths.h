// The fast path for the few script shapes a document evaluates most: reading a member path,
// testing it against null, asking its typeof, declaring the value, finding a U+0000 in it. They are carried out
// directly on the heap, with the same results and errors as compiling them, instead of
// being compiled. Anything else, any other spacing included, is left to the compiler.
#pragma once

#include <duktape.h>

#include <string_view>

namespace kestrin::duktape {

enum class Shape { kNone, kValue, kIsNull, kIsNotNull, kTypeOf, kDeclareObject, kDeclareNull, kZeroPosition };

struct ShapedScript {
  Shape shape = Shape::kNone;
  std::string_view path;  // a member path, or the declared name; views the source
};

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
