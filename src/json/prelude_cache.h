// Compiled global code, kept per code text, so that a new engine instance loads the
// document's prelude as bytecode instead of compiling it again. Small and bounded; safe to
// use from any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace kestrin::duktape {

// The bytecode remembered for exactly this code text; null when there is none.
[[nodiscard]] std::shared_ptr<const std::string> cached_bytecode(std::string_view code);

// Remembers the bytecode of a code text. Texts longer than 64 KiB, and any text once eight
// are kept, are not remembered; a text already kept keeps its first bytecode.
void remember_bytecode(std::string_view code, std::string bytecode);

}  // namespace kestrin::duktape
