// The comparison view's texts and marks: the texts made uniform, then the changed runs moved
// from code points to UTF-16 units.
#include "session/comparison.h"

#include "rewrite/changes.h"
#include "rewrite/similarity.h"
#include "session/wording.h"
#include "text/utf8.h"

namespace kestrin::session {
namespace {

// `utf8` with each line break as LF and each ill-formed sequence as U+FFFD.
std::string uniform_text(std::string_view utf8) {
  std::string text;
  text.reserve(utf8.size());
  for (std::size_t at = 0; at < utf8.size();) {
    const char c = utf8[at];
    if (c == '\r') {
      text += '\n';
      at += (at + 1 < utf8.size() && utf8[at + 1] == '\n') ? 2 : 1;
      continue;
    }
    if (static_cast<unsigned char>(c) < 0x80) {
      text += c;
      ++at;
      continue;
    }
    const Utf8Sequence sequence = decode_utf8_sequence(utf8, at);
    if (sequence.well_formed) {
      text.append(utf8.substr(at, sequence.length));
    } else {
      append_utf8(text, kReplacementCharacter);
    }
    at += sequence.length;
  }
  return text;
}

}  // namespace

Comparison make_comparison(std::string_view input_utf8, std::string_view output_utf8) {
  Comparison comparison;
  comparison.input = uniform_text(input_utf8);
  comparison.output = uniform_text(output_utf8);
  comparison.estimate = local_estimate_line(novelty_percent(comparison.input, comparison.output));

  const std::vector<ChangedRun> runs = changed_runs(comparison.input, comparison.output);
  comparison.marks.reserve(runs.size());
  // One walk over the output: the UTF-16 position of each run's first and end byte.
  const std::string_view output = comparison.output;
  std::size_t byte = 0;
  std::size_t unit = 0;
  const auto advance_to = [&](std::size_t target) {
    while (byte < target) {
      const Utf8Sequence sequence = decode_utf8_sequence(output, byte);
      unit += sequence.code_point > 0xFFFF ? 2 : 1;
      byte += sequence.length;
    }
  };
  for (const ChangedRun& run : runs) {
    advance_to(run.first_byte);
    const std::size_t first = unit;
    advance_to(run.end_byte);
    comparison.marks.push_back({first, unit - first});
  }
  return comparison;
}

}  // namespace kestrin::session
