// What a rewrite changed: the runs of the output that are new compared with its input, for
// the comparison view to colour and for the CLI's --diff.
//
// Both texts are compared as Unicode code points (UTF-8 decoded; an ill-formed sequence is one
// U+FFFD). A character of the output is unchanged when some 4-character sequence of the
// output that covers it also occurs somewhere in the input, so a phrase moved elsewhere counts
// as unchanged; every other character is changed. Nothing is left out: white space and
// punctuation count as characters.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace kestrin {

// The length of the sequences that the marks compare.
inline constexpr std::size_t kChangeGram = 4;

// One run of changed characters of the output, as a half-open range both in characters (code
// points, 0-based) and in the output's UTF-8 bytes.
struct ChangedRun {
  std::size_t first_char = 0;
  std::size_t end_char = 0;
  std::size_t first_byte = 0;
  std::size_t end_byte = 0;
  friend bool operator==(const ChangedRun&, const ChangedRun&) = default;
};

// The changed runs of `output_utf8`, in order, neither empty nor adjacent. An output of fewer
// than 4 characters has no 4-character sequence: it is unchanged as a whole when it occurs
// in the input, else changed as a whole. An empty output gives none; an empty input (or one
// under 4 characters) leaves an output of 4 or more characters changed as a whole.
// Time linear in both lengths. Memory: the input decoded (4 bytes a character) and a hash
// table of its sequences (4 bytes a slot, at most 4 slots a character), one bit per output
// character, and the runs; the output is read in place.
[[nodiscard]] std::vector<ChangedRun> changed_runs(std::string_view input_utf8, std::string_view output_utf8);

}  // namespace kestrin
