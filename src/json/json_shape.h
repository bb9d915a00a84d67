// The shape of a JSON text, found in one pass over its bytes before anything reads it into
// the script engine: how many values it holds, how many members its largest object has and
// how deep it nests. A reply whose shape passes the caps is one the engine reads in bounded
// memory and time; one that breaks a cap, or is no JSON text, never reaches the engine.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrin {

// The caps a JSON text must keep to. Zero caps nothing.
struct JsonShapeLimits {
  std::size_t max_values = 0;   // values in all: every object, array, string, number and literal
  std::size_t max_members = 0;  // members of any one object (repeated names each count)
  std::size_t max_depth = 0;    // objects and arrays nested inside one another ({} is 1)
};

enum class JsonShapeVerdict {
  ok,           // one JSON text within the caps
  not_json,     // not one JSON text (RFC 8259; blanks around it allowed)
  too_many_values,
  too_many_members,
  too_deep,
};

struct JsonShape {
  JsonShapeVerdict verdict = JsonShapeVerdict::not_json;
  // What the pass had counted when it ended: all of the text for ok, else up to the point
  // where it stopped (a cap is found broken as soon as the count passes it).
  std::size_t values = 0;
  std::size_t largest_object = 0;
  std::size_t depth = 0;
  [[nodiscard]] bool ok() const noexcept { return verdict == JsonShapeVerdict::ok; }
};

// Scans `text` (UTF-8 or any ASCII-compatible bytes; only the structure is checked, not the
// characters inside strings, nor whether a number's digits fit a double) and stops at the
// first cap it breaks or the first byte that cannot continue a JSON text. Allocates nothing
// beyond one counter per open object; never throws but bad_alloc.
[[nodiscard]] JsonShape scan_json_shape(std::string_view text, const JsonShapeLimits& limits);

// A short English account of a verdict with the cap it broke: "more than 100000 values",
// "an object with more than 10000 members", "nesting deeper than 512", "not JSON"; empty for
// ok.
[[nodiscard]] std::string describe_json_shape(JsonShapeVerdict verdict, const JsonShapeLimits& limits);

}  // namespace kestrin
