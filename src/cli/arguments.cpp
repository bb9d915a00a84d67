/*
 * Turns the command-line words of kestrinseo-cli into an Invocation and builds its help texts,
 * with errors returned as text that is empty on success. parse_arguments first walks the options
 * allowed before the command, then hands the rest to parse_rewrite, parse_batch or parse_history.
 * Each of these walks its own options and collects the positional arguments for checking. The
 * parser and the help writers (usage, option_list) both read option_table and filter it by a place
 * bit, so an entry there is parsed and documented in the same way. max_jobs is passed down because
 * the range, help and default of --jobs depend on it.
 */
#include "cli/arguments.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <functional>
#include <string_view>

#include "cli/cli.h"
#include "rewrite/batch.h"
#include "history/history_store.h"
#include "http/proxy.h"
#include "rewrite/config.h"

namespace kestrin::cli {
namespace {

// A value as messages show it: in single quotes, control characters escaped.
std::string in_quotes(std::string_view s) { return "'" + escape_controls(s) + "'"; }

// A decimal integer in [low, high], the whole value and nothing else.
std::string read_int(std::string_view value, int low, int high, int& out) {
  // Writes `out` only on success, so a rejected value leaves the field's previous value in place.
  int parsed = 0;
  const char* begin = value.data();
  const char* end = value.data() + value.size();
  // std::from_chars does not accept a leading '+', so one is skipped here; "+5" reads as 5, while
  // "+" alone leaves nothing to parse and fails.
  if (!value.empty() && value.front() == '+') ++begin;
  const auto [ptr, ec] = std::from_chars(begin, end, parsed);
  // One message covers empty input, no digits, trailing text ("3x" stops at 'x', so ptr is not
  // end), overflow (from_chars reports result_out_of_range) and values outside [low, high].
  if (value.empty() || ec != std::errc() || ptr != end || parsed < low || parsed > high) {
    return "needs a whole number from " + std::to_string(low) + " to " + std::to_string(high) +
           ", not " + in_quotes(value);
  }
  out = parsed;
  return {};
}

// host_problem's reason goes in parentheses after the value; the accepted text is stored exactly
// as written.
std::string read_host(std::string_view value, std::optional<std::string>& out) {
  if (const std::string problem = host_problem(value); !problem.empty()) {
    return "needs a host or host:port, not " + in_quotes(value) + " (" + problem + ")";
  }
  out = std::string(value);
  return {};
}

// `out` is assigned before the check, so on failure it holds nullopt; the returned text ends the
// whole parse anyway.
std::string read_timeout(std::string_view value, std::optional<std::chrono::milliseconds>& out) {
  out = timeout_from_seconds(value);
  if (!out) {
    return "needs a number of seconds above 0, at most " +
           std::to_string(static_cast<long>(kMaxTimeoutSeconds)) + ", not " + in_quotes(value);
  }
  return {};
}

// A proxy address; empty or "none" for no proxy.
std::string read_proxy(std::string_view value, std::optional<std::string>& out) {
  // An explicit "no proxy" is stored as an empty string, not nullopt, so it stays distinct from
  // the option never being given.
  if (value.empty() || value == "none") {
    out = std::string();
    return {};
  }
  // The parser's English reason follows the value after a colon.
  const ProxyAddressCheck check = parse_proxy_address(value);
  if (!check.ok()) return "needs a proxy address such as http://host:port, not " + in_quotes(value) + ": " + check.problem.english;
  out = std::string(value);
  return {};
}

// A non-empty ProxyProblem means the list was refused; its English text is appended.
std::string read_noproxy(std::string_view value, std::optional<std::string>& out) {
  if (const ProxyProblem problem = no_proxy_problem(value); !problem.empty()) {
    return "needs hosts separated by commas, not " + in_quotes(value) + ": " + problem.english;
  }
  out = std::string(value);
  return {};
}

// Matching ignores case; each byte is lowered through unsigned char so bytes above 127 do not
// reach std::tolower as negative values. "UTF8" gives kUtf8 and "CP936" gives kGbk.
std::string read_encoding(std::string_view value, Encoding& out) {
  std::string lower(value);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "auto") {
    out = Encoding::kAuto;
  } else if (lower == "gbk" || lower == "cp936") {
    out = Encoding::kGbk;
  } else if (lower == "utf-8" || lower == "utf8") {
    out = Encoding::kUtf8;
  } else {
    return "needs auto, gbk or utf-8, not " + in_quotes(value);
  }
  return {};
}

// The name --encoding takes for `encoding`.
std::string encoding_name(Encoding encoding) {
  // This text is only the default shown in help; kAuto, and any value outside the listed cases,
  // becomes "auto".
  switch (encoding) {
    case Encoding::kGbk: return "gbk";
    case Encoding::kUtf8: return "utf-8";
    case Encoding::kAuto: break;
  }
  return "auto";
}

// A flag's `apply`: sets `field` of the invocation.
template <typename Field>
std::function<std::string(Invocation&, std::string_view)> set_flag(Field field) {
  // `field` is a callable returning a bool& into the invocation. The value is ignored, because
  // walk already refuses a value for an option without value_name.
  return [field](Invocation& inv, std::string_view) {
    field(inv) = true;
    return std::string();
  };
}

// The shift truncates to whole MiB: 1572864 bytes (1.5 MiB) prints "1 MiB".
std::string mib(std::size_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

// duration_cast truncates toward zero: 1500 ms gives 1.
template <typename Duration>
long long whole_seconds(Duration d) {
  return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

// ----- the parser -----

// The options taken at `place`.
std::vector<OptionDefinition> options_at(unsigned place, int max_jobs) {
  // An option is kept when its places mask shares any bit with `place`, so an entry listing
  // several places shows up at each of them.
  std::vector<OptionDefinition> options = option_table(max_jobs);
  std::erase_if(options, [place](const OptionDefinition& o) { return (o.places & place) == 0; });
  return options;
}

// How messages name an option: "-n/--passes", "--json".
std::string message_name(const OptionDefinition& o) {
  // With short name 'n' and long name "passes" this gives "-n/--passes"; without a short name it
  // gives "--json".
  std::string name;
  if (o.short_name != 0) name = std::string("-") + o.short_name + "/";
  return name + "--" + std::string(o.long_name);
}

// Walks the arguments from `i` with the options `rules`, applying each to `inv`; the other
// arguments go to `positional`. Without `positional` (before the command) the walk stops at
// the first argument that is not an option, after "--", and once help or the version is asked
// for; `i` is then where it stopped. Returns an error text, empty on success.
std::string walk(const std::vector<std::string>& args, std::size_t& i,
                 const std::vector<OptionDefinition>& rules, Invocation& inv,
                 std::vector<std::string>* positional) {
  // After "--", every later argument is positional, even one starting with '-'.
  bool options_ended = false;
  for (; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // A lone "-" or any word not starting with '-' is an operand. This lets "-" reach rewrite as
    // stdin and lets parse_batch refuse it.
    if (options_ended || arg.size() < 2 || arg[0] != '-') {
      // Before the command, the first operand is the command itself; `i` is left on it for
      // parse_arguments.
      if (positional == nullptr) return {};
      positional->emplace_back(arg);
      continue;
    }
    // Before the command, "--" ends the walk, and `i` moves past it so the next word is taken as
    // the command.
    if (arg == "--") {
      options_ended = true;
      if (positional == nullptr) {
        ++i;
        return {};
      }
      continue;
    }
    const OptionDefinition* rule = nullptr;
    std::optional<std::string_view> inline_value;
    std::string shown;  // the option as the user wrote it, for messages
    // "--name=value" splits at the first '=', so "--keep=a=b" gives the value "a=b". Names must
    // match exactly; no prefix is accepted.
    if (arg.starts_with("--")) {
      const std::string_view body = arg.substr(2);
      const std::size_t eq = body.find('=');
      const std::string_view name = body.substr(0, eq);
      if (eq != std::string_view::npos) inline_value = body.substr(eq + 1);
      shown = "--" + std::string(name);
      for (const auto& r : rules) {
        if (r.long_name == name) rule = &r;
      }
    } else {
      // Only arg[1] names a short option; anything after it is its attached value, so "-n3" sets
      // passes to 3 and "-o/tmp" sets the folder.
      shown = std::string(arg.substr(0, 2));
      for (const auto& r : rules) {
        if (r.short_name != 0 && r.short_name == arg[1]) rule = &r;
      }
      // Flags cannot be grouped: "-hx" is refused because -h takes no value.
      if (rule != nullptr && arg.size() > 2) {
        if (rule->value_name.empty()) {
          return "option " + shown + " takes no value, in " + in_quotes(arg);
        }
        inline_value = arg.substr(2);
      }
    }
    // The message shows the name without its value: "--foo=1" reports '--foo'.
    if (rule == nullptr) return "unknown option " + in_quotes(shown);
    std::string_view value;
    // With no attached value, the next argument is taken even if it starts with '-', so in "-o -x"
    // the folder is "-x".
    if (!rule->value_name.empty()) {
      if (inline_value) {
        value = *inline_value;
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        return "option " + shown + " needs a value";
      }
    } else if (inline_value) {
      return "option " + shown + " takes no value";
    }
    // The apply error is prefixed with both spellings, for example "option -n/--passes needs a
    // whole number from 1 to 2147483647, not 'x'".
    if (std::string problem = rule->apply(inv, value); !problem.empty()) {
      return "option " + message_name(*rule) + " " + problem;
    }
    // Before the command, help or version stops the walk so later words are not checked. After the
    // command the walk goes on, and errors in later options are still reported.
    if (positional == nullptr && (inv.help || inv.version)) {
      ++i;
      return {};
    }
  }
  return {};
}

// `from` is a copy, so walk advances only this local index.
std::string parse_rewrite(const std::vector<std::string>& args, std::size_t from,
                          Invocation& inv, int max_jobs) {
  std::vector<std::string> positional;
  if (std::string error = walk(args, from, options_at(kInRewrite, max_jobs), inv, &positional);
      !error.empty()) {
    return error;
  }
  // A request for help skips the operand checks, so "rewrite --help a b" is not an error.
  if (inv.help) return {};
  if (positional.size() > 1) {
    return "rewrite takes at most one FILE, got " + std::to_string(positional.size());
  }
  if (!positional.empty()) inv.rewrite.file = positional.front();
  // The check runs after every option has been read, so the order of --diff and --json makes no
  // difference.
  if (inv.rewrite.diff && inv.rewrite.json) return "--diff and --json cannot be combined";
  return {};
}

// The first operand is the action and a second one is its argument; extra words are refused at the
// end.
std::string parse_history(const std::vector<std::string>& args, std::size_t from, Invocation& inv, int max_jobs) {
  std::vector<std::string> positional;
  if (std::string error = walk(args, from, options_at(kInHistory, max_jobs), inv, &positional); !error.empty()) {
    return error;
  }
  if (inv.help) return {};
  if (positional.empty()) return "history needs an action: list, show ID, search TEXT or clear";
  const std::string& action = positional.front();
  HistoryOptions& o = inv.history;
  // `wanted` is the number of operands the action allows: 2 for show and search (action plus
  // argument), 1 for list and clear.
  const std::size_t wanted = action == "show" || action == "search" ? 2 : 1;
  if (action == "list") {
    o.action = HistoryAction::kList;
  } else if (action == "clear") {
    o.action = HistoryAction::kClear;
  } else if (action == "search") {
    o.action = HistoryAction::kSearch;
    // An empty TEXT, such as from "history search ''", is refused like a missing one.
    if (positional.size() < 2 || positional[1].empty()) return "history search needs a TEXT";
    o.text = positional[1];
  } else if (action == "show") {
    o.action = HistoryAction::kShow;
    if (positional.size() < 2) return "history show needs an ID";
    int id = 0;
    // IDs run from 1 to INT_MAX; "0" gives "history show needs a whole number from 1 to ..., not
    // '0'".
    if (std::string problem = read_int(positional[1], 1, INT_MAX, id); !problem.empty()) {
      return "history show " + problem;
    }
    o.id = id;
  } else {
    return "unknown history action " + in_quotes(action) + ": use list, show ID, search TEXT or clear";
  }
  // This is reached only for a known action. "history list x" gives "history list takes no
  // argument, got 'x'".
  if (positional.size() > wanted) return "history " + action + " takes " + (wanted == 1 ? "no argument" : "one argument") +
                                         ", got " + in_quotes(positional[wanted]);
  return {};
}

// Every FILE is a positional operand after the options. The output folder comes from -o, and both
// are checked once the walk ends.
std::string parse_batch(const std::vector<std::string>& args, std::size_t from, Invocation& inv,
                        int max_jobs) {
  std::vector<std::string> positional;
  if (std::string error = walk(args, from, options_at(kInBatch, max_jobs), inv, &positional);
      !error.empty()) {
    return error;
  }
  if (inv.help) return {};
  BatchOptions& o = inv.batch;
  // The table's required flag only drops the brackets in the usage line; the folder's presence is
  // enforced here, since -o with an empty value is already refused by its apply.
  if (o.output_dir.empty()) return "batch needs an output folder: -o DIR";
  if (positional.empty()) return "batch needs at least one FILE";
  for (const auto& file : positional) {
    // walk treats a lone "-" as an operand, so it is caught here rather than as an option.
    if (file == "-") return "batch reads files only, not stdin ('-')";
  }
  o.files = std::move(positional);
  return {};
}

// ----- the help texts -----

constexpr std::size_t kHelpWidth = 79;   // the longest line
// An option label takes up to 23 columns on the same line as its help, which keeps at least two
// spaces before the help.
constexpr std::size_t kHelpColumn = 25;  // where an option's help line starts

// Columns a UTF-8 text takes: one per character.
std::size_t columns(std::string_view text) {
  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so "。" (three bytes) counts
  // as one column.
  return static_cast<std::size_t>(std::count_if(
      text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Splits on single spaces and drops empty pieces, so "a  b" gives {"a", "b"}. Other white space,
// newlines included, stays inside words.
std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start < text.size()) {
    // find returns npos after the last space, and min caps it at the end; start then passes the
    // size and the loop stops.
    const std::size_t end = std::min(text.find(' ', start), text.size());
    if (end > start) words.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

// `words` filled into lines of at most kHelpWidth columns (a longer word stands alone), each
// line after the first indented by `indent`; the first goes on after `used` columns.
std::string fill(const std::vector<std::string>& words, std::size_t used, std::size_t indent) {
  // The first word is placed without a leading space even when `used` is above 0; callers supply
  // their own separator.
  std::string out;
  std::size_t column = used;
  bool line_empty = true;
  for (const std::string& word : words) {
    const std::size_t width = columns(word);
    // A line wraps only if it already holds a word. At column 75, a 5-column word needs 75+1+5 =
    // 81 > 79 and moves to a new line, while an over-long word on an empty line stays there.
    if (!line_empty && column + 1 + width > kHelpWidth) {
      out += "\n" + std::string(indent, ' ');
      column = indent;
      line_empty = true;
    }
    if (!line_empty) {
      out += ' ';
      ++column;
    }
    out += word;
    column += width;
    line_empty = false;
  }
  return out;
}

// "Usage: kestrinseo-cli[ COMMAND]" and the options taken at `place`, then `tail`.
std::string usage(std::string_view command, unsigned place, std::string_view tail,
                  int max_jobs) {
  // Continuation lines are indented to head.size()+1, so wrapped option forms line up after
  // "Usage: kestrinseo-cli rewrite ".
  std::string head = std::string("Usage: ") + kProgramName;
  if (!command.empty()) head += " " + std::string(command);
  std::vector<std::string> words;
  for (const OptionDefinition& o : options_at(place, max_jobs)) {
    // Entries marked out of usage, such as --help and --version, appear in the option list but not
    // in the usage line.
    if (!o.in_usage) continue;
    // The short form is preferred ("-n PASSES" rather than "--passes PASSES"); optional entries
    // get brackets, so required -o shows as "-o DIR".
    std::string form = o.short_name != 0 ? std::string("-") + o.short_name
                                         : "--" + std::string(o.long_name);
    if (!o.value_name.empty()) form += " " + std::string(o.value_name);
    words.push_back(o.required ? form : "[" + form + "]");
  }
  // The tail's words ("[FILE]", "FILE...") are filled together with the option forms, so they wrap
  // the same way.
  for (std::string& word : words_of(tail)) words.push_back(std::move(word));
  return head + " " + fill(words, head.size() + 1, head.size() + 1) + "\n";
}

// The list of the options taken at `place`, one entry each.
std::string option_list(unsigned place, int max_jobs) {
  std::string out;
  for (const OptionDefinition& o : options_at(place, max_jobs)) {
    std::string line = "  " + option_label(o);
    // A line of 24 or more characters puts the help on the next line at column 25. "
    // --primary-host HOST[:PORT]" (28) wraps, while "  --retry-pause MS" (18) is padded to 25.
    if (line.size() + 2 > kHelpColumn) {
      line += "\n" + std::string(kHelpColumn, ' ');
    } else {
      line += std::string(kHelpColumn - line.size(), ' ');
    }
    std::vector<std::string> words = words_of(o.help);
    // "(default N)" is pushed as a single word containing a space, so fill never splits it across
    // lines.
    if (!o.default_value.empty()) words.push_back("(default " + o.default_value + ")");
    out += line + fill(words, kHelpColumn, kHelpColumn) + "\n";
  }
  return out;
}

}  // namespace

// Returns nullopt for anything outside (0, kMaxTimeoutSeconds] or below one millisecond once
// rounded.
std::optional<std::chrono::milliseconds> timeout_from_seconds(std::string_view value) {
  // Plain decimal notation only: digits with at most one point, no sign, no exponent.
  const bool plain = !value.empty() && std::count(value.begin(), value.end(), '.') <= 1 &&
                     std::all_of(value.begin(), value.end(), [](char c) {
                       // The character check comes first because from_chars would also take forms
                       // such as "-1", "1e3", "inf" and "nan"; ".5" passes and gives 500 ms.
                       return (c >= '0' && c <= '9') || c == '.';
                     }) &&
                     value != ".";
  if (!plain) return std::nullopt;
  double seconds = 0;
  const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  // ptr must reach the end so that no trailing text is accepted; the finiteness and range checks
  // bound the later multiplication.
  if (ec != std::errc() || ptr != value.data() + value.size() || !std::isfinite(seconds) ||
      seconds <= 0 || seconds > kMaxTimeoutSeconds) {
    return std::nullopt;
  }
  // llround rounds to the nearest millisecond: "2.5" gives 2500. "0.0001" gives 0.1 ms, which
  // rounds to 0 and is refused just below.
  const auto ms = static_cast<long long>(std::llround(seconds * 1000));
  if (ms < 1) return std::nullopt;
  return std::chrono::milliseconds(ms);
}

// The order of entries is the order of the usage line and the option lists. `places` decides where
// each option is accepted and shown.
std::vector<OptionDefinition> option_table(int max_jobs) {
  constexpr unsigned kCommands = kInRewrite | kInBatch;
  constexpr unsigned kEverywhere = kBeforeCommand | kCommands;
  // A default-constructed Endpoints supplies the host texts printed as the defaults of
  // --primary-host and --batch-host.
  const Endpoints hosts{};
  return {
      // rewrite
      {.long_name = "passes", .short_name = 'n', .value_name = "PASSES",
       .help = "number of passes, 1 or more",
       .default_value = std::to_string(kDefaultPasses), .places = kInRewrite,
       .apply = [](Invocation& inv, std::string_view v) {
         // Any pass count from 1 to INT_MAX is accepted.
         return read_int(v, 1, INT_MAX, inv.rewrite.passes);
       }},
      {.long_name = "encoding", .value_name = "auto|gbk|utf-8",
       .help = "how the input is read: auto takes valid UTF-8 input as UTF-8 and any other "
               "input as GBK; gbk or utf-8 force one (utf-8 input that is not valid UTF-8 "
               "is then a usage error). A UTF-8 byte-order mark is kept.",
       .default_value = encoding_name(kDefaultEncoding), .places = kInRewrite,
       .apply = [](Invocation& inv, std::string_view v) {
         // The chosen encoding replaces the kDefaultEncoding shown as the default.
         return read_encoding(v, inv.rewrite.encoding);
       }},
      {.long_name = "json",
       .help = "write one UTF-8 JSON object to stdout instead: {\"output\", \"check_data\", "
               "\"passes\"[, \"similarity\"]}; when a pass fails: {\"output\", \"check_data\" "
               "(both of the last good pass, empty when there was none), \"passes\", "
               "\"passes_done\", \"failed_pass\", \"failure\", \"detail\"}",
       .places = kInRewrite,
       .apply = set_flag([](Invocation& inv) -> bool& { return inv.rewrite.json; })},
      {.long_name = "similarity",
       .help = "also give a local originality estimate (stderr, or the \"similarity\" member "
               "with --json)",
       .places = kInRewrite,
       .apply = set_flag([](Invocation& inv) -> bool& { return inv.rewrite.similarity; })},
      {.long_name = "diff",
       .help = "mark what the service changed in the output: each run of characters not "
               "covered by a 4-character sequence of the input, in green on a terminal, "
               "otherwise between {+ and +} (as git diff --word-diff marks added words); "
               "not with --json",
       .places = kInRewrite,
       .apply = set_flag([](Invocation& inv) -> bool& { return inv.rewrite.diff; })},
      // rewrite and batch
      {.long_name = "keep", .value_name = "WORD",
       .help = "a keyword the output must keep as it is (may be given more than once): "
               "rewrite sends it to the service as a placeholder and puts it back after each "
               "pass; batch checks that each output holds it as often as its file. A pass or "
               "file that loses it fails (keyword lost).",
       .places = kInRewrite | kInBatch,
       .apply = [](Invocation& inv, std::string_view v) {
         // Values accumulate, so --keep may repeat; "--keep=" gives an empty word, which is
         // refused.
         if (v.empty()) return std::string("needs a word");
         inv.overrides.keep.emplace_back(v);
         return std::string();
       }},
      {.long_name = "keep-file", .value_name = "FILE",
       .help = "keywords to keep as --keep does, one a line, in UTF-8 or GBK",
       .places = kInRewrite | kInBatch,
       .apply = [](Invocation& inv, std::string_view v) {
         // Keyword files accumulate in order like --keep; only an empty name is refused here.
         if (v.empty()) return std::string("needs a file");
         inv.overrides.keep_files.emplace_back(v);
         return std::string();
       }},
      // batch
      {.long_name = "output", .short_name = 'o', .value_name = "DIR",
       .help = "the output folder (created when missing)", .places = kInBatch,
       .required = true,
       .apply = [](Invocation& inv, std::string_view v) {
         // An explicit empty folder is refused here, so parse_batch's empty check only catches -o
         // never being given.
         if (v.empty()) return std::string("needs a folder");
         inv.batch.output_dir = std::string(v);
         return std::string();
       }},
      {.long_name = "jobs", .short_name = 'j', .value_name = "JOBS",
       .help = "at most JOBS uploads at once, 1 to " + std::to_string(max_jobs),
       .default_value = std::to_string(max_jobs), .places = kInBatch,
       .apply = [max_jobs](Invocation& inv, std::string_view v) {
         // max_jobs is captured, so both the upper bound and the shown default follow the caller's
         // value.
         return read_int(v, 1, max_jobs, inv.batch.jobs);
       }},
      {.long_name = "retries", .value_name = "N",
       .help = "retry a failed upload up to N times, 0 to " + std::to_string(kMaxRetries),
       .default_value = std::to_string(kDefaultRetries), .places = kInBatch,
       .apply = [](Invocation& inv, std::string_view v) {
         // Retries from 0 (no retry) to kMaxRetries.
         return read_int(v, 0, kMaxRetries, inv.batch.retries);
       }},
      {.long_name = "retry-pause", .value_name = "MS",
       .help = "pause before the first retry, in milliseconds, 0 to " +
               std::to_string(kMaxRetryPauseMs) + "; it doubles with every further retry",
       .default_value = std::to_string(kDefaultRetryPauseMs), .places = kInBatch,
       .apply = [](Invocation& inv, std::string_view v) {
         // 0 means no pause before retrying.
         return read_int(v, 0, kMaxRetryPauseMs, inv.batch.retry_pause_ms);
       }},
      {.long_name = "skip-existing",
       .help = "leave alone each FILE whose output already exists, to resume an interrupted "
               "batch",
       .places = kInBatch,
       .apply = set_flag([](Invocation& inv) -> bool& { return inv.batch.skip_existing; })},
      // the run's configuration, before or after the command
      {.long_name = "primary-host", .value_name = "HOST[:PORT]",
       .help = "the primary service for this run, instead of KESTRIN_PRIMARY_HOST",
       .default_value = hosts.primary_host.str(), .places = kEverywhere,
       .apply = [](Invocation& inv, std::string_view v) {
         // A valid host is stored in the overrides; help says it takes the place of
         // KESTRIN_PRIMARY_HOST for the run.
         return read_host(v, inv.overrides.primary);
       }},
      {.long_name = "batch-host", .value_name = "HOST[:PORT]",
       .help = "the batch service for this run, instead of KESTRIN_BATCH_HOST",
       .default_value = hosts.batch_host.str(), .places = kEverywhere,
       .apply = [](Invocation& inv, std::string_view v) {
         // Same as --primary-host, for the batch service and KESTRIN_BATCH_HOST.
         return read_host(v, inv.overrides.batch);
       }},
      {.long_name = "timeout", .value_name = "SECONDS",
       .help = "the longest one exchange with a service may take (each pass of rewrite, each "
               "upload attempt of batch), at most " +
               std::to_string(static_cast<long>(kMaxTimeoutSeconds)) +
               "; fractions allowed, as in 0.5",
       .default_value = std::to_string(whole_seconds(kDefaultHttpLimits.deadline)),
       .places = kEverywhere,
       .apply = [](Invocation& inv, std::string_view v) {
         // The value is checked by timeout_from_seconds, so "0", "-1" and "1e3" are refused.
         return read_timeout(v, inv.overrides.timeout);
       }},
      {.long_name = "proxy", .value_name = "URL",
       .help = "the proxy for this run, instead of KESTRIN_PROXY and the environment's proxy: "
               "http://, https://, socks5:// or socks5h:// with HOST:PORT and an optional "
               "USER:PASSWORD@; \"\" or none for no proxy",
       .default_value = "http_proxy, https_proxy, all_proxy", .places = kEverywhere,
       .apply = [](Invocation& inv, std::string_view v) {
         // The checked address, or an empty string for none, goes to the overrides.
         return read_proxy(v, inv.overrides.proxy);
       }},
      {.long_name = "noproxy", .value_name = "HOSTS",
       .help = "hosts reached without the proxy, separated by commas (a name also covers its "
               "subdomains; * for all), instead of no_proxy",
       .places = kEverywhere,
       .apply = [](Invocation& inv, std::string_view v) {
         // The list is kept as written once no_proxy_problem accepts it.
         return read_noproxy(v, inv.overrides.noproxy);
       }},
      {.long_name = "history",
       .help = "record this run in the history (kestrinseo-cli history); runs are not recorded "
               "otherwise",
       .places = kEverywhere,
       .apply = set_flag([](Invocation& inv) -> bool& { return inv.record_history; })},
      // about the program
      {.long_name = "help", .short_name = 'h', .help = "show this help",
       .places = kEverywhere | kInHistory, .in_usage = false,
       .apply = set_flag([](Invocation& inv) -> bool& { return inv.help; })},
      {.long_name = "version", .help = "show the version", .places = kBeforeCommand,
       .in_usage = false,
       .apply = set_flag([](Invocation& inv) -> bool& { return inv.version; })},
  };
}

// The list form "-j, --jobs JOBS", used by option_list; messages use message_name's "-j/--jobs"
// instead.
std::string option_label(const OptionDefinition& option) {
  std::string label;
  if (option.short_name != 0) label = std::string("-") + option.short_name + ", ";
  label += "--" + std::string(option.long_name);
  if (!option.value_name.empty()) label += " " + std::string(option.value_name);
  return label;
}

// A non-empty result.error means the invocation is not to be acted on.
ParsedArguments parse_arguments(const std::vector<std::string>& args, int max_jobs) {
  ParsedArguments result;
  Invocation& inv = result.invocation;
  // Options before the command: the configuration overrides, --help and --version.
  std::size_t i = 0;
  // The walk stops on the command, leaving `i` at it.
  result.error = walk(args, i, options_at(kBeforeCommand, max_jobs), inv, nullptr);
  // Help or version before any command returns with the command unset.
  if (!result.error.empty() || inv.help || inv.version) return result;
  // Only options were given, with no command word.
  if (i >= args.size()) {
    result.error = "no command given: use rewrite, batch or history";
    return result;
  }
  const std::string& command = args[i];
  // Words after the topic are ignored, and an unknown topic leaves the command unset without an
  // error.
  if (command == "help") {  // "help" and "help COMMAND"
    inv.help = true;
    if (i + 1 < args.size() && args[i + 1] == "rewrite") inv.command = Command::kRewrite;
    if (i + 1 < args.size() && args[i + 1] == "batch") inv.command = Command::kBatch;
    if (i + 1 < args.size() && args[i + 1] == "history") inv.command = Command::kHistory;
    return result;
  }
  // Each sub-parser starts at the word after the command and shares the same Invocation, so
  // options given before the command stay set.
  if (command == "rewrite") {
    inv.command = Command::kRewrite;
    result.error = parse_rewrite(args, i + 1, inv, max_jobs);
  } else if (command == "batch") {
    inv.command = Command::kBatch;
    result.error = parse_batch(args, i + 1, inv, max_jobs);
  } else if (command == "history") {
    inv.command = Command::kHistory;
    result.error = parse_history(args, i + 1, inv, max_jobs);
  } else {
    result.error = "unknown command " + in_quotes(command) + ": use rewrite, batch or history";
  }
  return result;
}

// Uses kMaxBatchJobs as the jobs limit, since no caller value is passed in.
std::string top_level_help() {
  const int max_jobs = static_cast<int>(kMaxBatchJobs);
  const HttpLimits& limits = kDefaultHttpLimits;
  // The help is assembled from raw string literals joined with the generated usage line, option
  // list and filled paragraphs; option_list shows only the entries whose places include
  // kBeforeCommand.
  return usage("", kBeforeCommand, "COMMAND [OPTIONS]", max_jobs) + R"(
Rewrites articles with the KestrinSEO services, from a terminal or a script.

Commands:
  rewrite   rewrite one article (a file or stdin) with the primary service
  batch     rewrite many files with the batch service, into an output folder
  history   list, show, search or clear the runs recorded (with --history or by
            the window)
  help [COMMAND]
            show this help, or the help of COMMAND (same as COMMAND --help)

Options (all but --version also after the command):
)" + option_list(kBeforeCommand, max_jobs) + R"(
A host that is not HOST or HOST:PORT (PORT 1 to 65535), from an option or from
the environment, is a usage error naming the option or the variable.

Proxy: --proxy, else KESTRIN_PROXY, else the environment's proxy as curl reads
it (http_proxy for http, https_proxy or HTTPS_PROXY for https, all_proxy or
ALL_PROXY for both, no_proxy or NO_PROXY for the hosts reached directly). A
malformed proxy address is a usage error naming it.

)" + fill(words_of("Limits of each exchange: " + std::to_string(whole_seconds(limits.connect_timeout)) +
                   " s to connect, " + std::to_string(whole_seconds(limits.stall_timeout)) +
                   " s without any byte moving, the --timeout deadline for the whole exchange, "
                   "and a reply of at most " + mib(limits.max_body_bytes) + "."),
          0, 0) + R"(

Results go to stdout, progress and messages to stderr.
Exit status: 0 all work succeeded, 1 some work failed, 2 usage error
(an unknown option, a missing argument, a bad host, an unreadable input).
)";
}

// The middle paragraph is filled at run time because it embeds kMaxArticleBytes as MiB.
std::string rewrite_help() {
  const int max_jobs = static_cast<int>(kMaxBatchJobs);
  return usage("rewrite", kInRewrite, "[FILE]", max_jobs) + R"(
Sends the article in FILE (stdin when FILE is missing or "-") to the primary
service PASSES times, each pass sending the previous pass's result, and writes
the last result to stdout in the input's encoding and line-break style (LF or
CR LF). The service's check data goes to stderr, in the same encoding.

A pass fails when its exchange fails (refused, timed out, stalled, cut off,
...) or the service's answer holds no usable str (missing, empty, not text).
The run stops there, so no further pass is spent: the error names the pass and
the reason ("pass 2 of 3 failed: reply cut off"), and nothing but the object
of --json goes to stdout.

Options:
)" + option_list(kInRewrite, max_jobs) + R"(
Similarity: both texts are read as Unicode characters, leaving out white space
and punctuation (ASCII and Unicode, CJK punctuation such as 。，、；：？！“”（）
included). The estimate is the share of the output's 4-grams (runs of 4
characters, every occurrence counted) that occur nowhere in the input, as a
whole percentage rounded to nearest: identical texts give 0, texts with no
common 4-gram give 100. An output of fewer than 4 such characters is
compared character by character instead; one with none gives 0.

)" + fill(words_of("The pipeline works in GBK: characters that GBK cannot represent are lost, "
                   "and a warning on stderr says how many and the first line with one. An "
                   "input with a zero byte (for instance UTF-16) or larger than " +
                   mib(kMaxArticleBytes) + " is refused."),
          0, 0) + R"(

Exit status: 0 success; 1 a pass failed or the output could not be written;
2 usage error or unreadable input.
)";
}

// Takes max_jobs from the caller, so the -j range and default shown match the limit the parser
// enforces.
std::string batch_help(int max_jobs) {
  return usage("batch", kInBatch, "FILE...", max_jobs) + R"(
Uploads each FILE's raw bytes to the batch service and writes the answer to
DIR under the file's own name. An output is written only from a usable answer
(a complete reply with a non-empty str that is text), through a temporary file
renamed over the target, so a failed job leaves DIR as it was.

Options:
)" + option_list(kInBatch, max_jobs) + "\n" +
         fill(words_of("Every FILE must be readable and at most " + mib(kDefaultMaxInputBytes) +
                       " before anything is uploaded, and no two FILEs may share a name (they "
                       "would share an output); otherwise nothing is uploaded and the exit "
                       "status is 2."),
              0, 0) + R"(

Retries: an upload is tried again when a second try may pass, that is when
the exchange failed (refused, timed out, stalled, deadline passed, cut off,
closed without a reply, ...) or the service's answer was not usable (not
JSON, no str, empty str, ...). An input that cannot be read or is too large,
and an output that cannot be written, are never retried.

)" + fill(words_of("Memory: the uploads in flight hold at most " +
                   mib(kDefaultBatchMemoryBudget) +
                   " of inputs and replies together; further uploads wait for room. A reply "
                   "over " + mib(kDefaultHttpLimits.max_body_bytes) + " fails its file."),
          0, 0) + R"(

Progress goes to stderr: one line redrawn in place on a terminal (done, failed,
remaining, files per second, time left), one line per finished file otherwise.
A summary follows with the counts and every failed file with its reason
("connect timed out", "reply cut off", "empty str", "write failed", ...).

Exit status: 0 every file written or skipped; 1 some file failed; 2 usage
error or unreadable input.
)";
}

// The usage tail spells out the four actions; the option list holds only the entries whose places
// include kInHistory.
std::string history_help() {
  const int max_jobs = static_cast<int>(kMaxBatchJobs);
  // The limits paragraph shows kDefaultMaxBytes in whole MiB, truncated by the shift.
  return usage("history", kInHistory, "list | show ID | search TEXT | clear", max_jobs) + R"(
The runs recorded by the window and by kestrinseo-cli --history, kept in
$XDG_DATA_HOME/kestrinseo/history.db (~/.local/share/kestrinseo/history.db
when XDG_DATA_HOME is unset; %APPDATA%\KestrinSEO\history.db on Windows).

  list          every run, newest first: ID, time, passes done/asked (a batch:
                the files written), outcome and the start of the input
  show ID       everything of one run: its times, host, passes, outcome,
                failure, check data, input and output (a batch: its folder and
                each file's outcome)
  search TEXT   the runs whose input or output holds TEXT, as list shows them
  clear         remove every run

)" + fill(words_of("The history keeps the newest " + std::to_string(history::kDefaultMaxRuns) + " runs, in at most " +
                   std::to_string(history::kDefaultMaxBytes >> 20) + " MiB; older runs go first."),
          0, 0) + R"(

Options:
)" + option_list(kInHistory, max_jobs) + R"(
Exit status: 0 success; 1 the history cannot be read or written, or no run
has that ID; 2 usage error.
)";
}

}  // namespace kestrin::cli
