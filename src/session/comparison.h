// What the comparison view shows of a rewrite: the input on the left, the output on the right
// with the runs that are new in it marked, and the local originality estimate. Made here, once,
// for both windows; a window only puts the texts into its two read-only boxes and colours the
// marks.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kestrin::session {

// A run of marked characters of the output, in UTF-16 code units (what both toolkits' text
// positions count), with every line break one unit.
struct ComparisonMark {
  std::size_t first = 0;
  std::size_t length = 0;
  friend bool operator==(const ComparisonMark&, const ComparisonMark&) = default;
};

struct Comparison {
  std::string input;   // UTF-8, LF between lines
  std::string output;  // UTF-8, LF between lines
  std::vector<ComparisonMark> marks;  // in order, neither empty nor overlapping
  std::string estimate;               // "本地估算原创度：NN%"
};

// The comparison of a rewrite's `input_utf8` and `output_utf8`. Line breaks (CR LF, CR or LF)
// become LF in both texts before they are compared, and an ill-formed UTF-8 sequence becomes
// one U+FFFD, so that the marks count exactly the characters a box shows. The marks are the
// output's changed runs (changed_runs); the estimate is novelty_percent of the two texts.
[[nodiscard]] Comparison make_comparison(std::string_view input_utf8, std::string_view output_utf8);

}  // namespace kestrin::session
