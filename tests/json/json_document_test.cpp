// JsonDocument: parsing replies as data, reading members as the pipelines do, the other
// operations, copies, and what happens without an engine or with hostile input.
#include "json/json_document.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "json/text_printer.h"

#include "json/script_engine.h"
#include "text/codecs.h"
#include "text/utf8.h"

namespace kestrin {
namespace {

// GBK bytes of 中文你好 and of 改写.
constexpr const char* kChinese = "\xD6\xD0\xCE\xC4\xC4\xE3\xBA\xC3";
constexpr const char* kRewrite = "\xB8\xC4\xD0\xB4";

// Replaces the engine factory while it lives.
class ScopedEngineFactory {
 public:
  // set_script_engine_factory hands back the factory it displaces; it is kept in previous_ so the
  // destructor can put it back, and the new factory is moved in rather than copied.
  explicit ScopedEngineFactory(ScriptEngineFactory factory)
      : previous_(set_script_engine_factory(std::move(factory))) {}
  // Restoring here limits the replacement to the enclosing block, which the no-engine test relies
  // on when the document it builds after the blocks works again.
  ~ScopedEngineFactory() { set_script_engine_factory(previous_); }
  // Copying is refused so that exactly one guard restores the factory it displaced.
  ScopedEngineFactory(const ScopedEngineFactory&) = delete;
  ScopedEngineFactory& operator=(const ScopedEngineFactory&) = delete;

 private:
  // The factory in force before this guard; documents built after the guard is destroyed get their
  // engines from it again.
  ScriptEngineFactory previous_;
};

// A factory that makes no engine: a document built while it is installed has none, and each of its
// operations must give its empty value.
std::unique_ptr<ScriptEngine> no_engine() { return nullptr; }

// Parses into a new document and returns it whatever parse returned; the result is dropped, so
// callers check the value through reads instead, and a refused text leaves get_text giving empty
// Text.
JsonDocument parsed(const Text& json) {
  JsonDocument document;
  static_cast<void>(document.parse(json));
  return document;
}

// Each case states parse's result, the kind afterwards and the JSON printed; a refused text must
// leave a null value, e.g. "{\"str\":\"a\"" gives false, kJsonNull and "null". Texts that are
// script (loops, calls, assignments to da) are refused without running, so none hangs or changes a
// member.
TEST(JsonDocumentTest, ParseReadsJsonAndRefusesEverythingElse) {
  struct Case {
    std::string json;
    bool result;
    JsonKind kind;
    const char* value_json;
  };
  // Whitespace around the value is accepted (second case), but comments, trailing commas, single
  // quotes, bare names and anything before or after the value are refused.
  const std::vector<Case> cases = {
      {"{\"str\":\"a\"}", true, kJsonObject, "{\"str\":\"a\"}"},
      {" \r\n{ \"str\" : \"a\" }\t", true, kJsonObject, "{\"str\":\"a\"}"},
      {"{}", true, kJsonObject, "{}"},
      {"[]", true, kJsonArray, "[]"},
      {"0", true, kJsonNumber, "0"},
      {"false", true, kJsonOther, "false"},
      {"\"\"", true, kJsonString, "\"\""},
      // One string literal stays that string; it is never evaluated again as script.
      {"\"while(true){}\"", true, kJsonString, "\"while(true){}\""},
      {"\"da={str:'ran'}\"", true, kJsonString, "\"da={str:'ran'}\""},
      {"null", false, kJsonNull, "null"},
      {"", false, kJsonNull, "null"},
      {"<html><body>502 Bad Gateway</body></html>", false, kJsonNull, "null"},
      {"Warning: deprecated\n{\"str\":\"a\"}", false, kJsonNull, "null"},
      {"{\"str\":\"a\"", false, kJsonNull, "null"},
      {"{\"str\":\"a\"}garbage", false, kJsonNull, "null"},
      {"{'str':'a'}", false, kJsonNull, "null"},
      {"{str:\"a\"}", false, kJsonNull, "null"},
      {"{\"str\":\"a\",}", false, kJsonNull, "null"},
      {"/* c */ {\"str\":\"a\"}", false, kJsonNull, "null"},
      {"undefined", false, kJsonNull, "null"},
      // Script code: it would hang or change the value if it ran.
      {"while(true){}", false, kJsonNull, "null"},
      {"(function(){for(;;){}})()", false, kJsonNull, "null"},
      {"{\"str\":(function(){da={str:'ran'};return 1})()}", false, kJsonNull, "null"},
      {"1;da={str:'ran'}", false, kJsonNull, "null"},
  };
  // A new document for each case, so a refused text cannot show a value an earlier case left.
  for (const auto& c : cases) {
    JsonDocument document;
    EXPECT_EQ(document.parse(Text(c.json)), c.result) << c.json;
    EXPECT_EQ(document.type_of(), c.kind) << c.json;
    EXPECT_EQ(document.to_json(), Text(c.value_json)) << c.json;
    // A refused text must read as empty even when it contains a str member, as the truncated
    // object and the text with a warning before it do.
    if (!c.result) {
      EXPECT_EQ(document.get_text(Text("str")), Text()) << c.json;
    }
  }
}

// The cases fix how values become text: true gives "-1", false "0", null and missing members give
// empty text, objects give "[object Object]", arrays join their elements with commas, and numbers
// use a short form with three-digit exponents, so 1e20 gives "1e+020".
TEST(JsonDocumentTest, GetTextReadsMembersAsThePipelinesNeedThem) {
  const std::string reply = std::string("{\"str\":\"") + kChinese +
                            "\",\"ck\":\"85%\",\"n\":85,\"half\":0.5,\"big\":1e20,\"third\":0.3333333333333333,"
                            "\"small\":0.00001,\"neg\":-2.5,\"huge\":1e999,\"t\":true,\"f\":false,\"z\":null,"
                            "\"o\":{\"a\":1},\"arr\":[1,2,\"x\"],\"a\":{\"b\":\"nested\",\"list\":[{\"title\":\"T\"}]},"
                            "\"emoji\":\"\\ud83d\\ude00\",\"nul\":\"a\\u0000b\",\"esc\":\"line\\nbreak\\\\\","
                            "\"u\":\"\\u6539\\u5199\"}";
  // path uses dots and brackets to reach nested members; as_json asks for the value printed as
  // JSON instead of its text form.
  struct Case {
    const char* path;
    bool as_json;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"str", false, kChinese},
      {"ck", false, "85%"},
      {"u", false, kRewrite},
      {"n", false, "85"},
      {"half", false, "0.5"},
      {"big", false, "1e+020"},
      {"third", false, "0.3333333333333"},
      {"small", false, "1e-005"},
      {"neg", false, "-2.5"},
      {"huge", false, "inf"},
      {"t", false, "-1"},
      {"f", false, "0"},
      {"z", false, ""},
      {"missing", false, ""},
      {"missing.deeper", false, ""},
      {"o", false, "[object Object]"},
      {"arr", false, "1,2,x"},
      {"a.b", false, "nested"},
      {"a.list[0].title", false, "T"},
      {"arr[2]", false, "x"},
      {"emoji", false, "?"},
      {"nul", false, "a"},
      {"esc", false, "line\nbreak\\"},
      {"", false, ""},
      {"o", true, "{\"a\":1}"},
      {"arr", true, "[1,2,\"x\"]"},
      {"str", true, std::string("\"") + kChinese + "\""},
      {"n", true, "85"},
      {"missing", true, ""},
  };
  JsonDocument document;
  ASSERT_TRUE(document.parse(Text(reply)));
  for (const auto& c : cases) {
    // The message names both the path and the mode, since some paths are read both ways.
    EXPECT_EQ(document.get_text(Text(c.path), c.as_json), Text(c.expected)) << c.path << " as_json=" << c.as_json;
  }
}

// A path that starts with a bracket on an array gives numbers in plain form, so 1e20 becomes
// twenty-one digits rather than "1e+020"; get_number on it gives 0, while count still reaches the
// nested array.
TEST(JsonDocumentTest, BracketPathOnAnArrayTakesThePlainNumberForm) {
  JsonDocument document;
  ASSERT_TRUE(document.parse(Text("[85.5,1e20,\"s\",[7,8]]")));
  EXPECT_EQ(document.get_text(Text("[0]")), Text("85.5"));
  // Read by name in the previous test, the same 1e20 gives "1e+020".
  EXPECT_EQ(document.get_text(Text("[1]")), Text("100000000000000000000"));
  EXPECT_EQ(document.get_text(Text("[2]")), Text("s"));
  EXPECT_EQ(document.get_text(Text("[3]")), Text("7,8"));
  EXPECT_EQ(document.get_text(Text("[3]"), true), Text("[7,8]"));
  EXPECT_EQ(document.get_number(Text("[0]")), 0);  // da.[0] is not a script
  EXPECT_EQ(document.count(Text("[3]")), 2);
}

// Parse replaces the whole value: members from the first reply and ones set afterwards both
// vanish, and a refused parse leaves null instead of keeping the last good value.
TEST(JsonDocumentTest, SecondParseDiscardsTheFirstValueEntirely) {
  JsonDocument document;
  ASSERT_TRUE(document.parse(Text("{\"str\":\"one\",\"x\":1}")));
  document.set_member(Text("y"), Text("set"));
  ASSERT_TRUE(document.parse(Text("{\"str\":\"two\"}")));
  EXPECT_EQ(document.get_text(Text("str")), Text("two"));
  EXPECT_FALSE(document.has_member(Text("x")));
  EXPECT_FALSE(document.has_member(Text("y")));
  // The refused parse clears the good value before it: str reads empty and the kind becomes null.
  EXPECT_FALSE(document.parse(Text("<html>")));
  EXPECT_EQ(document.get_text(Text("str")), Text());
  EXPECT_EQ(document.type_of(), kJsonNull);
}

// Each document holds its own value even on one thread, so a member set in first never shows in
// second.
TEST(JsonDocumentTest, TwoDocumentsOnOneThreadKeepTheirOwnValues) {
  JsonDocument first;
  JsonDocument second;
  ASSERT_TRUE(first.parse(Text("{\"str\":\"one\"}")));
  ASSERT_TRUE(second.parse(Text("{\"str\":\"two\"}")));
  first.set_member(Text("extra"), Text("1"));
  EXPECT_EQ(first.get_text(Text("str")), Text("one"));
  EXPECT_EQ(second.get_text(Text("str")), Text("two"));
  EXPECT_FALSE(second.has_member(Text("extra")));
}

// A copy shares its source's value, so set_member through either is seen by both, until one of
// them parses; that one then has a value of its own and changes stop crossing.
TEST(JsonDocumentTest, CopySharesTheValueUntilOneOfTheTwoParses) {
  JsonDocument source;
  ASSERT_TRUE(source.parse(Text("{\"str\":\"one\"}")));
  JsonDocument copy(source);
  copy.set_member(Text("str"), Text("changed"));
  EXPECT_EQ(source.get_text(Text("str")), Text("changed"));
  source.set_member(Text("x"), Text("1"));
  EXPECT_TRUE(copy.has_member(Text("x")));

  // From here copy holds its own value: source keeps "changed", and the y set on source never
  // reaches copy.
  ASSERT_TRUE(copy.parse(Text("{\"str\":\"two\"}")));
  EXPECT_EQ(copy.get_text(Text("str")), Text("two"));
  EXPECT_EQ(source.get_text(Text("str")), Text("changed"));
  source.set_member(Text("y"), Text("1"));
  EXPECT_FALSE(copy.has_member(Text("y")));

  // A copy made before either was used shares the engine both then use; the copy outlives
  // its source.
  auto early_source = std::make_unique<JsonDocument>();
  JsonDocument early_copy;
  // Assigning from a document never used still makes the two share, shown by k set through the
  // copy being read through the source.
  early_copy = *early_source;
  early_copy.set_member(Text("k"), Text("v"));
  EXPECT_EQ(early_source->get_text(Text("k")), Text("v"));
  // Destroying the source must not take the shared value with it: the copy still reads k
  // afterwards.
  early_source.reset();
  EXPECT_EQ(early_copy.get_text(Text("k")), Text("v"));
}

// Arrays list their indices as names and objects their member names in order; the names list and
// its size must match the count for every case that finds a value.
TEST(JsonDocumentTest, CountAndMemberNames) {
  struct Case {
    const char* json;
    const char* path;
    int count;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {"[1,2,3]", "", 3, {"0", "1", "2"}},
      {"{\"a\":1,\"b\":2}", "", 2, {"a", "b"}},
      {"{\"list\":[\"x\",\"y\"]}", "list", 2, {"0", "1"}},
      {"{}", "", 0, {}},
      {"{\"\xD6\xD0\":1,\"o\":{\"k\":null}}", "", 2, {"\xD6\xD0", "o"}},
      {"{\"o\":{\"k\":null}}", "o", 1, {"k"}},
      {"{\"a\":1}", "missing", -2, {}},  // nothing to enumerate, less the prelude's two
      {"{\"a\":1}", "missing.x", 0, {}},  // the evaluation fails
  };
  for (const auto& c : cases) {
    JsonDocument document;
    ASSERT_TRUE(document.parse(Text(c.json))) << c.json;
    EXPECT_EQ(document.count(Text(c.path)), c.count) << c.json << " " << c.path;
    // The list starts with a stale entry to show member_names clears it before filling, including
    // when it finds nothing.
    TextList names = {Text("stale")};
    // member_names returns how many names it wrote, which must equal the size of the expected
    // list.
    EXPECT_EQ(document.member_names(names, Text(c.path)), static_cast<int>(c.names.size())) << c.json;
    TextList expected;
    for (const auto& name : c.names) expected.emplace_back(name);
    EXPECT_EQ(names, expected) << c.json << " " << c.path;
  }
}

// Booleans and a path whose evaluation fails give kJsonOther, while a missing member gives
// kJsonNull; "[0]" on an object gives kJsonOther.
TEST(JsonDocumentTest, TypeOfClassifiesValues) {
  JsonDocument document;
  ASSERT_TRUE(document.parse(Text("{\"s\":\"x\",\"n\":1,\"z\":null,\"t\":true,\"o\":{},\"a\":[]}")));
  const std::vector<std::pair<const char*, JsonKind>> cases = {
      {"", kJsonObject}, {"s", kJsonString}, {"n", kJsonNumber}, {"z", kJsonNull},    {"missing", kJsonNull},
      {"t", kJsonOther}, {"o", kJsonObject}, {"a", kJsonArray},  {"missing.x", kJsonOther}, {"[0]", kJsonOther},
  };
  for (const auto& [path, kind] : cases) EXPECT_EQ(document.type_of(Text(path)), kind) << path;

  // reset only knows array and object: kJsonNumber leaves the value as it was, kJsonNull gives an
  // empty object, and clear always leaves "{}".
  document.reset(kJsonArray);
  EXPECT_EQ(document.type_of(), kJsonArray);
  document.reset(kJsonNumber);  // not a kind reset knows: unchanged
  EXPECT_EQ(document.type_of(), kJsonArray);
  document.reset(kJsonObject);
  EXPECT_EQ(document.type_of(), kJsonObject);
  document.reset(kJsonArray);
  document.reset(kJsonNull);
  EXPECT_EQ(document.type_of(), kJsonObject);
  document.reset(kJsonArray);
  document.clear();
  EXPECT_EQ(document.type_of(), kJsonObject);
  EXPECT_EQ(document.to_json(), Text("{}"));
}

// Plain text is stored as a quoted string, but a text with an apostrophe or a line break stores
// nothing; the two characters backslash and t pass through, so the JSON holds the escape \t. With
// as_script the text is evaluated: "1+1" stores 2, empty text stores {}, and an unknown name
// stores nothing.
TEST(JsonDocumentTest, SetMemberStoresQuotedTextsAndNothingThatBreaksTheScript) {
  struct Case {
    std::string value;
    bool as_script;
    const char* stored_json;  // "" when nothing is stored
  };
  const std::vector<Case> cases = {
      {"ok", false, "\"ok\""},
      {kChinese, false, ""},  // checked separately through get_text below
      {"a\\tb", false, "\"a\\tb\""},
      {"it's", false, ""},
      {"line\nbreak", false, ""},
      {"[1,2]", true, "[1,2]"},
      {"", true, "{}"},
      {"1+1", true, "2"},
      {"no_such_name", true, ""},
  };
  for (const auto& c : cases) {
    JsonDocument document;
    document.set_member(Text("m"), Text(c.value), c.as_script);
    // The GBK case is checked by reading the text back, so it does not depend on how the stored
    // JSON spells those characters.
    if (c.value == kChinese) {
      EXPECT_EQ(document.get_text(Text("m")), Text(kChinese));
      continue;
    }
    EXPECT_EQ(document.get_member_json(Text("m")), Text(c.stored_json)) << c.value;
    // has_member must agree with what was stored: a refused value leaves no member behind, not
    // even an empty one.
    EXPECT_EQ(document.has_member(Text("m")), *c.stored_json != '\0') << c.value;
  }
}

// set_member_script evaluates its text, set_member_number stores only finite numbers, and
// get_number turns the string "12.5" into 12.5 and a missing member into 0; set_value then
// replaces the whole value for the element operations.
TEST(JsonDocumentTest, NumbersScriptsAndValues) {
  JsonDocument document;
  document.set_member_script(Text("sum"), Text("1+2"));
  EXPECT_EQ(document.get_number(Text("sum")), 3);
  document.set_member_number(Text("n"), 2.5);
  EXPECT_EQ(document.get_text(Text("n")), Text("2.5"));
  document.set_member_number(Text("n"), 1e20);
  // Read as text, 1e20 gives the three-digit exponent form, while get_number returns the same
  // double.
  EXPECT_EQ(document.get_text(Text("n")), Text("1e+020"));
  EXPECT_EQ(document.get_number(Text("n")), 1e20);
  document.set_member_number(Text("inf"), std::numeric_limits<double>::infinity());
  document.set_member_number(Text("nan"), std::numeric_limits<double>::quiet_NaN());
  // Infinity and NaN leave no member at all.
  EXPECT_FALSE(document.has_member(Text("inf")));
  EXPECT_FALSE(document.has_member(Text("nan")));
  document.set_member(Text("s"), Text("12.5"));
  EXPECT_EQ(document.get_number(Text("s")), 12.5);
  EXPECT_EQ(document.get_number(Text("missing")), 0);
  document.remove_member(Text("s"));
  EXPECT_FALSE(document.has_member(Text("s")));

  document.set_value(Text("text"));
  EXPECT_EQ(document.to_json(), Text("\"text\""));
  document.set_value(Text("[1,{\"k\":2}]"), true);
  EXPECT_EQ(document.to_json(), Text("[1,{\"k\":2}]"));
  // With as_json true element 1 prints as JSON; the default prints element 0 as text, "1".
  EXPECT_EQ(document.get_element_text(1, Text(), true), Text("{\"k\":2}"));
  EXPECT_EQ(document.get_element_text(0), Text("1"));
  document.set_element(0, Text("a"));
  // Index 2 on a two-element array appends, and with true the text "3" becomes the number 3, not a
  // string.
  document.set_element(2, Text("3"), true);
  EXPECT_EQ(document.to_json(), Text("[\"a\",{\"k\":2},3]"));
  // Later elements move down: ["a",{"k":2},3] becomes [{"k":2},3].
  document.remove_element(0);
  EXPECT_EQ(document.to_json(), Text("[{\"k\":2},3]"));
}

// push on a member that is not an array replaces it with a new array holding only the pushed
// value, then appends; "it's" is refused as in set_member, a missing member gets a new array, and
// with no path the whole object becomes ["whole"].
TEST(JsonDocumentTest, PushReplacesANonArrayWithANewArray) {
  JsonDocument document;
  document.set_member(Text("p"), Text("x"));
  document.push(Text("v"), Text("p"));
  EXPECT_EQ(document.get_member_json(Text("p")), Text("[\"v\"]"));
  document.push(Text("w"), Text("p"));
  document.push(Text("5"), Text("p"), true);
  document.push(Text("it's"), Text("p"));
  EXPECT_EQ(document.get_member_json(Text("p")), Text("[\"v\",\"w\",5]"));
  document.push(Text("first"), Text("fresh"));
  EXPECT_EQ(document.get_member_json(Text("fresh")), Text("[\"first\"]"));
  document.push(Text("whole"));
  EXPECT_EQ(document.to_json(), Text("[\"whole\"]"));
}

// Member and element documents are copies: setting o.a afterwards leaves member with the GBK text,
// a string member stays a string, and a missing member gives null.
TEST(JsonDocumentTest, MemberAndElementDocumentsAreIndependentCopies) {
  JsonDocument document;
  ASSERT_TRUE(document.parse(Text(std::string("{\"o\":{\"a\":\"") + kChinese +
                                  "\"},\"s\":\"while(true){}\",\"arr\":[1,{\"k\":\"v\"}]}")));
  JsonDocument member = document.get_member_document(Text("o"));
  document.set_member(Text("o.a"), Text("changed"));
  EXPECT_EQ(member.get_text(Text("a")), Text(kChinese));
  EXPECT_EQ(member.type_of(), kJsonObject);

  JsonDocument string_member = document.get_member_document(Text("s"));
  EXPECT_EQ(string_member.type_of(), kJsonString);
  EXPECT_EQ(string_member.to_json(), Text("\"while(true){}\""));

  JsonDocument missing = document.get_member_document(Text("missing"));
  EXPECT_EQ(missing.type_of(), kJsonNull);

  JsonDocument element = document.get_element_document(1, Text("arr"));
  EXPECT_EQ(element.get_text(Text("k")), Text("v"));
  // The path ["arr"] names the same member as arr, so the copy holds the two-element array.
  JsonDocument by_bracket = document.get_member_document(Text("[\"arr\"]"));
  EXPECT_EQ(by_bracket.count(), 2);
}

// Whether the factory returns nothing or throws, every operation gives its empty result; the kind
// is kJsonOther here, whereas a refused parse with an engine gives kJsonNull.
TEST(JsonDocumentTest, WithoutAnEngineEveryOperationYieldsItsEmptyValue) {
  auto check_empty = [](JsonDocument& document) {
    EXPECT_FALSE(document.parse(Text("{\"str\":\"a\"}")));
    document.set_member(Text("m"), Text("v"));
    document.push(Text("v"));
    document.reset(kJsonArray);
    EXPECT_EQ(document.get_text(Text("str")), Text());
    EXPECT_EQ(document.get_text(Text("str"), true), Text());
    EXPECT_EQ(document.to_json(), Text());
    EXPECT_EQ(document.get_number(Text("m")), 0);
    EXPECT_EQ(document.count(), 0);
    EXPECT_FALSE(document.has_member(Text("m")));
    EXPECT_EQ(document.type_of(), kJsonOther);
    TextList names = {Text("stale")};
    EXPECT_EQ(document.member_names(names), 0);
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(document.get_member_document(Text("m")).type_of(), kJsonOther);
  };
  {
    ScopedEngineFactory failing(no_engine);
    JsonDocument document;
    check_empty(document);
  }
  {
    // The exception must not leave the document's constructor or its operations, or this block
    // would end the test.
    ScopedEngineFactory throwing([]() -> std::unique_ptr<ScriptEngine> { throw std::runtime_error("no"); });
    JsonDocument document;
    check_empty(document);
  }
  // A document built while no engine could be made stays without one.
  std::unique_ptr<JsonDocument> orphan;
  {
    ScopedEngineFactory failing(no_engine);
    // The document is built while the failing factory is in place; restoring the factory later
    // does not give it an engine, so its parse still fails.
    orphan = std::make_unique<JsonDocument>();
  }
  EXPECT_FALSE(orphan->parse(Text("{\"str\":\"a\"}")));
  EXPECT_EQ(orphan->get_text(Text("str")), Text());
  // And an ordinary one works again.
  EXPECT_EQ(parsed(Text("{\"str\":\"a\"}")).get_text(Text("str")), Text("a"));
}

// init_engine gives the document a new engine holding an empty object and parts it from the copy,
// which keeps "a".
TEST(JsonDocumentTest, InitEngineStartsAFreshValue) {
  JsonDocument document;
  ASSERT_TRUE(document.parse(Text("{\"str\":\"a\"}")));
  JsonDocument copy(document);
  document.init_engine();
  EXPECT_EQ(document.to_json(), Text("{}"));
  EXPECT_EQ(copy.get_text(Text("str")), Text("a"));
  EXPECT_EQ(document.count(), 0);  // the prelude runs in the new instance
}

// A thread reuses the instance a released document held only when nothing but the value was
// changed in it; a later document must never see what an earlier one left behind.
TEST(JsonDocumentTest, ReusedInstancesStartAsFreshOnes) {
  {
    JsonDocument plain;  // parse and reads only: its instance is kept for reuse
    ASSERT_TRUE(plain.parse(Text("{\"str\":\"a\",\"x\":1}")));
    EXPECT_EQ(plain.get_text(Text("str")), Text("a"));
  }
  {
    // next may get the instance plain released, yet must see neither x nor anything but an empty
    // object.
    JsonDocument next;
    EXPECT_FALSE(next.has_member(Text("x")));
    EXPECT_EQ(next.to_json(), Text("{}"));
    ASSERT_TRUE(next.parse(Text("{\"y\":2}")));
    EXPECT_EQ(next.get_text(Text("x")), Text());
    // Compiled script changes the instance beyond its value: it must not be reused.
    next.set_member_script(Text("z"), Text("(Object.prototype.leak='yes')"));
  }
  // A property added to Object.prototype would be readable through any object, so an empty leak
  // shows later got no instance that script changed.
  JsonDocument later;
  ASSERT_TRUE(later.parse(Text("{\"str\":\"b\"}")));
  EXPECT_EQ(later.get_text(Text("leak")), Text());
  EXPECT_EQ(later.get_text(Text("str")), Text("b"));
  // A copy keeps the instance (and value) it shares after its source parses again.
  JsonDocument copy(later);
  ASSERT_TRUE(later.parse(Text("{\"str\":\"c\"}")));
  EXPECT_EQ(copy.get_text(Text("str")), Text("b"));
  EXPECT_EQ(later.get_text(Text("str")), Text("c"));
}

// parse_utf8 gives the value that parse gives for the GBK form of the same text.
TEST(JsonDocumentTest, ParseUtf8ReadsAsParseOfTheGbkForm) {
  // Valid UTF-8, characters GBK lacks, private-use characters, escaped and lone surrogates, an
  // escaped NUL, an invalid byte, non-string members and non-JSON texts must each give the same
  // result and reads through parse_utf8 as through utf8_to_gbk then parse.
  const std::string cases[] = {
      "{\"str\":\"\xE4\xB8\xAD\xE6\x96\x87\",\"ck\":\"97%\"}",  // 中文
      "{\"str\":\"a\xF0\x9F\x98\x80" "b\"}",                     // U+1F600: not in GBK
      "{\"str\":\"a\xEF\xA3\xB5" "b\"}",                         // U+F8F5: GBK writes it 0xFF
      "{\"str\":\"a\xEE\x80\x80" "b\"}",                         // U+E000: a user-defined area
      "{\"str\":\"\xEF\xBC\x8C\xE4\xB8\xAD\xEF\xBC\x8C\xEF\xA3\xB5\"}",       // U+F8F5 after "，中，"
      "{\"str\":\"a\\ud83d\\ude00\\ud83d\"}",                    // escaped pair, lone surrogate
      "{\"str\":\"a\\u0000b\"}",
      "{\"str\":\"a\xFF" "b\"}",                                 // not UTF-8
      "{\"str\":85,\"ck\":true}",
      "null", "", "<html>", "{\"str\":\"cut",
  };
  for (const std::string& json : cases) {
    SCOPED_TRACE(json);
    JsonDocument via_gbk;
    JsonDocument via_utf8;
    JsonDocument checked;  // the caller checked the text, where it is well-formed
    // parse_well_formed_utf8 is compared only where the text has no invalid UTF-8, so the case
    // with 0xFF skips it.
    const bool well_formed = first_invalid_utf8(json) == std::string_view::npos;
    EXPECT_EQ(via_utf8.parse_utf8(json), via_gbk.parse(utf8_to_gbk(Utf8Text(json))));
    if (well_formed) {
      EXPECT_EQ(checked.parse_well_formed_utf8(json), via_gbk.parse(utf8_to_gbk(Utf8Text(json))));
    }
    for (const char* member : {"str", "ck"}) {
      EXPECT_EQ(via_utf8.get_text(Text(member)), via_gbk.get_text(Text(member)));
      // get_utf8 must always give valid UTF-8, and converting it to GBK must give exactly what
      // get_text gives.
      const std::string utf8 = via_utf8.get_utf8(Text(member));
      EXPECT_EQ(first_invalid_utf8(utf8), std::string_view::npos);
      EXPECT_EQ(utf8_to_gbk(Utf8Text(utf8)), via_utf8.get_text(Text(member)));
      EXPECT_EQ(via_utf8.type_of(Text(member)), via_gbk.type_of(Text(member)));
      if (well_formed) {
        EXPECT_EQ(checked.get_text(Text(member)), via_gbk.get_text(Text(member)));
      }
    }
  }
}

// get_utf8 keeps what GBK lacks; only what is not a character becomes "?".
TEST(JsonDocumentTest, GetUtf8KeepsCharactersGbkLacks) {
  JsonDocument document;
  // The raw emoji and the escaped pair each come back as four UTF-8 bytes, while the lone
  // surrogate becomes "?"; in GBK all three become "?".
  ASSERT_TRUE(document.parse_utf8("{\"a\":\"x\xF0\x9F\x98\x80\\ud83d\\ude00\\ud83dy\",\"n\":0.5,\"b\":false}"));
  EXPECT_EQ(document.get_utf8("a"), "x\xF0\x9F\x98\x80\xF0\x9F\x98\x80?y");
  EXPECT_EQ(document.get_text("a"), "x??" "?y");
  EXPECT_EQ(document.get_utf8("n"), "0.5");
  // false reads as "0" here too, as in get_text.
  EXPECT_EQ(document.get_utf8("b"), "0");
  EXPECT_EQ(document.get_utf8("missing"), "");
  // Whatever get_text gives, get_utf8 gives in UTF-8: objects, arrays and numbers too.
  ASSERT_TRUE(document.parse_utf8("{\"o\":{\"a\":1},\"r\":[1,\"\xE4\xB8\xAD\",null],\"t\":true,\"x\":1e21}"));
  // For each path the GBK form of get_utf8 equals get_text, including an object, a joined array,
  // true and 1e21.
  for (const char* path : {"o", "r", "t", "x", "r[1]", "missing"}) {
    EXPECT_EQ(utf8_to_gbk(Utf8Text(document.get_utf8(Text(path)))), document.get_text(Text(path))) << path;
  }
}

// The search for U+0000 that the reply reader makes is carried out without compiling it; it
// must give what the compiled script gives (written with blanks, it is compiled).
TEST(JsonDocumentTest, ZeroSearchGivesWhatTheScriptGives) {
  // NUL in the middle, none, empty, inside an array, non-strings, NUL first, after other escapes
  // and after a lone surrogate: the search without blanks must match the compiled one with blanks,
  // and a missing member gives 0.
  const char* values[] = {"\"a\\u0000b\"", "\"ab\"", "\"\"", "[\"x\",\"\\u0000\"]", "85", "null", "{}", "true",
                          "\"\\u0000\"", "\"\\u4e2d\\u00e9\\u0000x\\u0000\"", "\"\\ud83d\\ude00\\ud83d\\u0000\""};
  for (const char* value : values) {
    SCOPED_TRACE(value);
    JsonDocument document;
    ASSERT_TRUE(document.parse(Text(std::string("{\"str\":") + value + "}")));
    EXPECT_EQ(document.get_number(Text("str.indexOf(String.fromCharCode(0))+1")),
              document.get_number(Text("str.indexOf(String.fromCharCode(0)) + 1")));
    EXPECT_EQ(document.get_number(Text("missing.indexOf(String.fromCharCode(0))+1")), 0);
  }
  // After String.prototype.indexOf is replaced the search must call it: it returns 'x', and 'x'+1
  // gives "x1".
  JsonDocument patched;
  ASSERT_TRUE(patched.parse(Text("{\"str\":\"ab\"}")));
  patched.set_member_script(Text("p"), Text("(String.prototype.indexOf=function(){return 'x'})"));
  EXPECT_EQ(patched.get_text(Text("str.indexOf(String.fromCharCode(0))+1")), Text("x1"));
  JsonDocument other_char;
  ASSERT_TRUE(other_char.parse(Text("{\"str\":\"ab\"}")));
  // fromCharCode now returns 'b', found at index 1 in "ab", so the result is 1+1 = 2.
  other_char.set_member_script(Text("p"), Text("(String.fromCharCode=function(){return 'b'})"));
  EXPECT_EQ(other_char.get_number(Text("str.indexOf(String.fromCharCode(0))+1")), 2);
}

TEST(JsonDocumentTest, HostileInputReturnsWithoutCrashOrHang) {
  // A fixed seed makes the noise the same on every run.
  std::mt19937 random(20240601);
  // 10u << 20 is 10,485,760 bytes of noise.
  std::string noise(10u << 20, '\0');
  for (auto& byte : noise) byte = static_cast<char>(random() & 0xFF);

  // A 1 followed by 400 zeros lies beyond double range; the read at the end expects "inf".
  std::string huge_number = "{\"n\":1" + std::string(400, '0') + "}";
  std::string long_fraction = "0." + std::string(100000, '7');
  // 2u << 20 is 2,097,152 bytes of x, all of which the read at the end must return.
  std::string long_string = "{\"str\":\"" + std::string(2u << 20, 'x') + "\"}";
  std::string wide_array = "[" ;
  // The first element has no comma, then ",0" follows 99,999 times, giving 100,000 elements.
  for (int i = 0; i < 100000; ++i) wide_array += i == 0 ? "0" : ",0";
  wide_array += "]";
  // Builds depth openers, the core, then depth closers; nested(2, "[", "]") gives "[[]]".
  auto nested = [](int depth, const char* open, const char* close, const char* core = "") {
    std::string text;
    for (int i = 0; i < depth; ++i) text += open;
    text += core;
    for (int i = 0; i < depth; ++i) text += close;
    return text;
  };

  struct Case {
    const char* name;
    std::string json;
    bool result;
  };
  // Nesting is refused between 999 and 1,001 levels; a NUL byte after the value ends the text, so
  // parse succeeds, while one inside a string leaves it unterminated.
  const std::vector<Case> cases = {
      {"10 MB of random bytes", noise, false},
      {"100,000 open brackets", std::string(100000, '['), false},
      {"100,000 nested arrays", nested(100000, "[", "]"), false},
      {"100,000 nested objects", nested(100000, "{\"a\":", "}", "0"), false},
      {"999 nested arrays", nested(999, "[", "]"), true},
      {"1,001 nested arrays", nested(1001, "[", "]"), false},
      {"999 nested objects", nested(999, "{\"a\":", "}", "0"), true},
      {"invalid GBK and UTF-8 in a string", "{\"str\":\"\x81\xFF\x80\xC0\xAF\xED\xA0\x80\"}", true},
      {"invalid bytes outside strings", "{\"str\":\"a\"}\x81", false},
      {"a NUL byte ends the text", std::string("{\"str\":\"a\"}\0garbage", 19), true},
      {"a NUL byte inside a string", std::string("{\"str\":\"a\0b\"}", 13), false},
      {"a huge number", huge_number, true},
      {"a number with 100,000 digits", long_fraction, true},
      {"a 2 MB string", long_string, true},
      {"100,000 elements", wide_array, true},
  };
  // After each parse the usual reads and printing run as well, since they too must return on a
  // refused or huge value.
  for (const auto& c : cases) {
    JsonDocument document;
    EXPECT_EQ(document.parse(Text(c.json)), c.result) << c.name;
    static_cast<void>(document.get_text(Text("str")));
    static_cast<void>(document.get_text(Text("n")));
    static_cast<void>(document.get_text(Text("[0]")));
    static_cast<void>(document.get_text(Text("a")));
    static_cast<void>(document.to_json());
    static_cast<void>(document.count());
  }
  EXPECT_EQ(parsed(Text(huge_number)).get_text(Text("n")), Text("inf"));
  EXPECT_EQ(parsed(Text(long_string)).get_text(Text("str")).size(), 2u << 20);
  EXPECT_EQ(parsed(Text(wide_array)).count(), 100000);
}

// Four threads each parse ten replies into their own document; every read must match the reply
// just parsed, so each slot of matches must reach 10.
TEST(JsonDocumentTest, DocumentsOnSeparateThreadsAreIndependent) {
  std::vector<std::thread> threads;
  std::vector<int> matches(4, 0);
  for (int t = 0; t < 4; ++t) {
    // t is captured by value so each thread keeps its own index, and no two threads write the same
    // slot of matches.
    threads.emplace_back([t, &matches] {
      JsonDocument document;
      for (int i = 0; i < 10; ++i) {
        const std::string value = std::to_string(t) + "-" + std::to_string(i);
        static_cast<void>(document.parse(Text("{\"str\":\"" + value + "\",\"ck\":" + std::to_string(i) + "}")));
        if (document.get_text(Text("str")) == Text(value) && document.get_text(Text("ck")) == Text(std::to_string(i)))
          ++matches[static_cast<std::size_t>(t)];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(matches, std::vector<int>(4, 10));
}

}  // namespace
}  // namespace kestrin
