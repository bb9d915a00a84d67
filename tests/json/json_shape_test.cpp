// Tests of the shape pass that bounds a JSON text before the engine reads it.
#include "json/json_shape.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/script_engine.h"
#include "text/types.h"

namespace kestrin {
namespace {

std::string repeated(const std::string& item, std::size_t n, const std::string& open, const std::string& close) {
  std::string out = open;
  for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + item;
  return out + close;
}

std::string members(std::size_t n) {
  std::string out = "{";
  for (std::size_t i = 0; i < n; ++i) out += (i ? ",\"m" : "\"m") + std::to_string(i) + "\":0";
  return out + "}";
}

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonShape, CountsAndCaps) {
  const JsonShapeLimits caps{.max_values = 10, .max_members = 3, .max_depth = 4};
  struct Case {
    std::string text;
    JsonShapeVerdict verdict;
    std::size_t values;  // as counted when the pass ended; not checked for a text that is no JSON
  };
  const std::vector<Case> cases = {
      {"{}", JsonShapeVerdict::ok, 1},
      {" \t\r\n0 ", JsonShapeVerdict::ok, 1},
      {R"({"str":"a","ck":85})", JsonShapeVerdict::ok, 3},
      {R"({"a":[1,true,null,{"b":"}"}]})", JsonShapeVerdict::ok, 7},
      {R"(["\"\\\/\b\f\n\r\t\u00e9{"])", JsonShapeVerdict::ok, 2},
      {repeated("{}", 9, "[", "]"), JsonShapeVerdict::ok, 10},        // exactly at the cap
      {repeated("{}", 10, "[", "]"), JsonShapeVerdict::too_many_values, 11},
      {repeated("1", 10, "[", "]"), JsonShapeVerdict::too_many_values, 11},
      {members(3), JsonShapeVerdict::ok, 4},
      {members(4), JsonShapeVerdict::too_many_members, 4},             // the 4th name breaks it
      {R"({"a":0,"a":0,"a":0,"a":0})", JsonShapeVerdict::too_many_members, 4},  // repeats count
      {"[" + members(3) + "," + members(3) + "]", JsonShapeVerdict::ok, 9},   // the cap is per object
      {nested(4), JsonShapeVerdict::ok, 4},
      {nested(5), JsonShapeVerdict::too_deep, 5},
      {R"([{"a":[{"b":1}]}])", JsonShapeVerdict::ok, 5},
      {R"([{"a":[{"b":[]}]}])", JsonShapeVerdict::too_deep, 5},
      // Not one JSON text: nothing the engine would read past.
      {"", JsonShapeVerdict::not_json, 0},
      {"<html>", JsonShapeVerdict::not_json, 0},
      {R"({"str":"abc)", JsonShapeVerdict::not_json, 0},
      {"[1,]", JsonShapeVerdict::not_json, 0},
      {"[1 2]", JsonShapeVerdict::not_json, 0},
      {"{} {}", JsonShapeVerdict::not_json, 0},
      {R"({"a" 1})", JsonShapeVerdict::not_json, 0},
      {R"({1:2})", JsonShapeVerdict::not_json, 0},
      {R"({"a":1,})", JsonShapeVerdict::not_json, 0},
      {"[01]", JsonShapeVerdict::not_json, 0},
      {"[1.]", JsonShapeVerdict::not_json, 0},
      {"[.5]", JsonShapeVerdict::not_json, 0},
      {"[1e]", JsonShapeVerdict::not_json, 0},
      {"[-]", JsonShapeVerdict::not_json, 0},
      {"[tru]", JsonShapeVerdict::not_json, 0},
      {"[\"\\x41\"]", JsonShapeVerdict::not_json, 0},
      {"[\"\\u00g0\"]", JsonShapeVerdict::not_json, 0},
      {"[\"a\tb\"]", JsonShapeVerdict::not_json, 0},
      {"\xEF\xBB\xBF{}", JsonShapeVerdict::not_json, 0},
      {"[}", JsonShapeVerdict::not_json, 0},
      {"[[]", JsonShapeVerdict::not_json, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const JsonShape shape = scan_json_shape(c.text, caps);
    EXPECT_EQ(shape.verdict, c.verdict);
    if (c.verdict != JsonShapeVerdict::not_json) {
      EXPECT_EQ(shape.values, c.values);
    }
  }
}

// The pass and the engine's own parser agree on what is a JSON text: the pass never lets the
// engine read past what it counted, and never refuses what the engine reads.
TEST(JsonShape, AgreesWithTheEngineOnWhatIsJson) {
  std::vector<std::string> texts = {
      "{}", "[]", "0", "-0.5e+3", "1E2", "\"x\"", "true", "null", " [ 1 , { \"a\" : [ ] } ] ",
      R"({"a":"\ud83d\ude00"})", "{\"a\":\"\xE4\xB8\xAD\x7F\"}", "", " ", "[1,]", "{,}", "[01]", "[1.]",
      "[+1]", "[0x1]", "[Infinity]", "[NaN]", "['a']", "{a:1}", "[\"a\nb\"]", "[\"\\'\"]", "\f[]", "[]x",
      "[1]]", "{\"a\":1}}", "[\"\\u12\"]", "\xEF\xBB\xBF[]", "[/*c*/1]", "[undefined]",
  };
  // Long strings are read eight bytes at a time: a quote, an escape, a control character or
  // a plain byte next to them at every place in a word, with plain runs before and after.
  for (const std::string special : {"\"", "\\n", "\\u0041", "\\x", "\x01", "\x1F", "\n", "\x7F", " ",
                                    "\xE4\xB8\xAD", "\xC3\xA9"}) {
    for (std::size_t before = 0; before < 17; ++before) {
      texts.push_back("[\"" + std::string(before, 'a') + special + std::string(9, 'b') + "\"]");
    }
  }
  const auto engine = create_duktape_engine();
  ASSERT_NE(engine, nullptr);
  ASSERT_TRUE(engine->set_language(Text("JavaScript")));
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const bool engine_reads = engine->assign_json_utf8(Text("v"), text);
    EXPECT_EQ(scan_json_shape(text, {}).verdict != JsonShapeVerdict::not_json, engine_reads);
  }
}

TEST(JsonShape, ZeroCapsNothingAndTheDescriptionNamesTheCap) {
  EXPECT_TRUE(scan_json_shape(nested(2000), {}).ok());
  EXPECT_EQ(scan_json_shape(members(20000), {}).largest_object, 20000u);
  const JsonShapeLimits caps{.max_values = 100000, .max_members = 10000, .max_depth = 512};
  EXPECT_EQ(describe_json_shape(JsonShapeVerdict::too_many_values, caps), "more than 100000 values");
  EXPECT_EQ(describe_json_shape(JsonShapeVerdict::too_many_members, caps), "an object with more than 10000 members");
  EXPECT_EQ(describe_json_shape(JsonShapeVerdict::too_deep, caps), "nesting deeper than 512");
  EXPECT_EQ(describe_json_shape(JsonShapeVerdict::ok, caps), "");
}

}  // namespace
}  // namespace kestrin
