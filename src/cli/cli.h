// The commands of kestrinseo-cli: `rewrite` (one article through the primary service) and
// `batch` (files through the batch service into a folder).
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/arguments.h"
#include "rewrite/changes.h"
#include "rewrite/config.h"
#include "rewrite/failure.h"

namespace kestrin::cli {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;  // some work failed
inline constexpr int kExitUsage = 2;    // bad arguments or unreadable input

// The largest article `rewrite` reads.
inline constexpr std::size_t kMaxArticleBytes = 16u << 20;

// How a message (UTF-8: names, reasons, the progress line) reaches a stream. By default as
// its bytes; on Windows standard_streams() gives a writer that shows it on a console through
// the console's Unicode output and writes it to a pipe or a file in the console's code page.
// The article itself never goes through it.
using MessageWriter = void (*)(std::FILE* stream, std::string_view utf8);
// The default writer: the bytes as they are, then a flush.
void write_message_bytes(std::FILE* stream, std::string_view utf8);

struct CliStreams {
  std::FILE* in = stdin;
  std::FILE* out = stdout;
  std::FILE* err = stderr;
  bool in_is_terminal = false;   // then `rewrite` says that it reads stdin
  bool out_is_terminal = false;  // then `rewrite` shows the article with its controls escaped
  bool err_is_terminal = false;  // then `batch` redraws one progress line
  // Whether the terminal on err takes escape codes (the progress line clears itself with
  // ESC [ K); when not, the line is redrawn over itself with spaces.
  bool err_takes_escapes = true;
  MessageWriter write_message = write_message_bytes;
};

// Parses the arguments after the program name, builds the run's configuration from
// `environment` and the options (build_config) and runs the command. Returns the exit status;
// every failure has written one line to io.err. --help and --version read no environment.
[[nodiscard]] int run_cli(const std::vector<std::string>& args, const CliStreams& io,
                          const EnvironmentLookup& environment);

// The configuration of one run: KESTRIN_PRIMARY_HOST, KESTRIN_BATCH_HOST and KESTRIN_PROXY
// from `environment` (each only when its option does not replace it; the site host is never
// read) and the environment's proxy variables, then the options' hosts, --timeout (the
// deadline of each exchange), --proxy ("" for none) and --noproxy (which replaces no_proxy),
// and the protected keywords of --keep and of each --keep-file (keywords_from_file_text).
// error names the variable whose value is not a host or host:port, or not a proxy address,
// or the keyword file that cannot be read.
[[nodiscard]] ConfigResult build_config(const ConfigOverrides& overrides,
                                        const EnvironmentLookup& environment);

// An article ready for the pipeline, or the reason it is refused.
struct PreparedInput {
  std::string error;           // not empty: a usage error (the input cannot be used)
  Encoding encoding = Encoding::kUtf8;  // kGbk or kUtf8, never kAuto
  LineBreaks line_breaks = LineBreaks::kLf;
  bool bom = false;            // a UTF-8 byte-order mark was taken off
  std::string gbk;             // the article in GBK with CR LF line breaks
  std::string utf8;            // the article as read, in UTF-8, without the mark
  Losses losses;               // characters the conversion to GBK loses
};

// Decides the encoding and the line-break style of raw input and converts it for
// rewrite_article. A zero byte, or invalid UTF-8 under Encoding::kUtf8, is an error.
[[nodiscard]] PreparedInput prepare_input(std::string_view raw, Encoding requested);

// The pipeline's GBK CR LF result in the input's encoding and line-break style (and with the
// byte-order mark when the input had one and `with_bom`).
[[nodiscard]] std::string restore_output(std::string_view gbk_crlf, const PreparedInput& input,
                                         bool with_bom);

// The text `utf8` with each changed run (changed_runs, byte ranges of `utf8`) marked: in green
// between "\x1b[32m" and "\x1b[m" with `colour`, otherwise between "{+" and "+}". Each piece
// between marks goes through `piece` when it is given (to escape or re-encode it).
[[nodiscard]] std::string mark_changes(std::string_view utf8, const std::vector<ChangedRun>& runs, bool colour,
                                       const std::function<std::string(std::string_view)>& piece = {});

}  // namespace kestrin::cli
