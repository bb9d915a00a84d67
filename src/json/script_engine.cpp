// The Duktape engine behind ScriptEngine, and its factory.
//
// Every call into a heap that can throw runs inside duk_safe_call, so a script error never
// unwinds through C++ frames; the safe-call bodies hold no C++ object with a destructor and
// leave their result on the value stack, where it is copied out after the call returns.
// Each heap allocates from a pool of its own that refuses growth past its limit, which turns
// a runaway script into a script error. Script texts cross into the engine's CESU-8 strings
// and back through engine_strings.h; the prelude is loaded from its cached bytecode, and the
// simplest member reads are carried out without compiling them.
#include "json/script_engine.h"

#include <duktape.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/engine_strings.h"
#include "json/heap_pool.h"
#include "json/member_paths.h"
#include "json/number_text.h"
#include "json/prelude_cache.h"
#include "text/codecs.h"
#include "text/utf8.h"

namespace kestrin {

namespace {

using duktape::cached_bytecode;
using duktape::from_engine;
using duktape::heap_pool_alloc;
using duktape::heap_pool_free;
using duktape::heap_pool_realloc;
using duktape::HeapPoolPtr;
using duktape::make_heap_pool;
using duktape::push_shaped_value;
using duktape::recognise;
using duktape::remember_bytecode;
using duktape::utf8_from_engine;
using duktape::Shape;
using duktape::ShapedScript;
using duktape::to_engine;

// The most memory an instance may hold and still be kept for reuse.
constexpr std::size_t kRecyclableFootprint = std::size_t{1} << 20;

// Reached only for an error outside every protected call, which this file never makes.
void on_fatal(void* /*udata*/, const char* /*message*/) { std::abort(); }

struct HeapDeleter {
  void operator()(duk_context* ctx) const noexcept { duk_destroy_heap(ctx); }
};
using HeapPtr = std::unique_ptr<duk_context, HeapDeleter>;

// ---------------------------------------------------------------------------------------
// Safe-call bodies. Each leaves exactly one value on the stack.

struct SourceArg {
  const char* data;
  std::size_t size;
};

// Reduces the value on top to undefined, null, a boolean, a number or a string (an object
// through its string conversion; a symbol throws).
void reduce_to_primitive(duk_context* ctx) {
  switch (duk_get_type(ctx, -1)) {
    case DUK_TYPE_UNDEFINED:
    case DUK_TYPE_NULL:
    case DUK_TYPE_BOOLEAN:
    case DUK_TYPE_NUMBER:
      break;
    case DUK_TYPE_STRING:
      if (duk_is_symbol(ctx, -1)) duk_to_string(ctx, -1);
      break;
    default:
      duk_to_string(ctx, -1);
      break;
  }
}

// Evaluates the source as global eval code and reduces its value.
duk_ret_t eval_to_primitive(duk_context* ctx, void* udata) {
  const auto* source = static_cast<const SourceArg*>(udata);
  duk_eval_lstring(ctx, source->data, source->size);
  reduce_to_primitive(ctx);
  return 1;
}

// Evaluates a recognised shape without compiling it and reduces its value.
duk_ret_t eval_shaped_to_primitive(duk_context* ctx, void* udata) {
  push_shaped_value(ctx, *static_cast<const ShapedScript*>(udata));
  reduce_to_primitive(ctx);
  return 1;
}

struct CodeArg {
  const char* data;
  std::size_t size;
  const std::string* bytecode;  // null: compile, and leave the bytecode as the result
};

duk_ret_t run_code(duk_context* ctx, void* udata) {
  const auto* code = static_cast<const CodeArg*>(udata);
  if (code->bytecode != nullptr) {
    void* buffer = duk_push_fixed_buffer(ctx, code->bytecode->size());
    std::memcpy(buffer, code->bytecode->data(), code->bytecode->size());
    duk_load_function(ctx);
    duk_call(ctx, 0);
    duk_pop(ctx);
    duk_push_undefined(ctx);
    return 1;
  }
  duk_compile_lstring(ctx, 0, code->data, code->size);
  duk_dup(ctx, -1);
  duk_dump_function(ctx);
  duk_insert(ctx, -2);
  duk_call(ctx, 0);
  duk_pop(ctx);
  return 1;
}

struct JsonArg {
  const char* name;
  std::size_t name_size;
  const char* data;
  std::size_t size;
};

duk_ret_t decode_json_into_global(duk_context* ctx, void* udata) {
  const auto* json = static_cast<const JsonArg*>(udata);
  duk_push_lstring(ctx, json->data, json->size);
  duk_json_decode(ctx, -1);
  duk_put_global_lstring(ctx, json->name, json->name_size);
  duk_push_true(ctx);
  return 1;
}

duk_ret_t note_builtins(duk_context* ctx, void* udata) {
  duktape::remember_zero_search_builtins(ctx, *static_cast<duktape::ZeroSearchBuiltins*>(udata));
  duk_push_undefined(ctx);
  return 1;
}

// Whether UTF-8 text holds a four-byte sequence (a character beyond the BMP), which the
// engine's strings carry as a surrogate pair.
bool has_four_byte_sequence(std::string_view utf8) { return first_byte_from(utf8, 0xF0) != std::string_view::npos; }

bool speaks(const Text& language) {
  auto equal_ignoring_case = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      char x = a[i];
      char y = b[i];
      if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
      if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
      if (x != y) return false;
    }
    return true;
  };
  return equal_ignoring_case(language.view(), "javascript") || equal_ignoring_case(language.view(), "jscript");
}

// The value on top of the stack as a T, then popped: a string through on_string, a number
// through on_number, a boolean as if_true or if_false, anything else as fallback.
template <class T, class OnString, class OnNumber>
T take_top(duk_context* ctx, T fallback, OnString on_string, OnNumber on_number, T if_true, T if_false) {
  T result = std::move(fallback);
  switch (duk_get_type(ctx, -1)) {
    case DUK_TYPE_STRING: {
      duk_size_t size = 0;
      const char* data = duk_get_lstring(ctx, -1, &size);
      result = on_string(std::string_view(data, size));
      break;
    }
    case DUK_TYPE_NUMBER:
      result = on_number(duk_get_number(ctx, -1));
      break;
    case DUK_TYPE_BOOLEAN:
      result = duk_get_boolean(ctx, -1) ? std::move(if_true) : std::move(if_false);
      break;
    default:
      break;
  }
  duk_pop(ctx);
  return result;
}

class DuktapeEngine final : public ScriptEngine {
 public:
  explicit DuktapeEngine(std::size_t memory_limit) : pool_(make_heap_pool(memory_limit)) {
    if (pool_) heap_.reset(duk_create_heap(heap_pool_alloc, heap_pool_realloc, heap_pool_free, pool_.get(), on_fatal));
    if (heap_ && duk_safe_call(heap_.get(), note_builtins, &builtins_, 0, 1) != DUK_EXEC_SUCCESS) builtins_ = {};
    if (heap_) duk_pop(heap_.get());
  }

  [[nodiscard]] bool valid() const { return heap_ != nullptr; }

  bool set_language(const Text& language) override {
    touched_ = true;
    language_set_ = speaks(language);
    return language_set_;
  }

  bool add_code(const Text& code) override {
    if (!language_set_) return false;
    touched_ = true;
    const std::string source = to_engine(code);
    const std::shared_ptr<const std::string> bytecode = cached_bytecode(source);
    CodeArg arg{source.data(), source.size(), bytecode.get()};
    duk_context* ctx = heap_.get();
    const bool ok = duk_safe_call(ctx, run_code, &arg, 0, 1) == DUK_EXEC_SUCCESS;
    if (ok && bytecode == nullptr && duk_is_buffer_data(ctx, -1)) {
      duk_size_t size = 0;
      const void* data = duk_get_buffer_data(ctx, -1, &size);
      if (data != nullptr) remember_bytecode(source, std::string(static_cast<const char*>(data), size));
    }
    duk_pop(ctx);
    return ok;
  }

  Text eval_text(const Text& script) override {
    if (!evaluate(script)) return Text();
    return take_top<Text>(
        heap_.get(), Text(), [](std::string_view text) { return from_engine(text); },
        [](double number) { return number_to_plain_text(number); }, Text("-1"), Text("0"));
  }

  std::string eval_utf8(const Text& script) override {
    if (!evaluate(script)) return {};
    return take_top<std::string>(
        heap_.get(), std::string(), [](std::string_view text) { return utf8_from_engine(text); },
        [](double number) { return number_to_plain_text(number).str(); }, "-1", "0");
  }

  double eval_number(const Text& script) override {
    if (!evaluate(script)) return 0;
    return take_top<double>(
        heap_.get(), 0, [](std::string_view text) { return text_to_number(Text(text)); },
        [](double number) { return number; }, -1, 0);
  }

  bool eval_bool(const Text& script) override {
    bool result = false;
    if (!evaluate(script)) return result;
    duk_context* ctx = heap_.get();
    if (duk_is_boolean(ctx, -1)) {
      result = duk_get_boolean(ctx, -1) != 0;
    } else if (duk_is_number(ctx, -1)) {
      const double number = duk_get_number(ctx, -1);
      result = number != 0 && !std::isnan(number);
    }
    duk_pop(ctx);
    return result;
  }

  void eval(const Text& script) override {
    if (evaluate(script)) duk_pop(heap_.get());
  }

  bool assign_json(const Text& name, const Text& json) override {
    if (!language_set_) return false;
    return decode_into(to_engine(name), to_engine(json));
  }

  bool assign_json_utf8(const Text& name, std::string_view utf8) override {
    if (!language_set_) return false;
    utf8 = utf8.substr(0, utf8.find('\0'));  // as the text conversion reads it
    if (first_invalid_utf8(utf8) != std::string_view::npos) return ScriptEngine::assign_json_utf8(name, utf8);
    return assign_well_formed_json_utf8(name, utf8);
  }

  bool assign_well_formed_json_utf8(const Text& name, std::string_view utf8) override {
    if (!language_set_) return false;
    utf8 = utf8.substr(0, utf8.find('\0'));  // as the text conversion reads it
    // Well-formed UTF-8 is the engine's own form already, but for characters beyond the BMP.
    if (has_four_byte_sequence(utf8)) {
      return decode_into(to_engine(name), recode_utf8(std::string(utf8), Utf8Mode::kStrict, Utf8Mode::kCesu8, "?"));
    }
    return decode_into(to_engine(name), utf8);
  }

  void mark_baseline() override {
    touched_ = false;
    written_.clear();
  }

  [[nodiscard]] bool recyclable(const Text& name) const override {
    if (touched_ || duktape::heap_pool_footprint(pool_.get()) > kRecyclableFootprint) return false;
    const std::string engine_name = to_engine(name);
    for (const std::string& written : written_) {
      if (written != engine_name) return false;
    }
    return true;
  }

 private:
  bool decode_into(const std::string& engine_name, std::string_view source) {
    note_written(engine_name);
    JsonArg arg{engine_name.data(), engine_name.size(), source.data(), source.size()};
    duk_context* ctx = heap_.get();
    const bool ok = duk_safe_call(ctx, decode_json_into_global, &arg, 0, 1) == DUK_EXEC_SUCCESS;
    duk_pop(ctx);
    return ok;
  }

  void note_written(std::string_view engine_name) {
    if (touched_) return;
    for (const std::string& written : written_) {
      if (written == engine_name) return;
    }
    written_.emplace_back(engine_name);
  }

  // Runs the script; on success its reduced value is on the stack (the caller pops it),
  // on failure the stack is as before.
  bool evaluate(const Text& script) {
    if (!language_set_) return false;
    const std::string source = to_engine(script);
    duk_context* ctx = heap_.get();
    ShapedScript shaped = recognise(source);
    shaped.builtins = &builtins_;
    duk_int_t status = DUK_EXEC_ERROR;
    if (shaped.shape != Shape::kNone) {
      if (shaped.shape == Shape::kDeclareObject || shaped.shape == Shape::kDeclareNull) note_written(shaped.path);
      status = duk_safe_call(ctx, eval_shaped_to_primitive, &shaped, 0, 1);
    } else {
      touched_ = true;  // compiled code may change anything
      SourceArg arg{source.data(), source.size()};
      status = duk_safe_call(ctx, eval_to_primitive, &arg, 0, 1);
    }
    if (status == DUK_EXEC_SUCCESS) return true;
    duk_pop(ctx);
    return false;
  }

  HeapPoolPtr pool_;  // outlives heap_, which allocates from it
  HeapPtr heap_;
  duktape::ZeroSearchBuiltins builtins_;
  bool language_set_ = false;
  // Since mark_baseline: whether anything ran that may have changed more than the globals
  // in written_.
  bool touched_ = true;
  std::vector<std::string> written_;
};

// ---------------------------------------------------------------------------------------
// Factory

struct FactoryHolder {
  std::mutex mutex;
  std::shared_ptr<const ScriptEngineFactory> current;
};

std::shared_ptr<const ScriptEngineFactory> duktape_factory() {
  static const auto factory =
      std::make_shared<const ScriptEngineFactory>([] { return create_duktape_engine(); });
  return factory;
}

FactoryHolder& factory_holder() {
  static FactoryHolder holder{{}, duktape_factory()};
  return holder;
}

}  // namespace

bool ScriptEngine::assign_json_utf8(const Text& name, std::string_view utf8) {
  return assign_json(name, utf8_to_gbk(Utf8Text(utf8)));
}

bool ScriptEngine::assign_well_formed_json_utf8(const Text& name, std::string_view utf8) {
  return assign_json_utf8(name, utf8);
}

bool ScriptEngine::recyclable(const Text& /*name*/) const { return false; }

std::unique_ptr<ScriptEngine> create_duktape_engine(std::size_t memory_limit) {
  auto engine = std::make_unique<DuktapeEngine>(memory_limit);
  if (!engine->valid()) return nullptr;
  return engine;
}

std::shared_ptr<const ScriptEngineFactory> current_script_engine_factory() {
  FactoryHolder& holder = factory_holder();
  std::lock_guard lock(holder.mutex);
  return holder.current;
}

std::unique_ptr<ScriptEngine> create_script_engine() {
  const std::shared_ptr<const ScriptEngineFactory> factory = current_script_engine_factory();
  return (*factory)();
}

ScriptEngineFactory set_script_engine_factory(ScriptEngineFactory factory) {
  auto replacement = factory ? std::make_shared<const ScriptEngineFactory>(std::move(factory)) : duktape_factory();
  FactoryHolder& holder = factory_holder();
  std::shared_ptr<const ScriptEngineFactory> previous;
  {
    std::lock_guard lock(holder.mutex);
    previous = std::exchange(holder.current, std::move(replacement));
  }
  return *previous;
}

}  // namespace kestrin
