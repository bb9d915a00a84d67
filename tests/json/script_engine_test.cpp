// The Duktape engine: the conversion table, the GBK boundary, JSON read as data, the memory
// budget, the uncompiled member reads, the cached prelude, and the factory.
#include "json/script_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "json/text_printer.h"

namespace kestrin {
namespace {

// create_duktape_engine may return null, so the language is set only on a real engine and each
// test's ASSERT_NE reports the null. No script runs until set_language succeeds.
std::unique_ptr<ScriptEngine> javascript_engine(std::size_t memory_limit = kDefaultScriptMemoryLimit) {
  auto engine = create_duktape_engine(memory_limit);
  if (engine) engine->set_language(Text("JavaScript"));
  return engine;
}

// One script and the exact text eval_text must return for it.
struct TextCase {
  const char* script;
  const char* expected;
};

// Numbers use the plain form from number_text, and booleans become -1 and 0. Null, undefined and
// statements give empty text, as do syntax errors, thrown errors, and objects whose toString is
// missing or throws. Arrays are joined with commas, with null left empty and nested arrays
// flattened. Other objects go through their own toString.
TEST(ScriptEngineTest, EvalTextFollowsTheConversionTable) {
  const std::vector<TextCase> cases = {
      {"85", "85"},
      {"0.5", "0.5"},
      {"1/3", "0.333333333333333"},
      {"0.1+0.2", "0.3"},
      {"-0", "0"},
      {"1e20", "100000000000000000000"},
      {"1e21", "1e+21"},
      {"Math.pow(2,53)", "9007199254740992"},
      {"1.5e-7", "1.5e-07"},
      {"0/0", "NaN"},
      {"-1/0", "-Infinity"},
      {"true", "-1"},
      {"false", "0"},
      {"null", ""},
      {"undefined", ""},
      {"var x=1", ""},
      {"'abc'", "abc"},
      {"''", ""},
      {"({a:1})", "[object Object]"},
      {"[1,'a',true,null]", "1,a,true,"},
      {"[[1,2],[3]]", "1,2,3"},
      {"({toString:function(){return 'own'}})", "own"},
      {"var s=''; for (var i=0;i<3;i++) {s=s+i;}", "012"},
      // Failures yield empty text.
      {"syntax error here", ""},
      {"undefined_name", ""},
      {"null.member", ""},
      {"throw new Error('x')", ""},
      {"Object.create(null)", ""},
      {"Symbol('s')", ""},
      {"({toString:function(){throw 1}})", ""},
  };
  auto engine = javascript_engine();
  ASSERT_NE(engine, nullptr);
  for (const auto& c : cases) {
    EXPECT_EQ(engine->eval_text(Text(c.script)), Text(c.expected)) << c.script;
  }
}

// Strings are read as whole decimal numbers, so '12abc', '0x10' and 'Infinity' give 0. True gives
// -1, and a one-element array gives its element. Failures give 0. 0/0 is checked after the loop,
// because NaN never compares equal under EXPECT_EQ.
TEST(ScriptEngineTest, EvalNumberFollowsTheConversionTable) {
  const std::vector<std::pair<const char*, double>> cases = {
      {"85", 85},           {"-2.5", -2.5},        {"2*21", 42},   {"'85'", 85},
      {"' 12.5 '", 12.5},   {"'-1e3'", -1000},     {"'+7'", 7},           {"'abc'", 0},
      {"'12abc'", 0},       {"'0x10'", 0},         {"''", 0},             {"true", -1},
      {"false", 0},         {"null", 0},           {"undefined", 0},      {"[5]", 5},
      {"[5,6]", 0},         {"({})", 0},           {"no_such_name", 0},   {"'Infinity'", 0},
  };
  auto engine = javascript_engine();
  ASSERT_NE(engine, nullptr);
  for (const auto& [script, expected] : cases) {
    EXPECT_EQ(engine->eval_number(Text(script)), expected) << script;
  }
  EXPECT_TRUE(std::isnan(engine->eval_number(Text("0/0"))));
}

// Only a comparison that holds or a nonzero number counts as true. A string such as 'x', a syntax
// error and an unknown name all give false rather than an error.
TEST(ScriptEngineTest, EvalBoolTakesComparisonsAndFailsFalse) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {"1==1", true}, {"1==2", false}, {"null !=null", false}, {"2", true},
      {"0", false},   {"'x'", false},  {"(", false},           {"no_such_name==1", false},
  };
  auto engine = javascript_engine();
  ASSERT_NE(engine, nullptr);
  for (const auto& [script, expected] : cases) {
    EXPECT_EQ(engine->eval_bool(Text(script)), expected) << script;
  }
}

// Scripts go in and results come out as GBK, while length inside the engine counts UTF-16 units. A
// character outside the BMP comes back as one "?", as do each lone surrogate and each character
// with no GBK form. The result ends at the first U+0000. The last check shows add_code reads its
// source as GBK too.
TEST(ScriptEngineTest, GbkCrossesTheBoundaryBothWays) {
  const Text zhongwen("\xD6\xD0\xCE\xC4");  // 中文
  const std::vector<TextCase> cases = {
      {"'\xD6\xD0\xCE\xC4'", "\xD6\xD0\xCE\xC4"},
      {"'\xD6\xD0\xCE\xC4'.length", "2"},
      {"var \xD6\xD0=5; \xD6\xD0*2", "10"},                        // a Chinese identifier
      {"'\\u4e2d'", "\xD6\xD0"},                                  // escapes come back in GBK
      {"'\\u00e9\\u20ac'", "\xA8\xA6\x80"},                       // e acute, euro sign
      {"'a\\ud83d\\ude00b'", "a?b"},                              // outside the BMP: one "?"
      {"'\\ud83d\\ude00'.length", "2"},                           // a pair of UTF-16 units
      {"'\\ud800x\\udc00'", "?x?"},                               // lone surrogates
      {"'\\u0e01\\u0e02'", "??"},                                 // no GBK form
      {"'a\\u0000b'", "a"},                                       // ends at U+0000
      {"'\\u0000'", ""},
  };
  auto engine = javascript_engine();
  ASSERT_NE(engine, nullptr);
  for (const auto& c : cases) {
    EXPECT_EQ(engine->eval_text(Text(c.script)), Text(c.expected)) << c.script;
  }
  EXPECT_TRUE(engine->add_code(Text("var kept='\xD6\xD0\xCE\xC4'")));
  EXPECT_EQ(engine->eval_text(Text("kept")), zhongwen);
}

// Until set_language succeeds, eval_text yields empty text and add_code and assign_json fail. An
// unknown language is refused and leaves the engine unable to run. Both "jscript" and "JavaScript"
// are accepted.
TEST(ScriptEngineTest, RunsOnlyJavaScriptAndOnlyOnceTheLanguageIsSet) {
  auto engine = create_duktape_engine();
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(engine->eval_text(Text("1+1")), Text());
  EXPECT_FALSE(engine->add_code(Text("var a=1")));
  EXPECT_FALSE(engine->assign_json(Text("da"), Text("{}")));
  EXPECT_FALSE(engine->set_language(Text("VBScript")));
  EXPECT_EQ(engine->eval_text(Text("1+1")), Text());
  EXPECT_TRUE(engine->set_language(Text("jscript")));
  EXPECT_EQ(engine->eval_text(Text("1+1")), Text("2"));
  EXPECT_TRUE(engine->set_language(Text("JavaScript")));
  EXPECT_EQ(engine->eval_text(Text("1+1")), Text("2"));
}

// Within one instance the same code runs again on each add_code, so counter reaches 2. The second
// instance keeps its own globals and sees 1, even though its code comes from the compiled form.
TEST(ScriptEngineTest, AddCodeRunsGlobalCodeInEachInstanceOfItsOwn) {
  const Text code("function twice(x){return 2*x}var counter=(typeof counter=='number'?counter:0)+1");
  auto first = javascript_engine();
  auto second = javascript_engine();  // the same code again: taken from the compiled form
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(first->add_code(code));
  EXPECT_TRUE(first->add_code(code));
  EXPECT_TRUE(second->add_code(code));
  EXPECT_EQ(first->eval_text(Text("twice(21)")), Text("42"));
  EXPECT_EQ(second->eval_text(Text("twice(4)")), Text("8"));
  EXPECT_EQ(first->eval_text(Text("counter")), Text("2"));
  EXPECT_EQ(second->eval_text(Text("counter")), Text("1"));

  // Both a syntax error and a throw make add_code return false. Statements that ran before the
  // throw still leave their globals (partial is 1), and earlier definitions remain.
  EXPECT_FALSE(first->add_code(Text("function (")));
  EXPECT_FALSE(first->add_code(Text("var partial=1; throw 1")));
  EXPECT_EQ(first->eval_text(Text("partial")), Text("1"));
  EXPECT_EQ(first->eval_text(Text("twice(1)")), Text("2"));
}

// Only strict JSON is accepted, and it is parsed, never evaluated. Comments, single quotes, bare
// keys, trailing commas, NaN, a second value, bad bytes and empty input are all refused, and the
// global then keeps its earlier value. 1e999 is accepted as Infinity, which JSON.stringify writes
// as null.
TEST(ScriptEngineTest, AssignJsonReadsDataAndNeverRunsIt) {
  struct Case {
    const char* json;
    bool accepted;
    const char* stored;  // JSON.stringify of the global afterwards
  };
  const std::vector<Case> cases = {
      {"{\"a\":1,\"b\":[true,null]}", true, "{\"a\":1,\"b\":[true,null]}"},
      {" \r\n[1, 2]\t", true, "[1,2]"},
      {"\"while(true){}\"", true, "\"while(true){}\""},
      {"\"\xD6\xD0\"", true, "\"\xD6\xD0\""},
      {"null", true, "null"},
      {"0", true, "0"},
      {"1e999", true, "null"},
      {"{\"__proto__\":{\"x\":1}}", true, "{\"__proto__\":{\"x\":1}}"},
      {"", false, "\"before\""},
      {"while(true){}", false, "\"before\""},
      {"(function(){before='ran';return 1})()", false, "\"before\""},
      {"{'a':1}", false, "\"before\""},
      {"{a:1}", false, "\"before\""},
      {"[1,]", false, "\"before\""},
      {"{\"a\":1", false, "\"before\""},
      {"<html><body>502</body></html>", false, "\"before\""},
      {"/*c*/1", false, "\"before\""},
      {"1 2", false, "\"before\""},
      {"NaN", false, "\"before\""},
      {"\xFF\xFE", false, "\"before\""},
  };
  auto engine = javascript_engine();
  ASSERT_NE(engine, nullptr);
  for (const auto& c : cases) {
    // da is reset before each case, so a "before" result shows that the refused JSON changed
    // nothing.
    engine->eval(Text("var da='before'"));
    EXPECT_EQ(engine->assign_json(Text("da"), Text(c.json)), c.accepted) << c.json;
    EXPECT_EQ(engine->eval_text(Text("JSON.stringify(da)")), Text(c.stored)) << c.json;
  }
  // A "__proto__" member is data, not the prototype.
  EXPECT_TRUE(engine->assign_json(Text("da"), Text("{\"__proto__\":{\"x\":1}}")));
  // Had "__proto__" set the prototype, da.x would read 1.
  EXPECT_EQ(engine->eval_text(Text("typeof da.x")), Text("undefined"));
}

// The 8 MiB budget turns the endless push loop into a failed evaluation with empty text, and the
// engine is still usable once the array is released. A JSON string of 10 MiB exceeds the budget,
// so assign_json fails and the global stays undefined.
TEST(ScriptEngineTest, MemoryBudgetTurnsRunawayGrowthIntoAFailedEvaluation) {
  auto engine = javascript_engine(std::size_t{8} << 20);
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(engine->eval_text(Text("var a=[]; for(;;) a.push('grow'+a.length)")), Text());
  EXPECT_EQ(engine->eval_text(Text("a=null; 6*7")), Text("42"));
  EXPECT_FALSE(engine->assign_json(Text("big"), Text("\"" + std::string(10u << 20, 'x') + "\"")));
  EXPECT_EQ(engine->eval_text(Text("typeof big")), Text("undefined"));
}

// A bare dotted path may be read without compiling it, while the same path in parentheses is
// always compiled. Each path is therefore checked in four shapes (plain, ==null, null !=, typeof),
// and both forms must give the same text, including the failures.
TEST(ScriptEngineTest, MemberPathShapesGiveWhatCompilingThemGives) {
  // Each path in each shape, against the same script in parentheses (always compiled).
  const std::vector<std::string> paths = {
      "da",          "da.s",         "da.n",         "da.z",          "da.t",        "da.o",
      "da.o.a.b",    "da.arr",       "da.arr.length", "da.f",         "da.u",        "da.missing",
      "da.missing.x", "da.z.x",      "da.s.length",  "da.n.toFixed",  "no_global",   "no_global.x",
      "undefined",   "NaN",          "da.__proto__", "da.class",      "true",        "this",
      "da.o.a.b.c",  "da.$_1",       "da.o..a",      "da.o.",         "1da",         "da.s.x.y"};
  auto engine = javascript_engine();
  ASSERT_NE(engine, nullptr);
  ASSERT_TRUE(engine->add_code(Text(
      "var da={s:'x',n:1.5,z:null,t:true,o:{a:{b:2}},arr:[1,2],f:function(){},u:undefined,'class':'c',$_1:'d'}")));
  for (const auto& p : paths) {
    const std::string q = "(" + p + ")";
    EXPECT_EQ(engine->eval_text(Text(p)), engine->eval_text(Text(q))) << p;
    EXPECT_EQ(engine->eval_text(Text(p + "==null")), engine->eval_text(Text(q + "==null"))) << p;
    EXPECT_EQ(engine->eval_text(Text("null !=" + p)), engine->eval_text(Text("null !=" + q))) << p;
    EXPECT_EQ(engine->eval_text(Text("typeof (" + p + ")")), engine->eval_text(Text("typeof (" + q + ")"))) << p;
  }
  // typeof tolerates a missing global, but reading a member of one throws and yields empty text,
  // as does reading a member of a missing member.
  EXPECT_EQ(engine->eval_text(Text("typeof (no_global)")), Text("undefined"));
  EXPECT_EQ(engine->eval_text(Text("typeof (no_global.x)")), Text());
  EXPECT_EQ(engine->eval_text(Text("da.missing.x==null")), Text());

  // A var statement yields empty text yet still defines the global. A var made through eval can be
  // redeclared (da becomes null) and is configurable, shown as -1.
  EXPECT_EQ(engine->eval_text(Text("var fresh={}")), Text());
  EXPECT_EQ(engine->eval_text(Text("JSON.stringify(fresh)")), Text("{}"));
  engine->eval(Text("var da=null"));
  EXPECT_EQ(engine->eval_text(Text("da==null")), Text("-1"));
  EXPECT_EQ(engine->eval_text(Text("Object.getOwnPropertyDescriptor(this,'fresh').configurable")), Text("-1"));
}

// set_script_engine_factory returns the factory it replaces, so it can be restored. A factory that
// returns null makes create_script_engine return null, and an empty function brings back the
// Duktape factory.
TEST(ScriptEngineTest, FactoryCanBeReplacedAndRestored) {
  auto previous = set_script_engine_factory([] { return std::unique_ptr<ScriptEngine>(); });
  EXPECT_EQ(create_script_engine(), nullptr);
  set_script_engine_factory(previous);
  EXPECT_NE(create_script_engine(), nullptr);
  set_script_engine_factory({});  // empty: Duktape again
  EXPECT_NE(create_script_engine(), nullptr);
}

}  // namespace
}  // namespace kestrin
