// The command line of kestrinseo-cli: its subcommands, their options, and their help texts.
//
//   kestrinseo-cli [--primary-host H] [--batch-host H] [--timeout S] [--proxy URL] [--noproxy HOSTS]
//                  [--history] COMMAND [OPTIONS] [ARGS]
//
// Every option is defined once, in option_table(): its names, its value, its help line and its
// default (taken from the constant that holds it). The parser reads the options from that
// table and the help texts list them from it.
// Options may stand before, between or after the arguments; "--" ends them; "-" is an
// argument (stdin). A value follows its option as the next argument, after "=" (--passes=2),
// or, for a one-letter option, directly (-n2).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/encoding.h"
#include "rewrite/batch.h"
#include "text/shown_text.h"

namespace kestrin::cli {

inline constexpr const char* kProgramName = "kestrinseo-cli";
inline constexpr int kDefaultPasses = 1;
inline constexpr Encoding kDefaultEncoding = Encoding::kAuto;
inline constexpr int kMaxRetries = 100;
// The longest --timeout, in seconds (one day).
inline constexpr double kMaxTimeoutSeconds = 86'400;

enum class Command { kNone, kRewrite, kBatch, kHistory };

// What the options change in the run's configuration; each is checked when it is read.
struct ConfigOverrides {
  std::optional<std::string> primary = std::nullopt;  // host or host:port of the primary service
  std::optional<std::string> batch = std::nullopt;    // host or host:port of the batch service
  std::optional<std::chrono::milliseconds> timeout = std::nullopt;  // each exchange's deadline
  std::optional<std::string> proxy = std::nullopt;    // a proxy address, or "" for none
  std::optional<std::string> noproxy = std::nullopt;  // the hosts reached directly
  std::vector<std::string> keep = {};        // protected keywords (--keep), UTF-8
  std::vector<std::string> keep_files = {};  // files of protected keywords (--keep-file), one a line
};

struct RewriteOptions {
  int passes = kDefaultPasses;
  bool json = false;
  bool similarity = false;
  bool diff = false;  // mark the output's changed runs
  Encoding encoding = kDefaultEncoding;
  std::string file;  // empty or "-": stdin
};

struct BatchOptions {
  std::string output_dir;
  int jobs = 0;  // 0: the batch cap
  int retries = kDefaultRetries;
  int retry_pause_ms = kDefaultRetryPauseMs;  // the pause before the first retry; it doubles
  bool skip_existing = false;
  std::vector<std::string> files;
};

enum class HistoryAction { kList, kShow, kSearch, kClear };

struct HistoryOptions {
  HistoryAction action = HistoryAction::kList;
  std::int64_t id = 0;  // show
  std::string text;     // search
};

struct Invocation {
  Command command = Command::kNone;
  bool help = false;  // show the help of `command` (the top-level help for kNone)
  bool version = false;
  ConfigOverrides overrides;
  RewriteOptions rewrite;
  BatchOptions batch;
  HistoryOptions history;
  bool record_history = false;  // --history: the run is recorded in the history
};

// Where an option is taken, and listed in the help: bits of OptionDefinition::places.
enum OptionPlace : unsigned {
  kBeforeCommand = 1u,  // before the command (the top-level help)
  kInRewrite = 2u,      // after `rewrite`
  kInBatch = 4u,        // after `batch`
  kInHistory = 8u,      // after `history`
};

// One option of the command line. The help lists it as "-n, --passes PASSES", then `help` and
// "(default X)" when `default_value` is not empty.
struct OptionDefinition {
  std::string_view long_name;   // without "--"
  char short_name = 0;          // 0: none
  std::string_view value_name = {};  // empty: a flag, which takes no value
  std::string help = {};        // one paragraph; the help texts wrap it
  std::string default_value = {};  // empty: none shown
  unsigned places = 0;          // OptionPlace bits
  bool in_usage = true;         // listed on the usage line: "[-n PASSES]"
  bool required = false;        // on the usage line without brackets: "-o DIR"
  // Takes the value (empty for a flag) into `inv`. Returns what is wrong with it, to follow
  // "option -n/--passes " ("needs a whole number from 1 to ..."), empty when it is taken.
  std::function<std::string(Invocation& inv, std::string_view value)> apply = {};
};

// Every option, in the order the help texts list them. max_jobs is the highest -j, and its
// default.
[[nodiscard]] std::vector<OptionDefinition> option_table(int max_jobs);

// How the help shows an option's names and value: "-n, --passes PASSES", "--json".
[[nodiscard]] std::string option_label(const OptionDefinition& option);

struct ParsedArguments {
  Invocation invocation;
  std::string error;  // not empty: a usage error, as one line without the program name
};

// Reads the arguments after the program name. max_jobs is the highest value -j accepts.
// Every fault (unknown command or option, a missing or malformed value, a host that is not
// host or host:port, a missing or extra argument) gives an error naming the option; --help
// anywhere gives help = true and no error.
[[nodiscard]] ParsedArguments parse_arguments(const std::vector<std::string>& args, int max_jobs);

// The deadline that a --timeout value in seconds gives: a positive plain decimal number
// (fractions allowed, rounded to whole milliseconds) up to kMaxTimeoutSeconds; nullopt for
// anything else (zero, under a millisecond, a sign, an exponent, inf, nan, other characters).
[[nodiscard]] std::optional<std::chrono::milliseconds> timeout_from_seconds(std::string_view value);

// The help texts, ending in a line break, with the options of option_table() that each place
// takes; -j's limit and default is kMaxBatchJobs, or max_jobs.
[[nodiscard]] std::string top_level_help();
[[nodiscard]] std::string rewrite_help();
[[nodiscard]] std::string batch_help(int max_jobs);
[[nodiscard]] std::string history_help();

}  // namespace kestrin::cli
