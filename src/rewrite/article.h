// The single-article pipeline: an article sent to the primary service pass after pass.
#pragma once

#include <functional>
#include <stop_token>

#include "rewrite/config.h"
#include "rewrite/failure.h"
#include "text/types.h"

namespace kestrin {

struct RewriteResult {
  Text output;          // the last good pass's `str`, backslash-n unfolded into CR LF
  Text check_data;      // the last good pass's `ck`, as text
  int passes_done = 0;  // passes that gave a usable answer
  int failed_pass = 0;  // the 1-based pass that failed; 0 when none did
  Outcome outcome;      // why that pass failed; ok() when every pass was good
  [[nodiscard]] bool ok() const noexcept { return outcome.ok(); }
};

// Runs `passes` exchanges with the primary service of `config`, each sending the previous
// reply's `str` (the first sends the article, line breaks folded). A usable answer is a
// complete exchange whose reply is UTF-8 JSON with a non-empty `str` that holds no U+0000 and
// is not an object or an array. The run stops at the first pass without one, and the result
// keeps the last good pass's output and check data (empty when the first pass failed); when
// `stop` is requested the exchange in flight ends within a second with Failure::stopped.
// With config.keywords each pass sends its keywords as placeholders and puts them back in the
// reply (rewrite/keywords.h); a reply whose placeholders did not all come back exactly as
// sent fails the pass with Failure::keyword_lost, its detail the keyword (UTF-8).
// passes < 1 sends nothing and gives two empty texts. Blocks the caller; throws nothing.
// `on_pass` (may be empty) is called on the calling thread with the 1-based pass about to be
// sent, before each pass; it must not throw.
using PassStarting = std::function<void(int pass)>;
[[nodiscard]] RewriteResult rewrite_article(const Text& article, int passes, const Config& config,
                                            std::stop_token stop = {}, const PassStarting& on_pass = {});

}  // namespace kestrin
