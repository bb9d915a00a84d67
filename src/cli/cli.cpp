/*
 * Runs one invocation of the command line: it parses the arguments, answers --version and --help,
 * and otherwise builds the configuration from the environment and the option overrides before
 * handing off to the history, rewrite or batch command. A rewrite reads one article, converts it
 * to GBK with CRLF line breaks for the service, and after the passes turns the output back into
 * the input's own encoding, line breaks and BOM, as plain text, marked changes or JSON. A batch
 * checks every file and the output folder before it creates the folder or uploads anything, then
 * runs the jobs on a BatchRunner whose callbacks report each file from worker threads. With
 * --history both commands record their run, failed or not, in the history file.
 */
#include "cli/cli.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include "cli/history_command.h"
#include "cli/input_file.h"
#include "cli/json_text.h"
#include "cli/progress.h"
#include "rewrite/similarity.h"
#include "rewrite/article.h"
#include "rewrite/batch.h"
#include "rewrite/files.h"
#include "rewrite/keywords.h"
#include "text/codecs.h"

namespace kestrin::cli {
namespace {

namespace fs = std::filesystem;

// The message prefix names the subcommand, for example "kestrinseo-cli batch: "; kNone falls out
// of the switch to the bare "kestrinseo-cli: ".
std::string prefix(Command command) {
  switch (command) {
    case Command::kRewrite: return std::string(kProgramName) + " rewrite: ";
    case Command::kBatch: return std::string(kProgramName) + " batch: ";
    case Command::kHistory: return std::string(kProgramName) + " history: ";
    case Command::kNone: break;
  }
  return std::string(kProgramName) + ": ";
}

// Controls are escaped, so a file name or service text inside the line cannot act on the terminal;
// the line goes out through io.write_message, not straight to the stream.
void say(const CliStreams& io, Command command, const std::string& line) {
  io.write_message(io.err, prefix(command) + escape_controls(line) + "\n");
}

// True only when every byte was written, the flush succeeded and the stream carries no error flag;
// an empty text is still flushed. Callers report errno when it is false.
bool write_all(std::FILE* out, std::string_view bytes) {
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) {
    return false;
  }
  return std::fflush(out) == 0 && !std::ferror(out);
}

std::string to_utf8(std::string_view gbk) { return gbk_to_utf8(Text(gbk)).str(); }

// Reads the whole stream, at most kMaxArticleBytes; an error text when it cannot.
std::string read_stream(std::FILE* in, std::string& out) {
  char buffer[1 << 16];
  while (true) {
    // The limit is checked after each append, so the text can pass kMaxArticleBytes by at most one
    // buffer before reading stops; the message gives the limit in whole MiB (>> 20 rounds down).
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, in);
    out.append(buffer, n);
    if (out.size() > kMaxArticleBytes) {
      return "the input is larger than " + std::to_string(kMaxArticleBytes >> 20) + " MiB";
    }
    // A short read means end of file or an error, and ferror tells which. A read that fills the
    // buffer exactly loops once more; at end of file that read returns 0 and ends here.
    if (n < sizeof buffer) {
      if (std::ferror(in)) return std::strerror(errno);
      return {};
    }
  }
}

// The path an argument names: arguments are UTF-8 on every platform (command_line.h), and a
// path made from a plain string would read it in the ANSI code page on Windows.
fs::path path_of(const std::string& argument) { return fs::path(std::u8string(argument.begin(), argument.end())); }

// A path as UTF-8, for messages.
std::string shown_path(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// Fills `raw` and returns an error text, or an empty one on success. An empty name or "-" means
// stdin, and the hint is printed only when stdin is a terminal, so piped input stays quiet.
std::string read_article(const RewriteOptions& o, const CliStreams& io, std::string& raw) {
  if (o.file.empty() || o.file == "-") {
    if (io.in_is_terminal) {
      std::fputs("kestrinseo-cli rewrite: reading the article from stdin (end it with Ctrl-D)\n",
                 io.err);
    }
    std::string error = read_stream(io.in, raw);
    return error.empty() ? error : "cannot read stdin: " + error;
  }
  std::error_code ec;
  // A folder is caught before opening, so the message says so instead of depending on what errno
  // the open would leave.
  if (fs::is_directory(path_of(o.file), ec)) return "cannot read " + o.file + ": it is a folder";
  const InputFile file = open_for_reading(path_of(o.file));
  if (file == nullptr) return "cannot read " + o.file + ": " + std::strerror(errno);
  std::string error = read_stream(file.get(), raw);
  return error.empty() ? error : "cannot read " + o.file + ": " + error;
}

std::string loss_warning(const PreparedInput& input) {
  const std::size_t n = input.losses.count;
  const std::string where = ", the first on line " + std::to_string(input.losses.first_line);
  if (input.encoding == Encoding::kUtf8) {
    return "warning: " + std::to_string(n) + (n == 1 ? " character" : " characters") +
           " cannot be represented in GBK and will be lost" + where;
  }
  return "warning: " + std::to_string(n) + (n == 1 ? " byte sequence is" : " byte sequences are") +
         " not valid GBK and will be lost" + where;
}

// The --json object of a run that stopped at a failed pass: the last good pass's output and
// check data (empty when the first pass failed), and where and why the run stopped.
std::string failure_json(const RewriteResult& result, const PreparedInput& input, int passes,
                         int failed_pass, Failure failure) {
  // With the encoding forced to UTF-8, restore_output turns the GBK output into UTF-8 for JSON
  // whatever the input was, still keeps the input's line breaks, and adds no BOM.
  PreparedInput as_utf8 = input;
  as_utf8.encoding = Encoding::kUtf8;
  return "{\"output\":" + json_string(restore_output(result.output.view(), as_utf8, false)) +
         ",\"check_data\":" + json_string(to_utf8(result.check_data.view())) +
         ",\"passes\":" + std::to_string(passes) +
         ",\"passes_done\":" + std::to_string(result.passes_done) +
         ",\"failed_pass\":" + std::to_string(failed_pass) +
         ",\"failure\":" + json_string(failure_name(failure)) +
         ",\"detail\":" + json_string(result.outcome.detail) +
         ",\"service_words\":" + json_string(result.outcome.service_words) + "}\n";
}

// Where this invocation records its run: empty when it records none (no --history).
struct Recording {
  std::string path;
  [[nodiscard]] bool on() const { return !path.empty(); }
};

// Unreadable or unconvertible input exits with kExitUsage; a failed pass or a failed write exits
// with kExitFailure. The history is recorded before anything is reported, so failed runs are kept
// too.
int run_rewrite(const RewriteOptions& o, const Config& config, const CliStreams& io, const Recording& recording) {
  constexpr Command kCmd = Command::kRewrite;
  // Taken before the article is read, so the recorded time includes reading stdin.
  const std::int64_t started = now_ms();
  std::string raw;
  if (std::string error = read_article(o, io, raw); !error.empty()) {
    say(io, kCmd, error);
    return kExitUsage;
  }
  const PreparedInput input = prepare_input(raw, o.encoding);
  if (!input.error.empty()) {
    say(io, kCmd, input.error);
    return kExitUsage;
  }
  // Losses only warn; the run goes on with what could be converted.
  if (input.losses.count > 0) say(io, kCmd, loss_warning(input));

  const RewriteResult result = rewrite_article(Text(input.gbk), o.passes, config);
  if (recording.on()) {
    history::RunRecord run;
    run.started_ms = started;
    run.ended_ms = now_ms();
    run.host = config.endpoints.primary_host.str();
    run.passes_asked = o.passes;
    run.passes_done = result.passes_done;
    run.input = Utf8Text(input.utf8);
    run.output = gbk_to_utf8(result.output);
    run.check = gbk_to_utf8(result.check_data);
    // The novelty estimate needs output to compare; a run with none keeps the record's default.
    if (!run.output.empty()) run.estimate = novelty_percent(run.input.view(), run.output.view());
    const bool good = result.ok() && !result.output.empty();
    run.outcome = good ? history::Outcome::done : history::Outcome::failed;
    // A failed pass records the service's outcome; a pass that succeeded but gave nothing is
    // described as Failure::empty_str.
    if (!good) run.failure = Utf8Text(result.ok() ? Outcome{Failure::empty_str, {}}.describe() : result.outcome.describe());
    record_run(recording.path, run, io, kCmd);
  }
  if (!result.ok() || result.output.empty()) {
    // The run stopped at its first failed pass; a good run never ends with an empty output,
    // but should one, it is that of an empty str.
    const int pass = result.failed_pass > 0 ? result.failed_pass : std::max(result.passes_done, 1);
    const Outcome outcome = result.ok() ? Outcome{Failure::empty_str, {}} : result.outcome;
    say(io, kCmd, "pass " + std::to_string(pass) + " of " + std::to_string(o.passes) +
                      " failed: " + outcome.describe());
    // Even on failure, --json writes its object to stdout, so a caller still gets the last good
    // pass's output.
    if (o.json &&
        !write_all(io.out, failure_json(result, input, o.passes, pass, outcome.failure))) {
      say(io, kCmd, std::string("cannot write the output: ") + std::strerror(errno));
    }
    return kExitFailure;
  }
  // The check data is kept in the input's encoding for the text shown on stderr; the JSON branch
  // converts its own copy to UTF-8.
  const std::string check_data = input.encoding == Encoding::kUtf8
                                     ? to_utf8(result.check_data.view())
                                     : result.check_data.str();
  const std::string output_utf8 = to_utf8(result.output.view());
  // Measured between the UTF-8 forms of input and output; it stays 0 when --similarity was not
  // asked for.
  const int similarity = o.similarity ? novelty_percent(input.utf8, output_utf8) : 0;
  const bool colour = io.out_is_terminal;

  std::string out;
  // The JSON is always UTF-8 and has no BOM, whatever the input's encoding was.
  if (o.json) {
    PreparedInput as_utf8 = input;
    as_utf8.encoding = Encoding::kUtf8;
    out = "{\"output\":" + json_string(restore_output(result.output.view(), as_utf8, false)) +
          ",\"check_data\":" + json_string(to_utf8(result.check_data.view())) +
          ",\"passes\":" + std::to_string(o.passes);
    if (o.similarity) out += ",\"similarity\":" + std::to_string(similarity);
    out += "}\n";
  } else {
    // The service's words, shown in the terminal's encoding, the input's own.
    const std::string shown_check = input.encoding == Encoding::kUtf8
                                        ? escape_controls(check_data)
                                        : escape_controls(Text(check_data)).str();
    // The check data and similarity go to stderr and are flushed before the article reaches
    // stdout, so they come first when both streams share a terminal.
    std::fprintf(io.err, "check data: %s\n", shown_check.c_str());
    if (o.similarity) {
      io.write_message(io.err, "similarity: " + std::to_string(similarity) +
                                 "% of the output is new (4-grams not in the input)\n");
    }
    std::fflush(io.err);
    // The article in the input's encoding, line breaks and BOM; the branches below may replace it.
    out = restore_output(result.output.view(), input, true);
    if (o.diff) {
      // The marks are placed in the UTF-8 form of the output as written, then the whole goes
      // back to the input's encoding (the marks are ASCII). On a terminal each piece is
      // escaped on its own, so that only the marks' colour codes reach it.
      PreparedInput as_utf8 = input;
      as_utf8.encoding = Encoding::kUtf8;
      const std::string shown = restore_output(result.output.view(), as_utf8, true);
      // The runs are byte ranges in `shown`, the UTF-8 text that mark_changes cuts.
      const std::vector<ChangedRun> runs = changed_runs(input.utf8, shown);
      // The piece callback turns each stretch between marks back into GBK when the input was GBK;
      // the ASCII marks are added unconverted.
      out = mark_changes(shown, runs, colour, [&](std::string_view utf8) {
        std::string part = colour ? escape_controls(utf8, ShownLines::many) : std::string(utf8);
        return input.encoding == Encoding::kUtf8 ? part : utf8_to_gbk(Utf8Text(part)).str();
      });
    } else if (io.out_is_terminal) {
      // On a terminal the article is read, not kept: no control character in it may act on
      // the terminal. To a file or a pipe it goes byte for byte.
      out = input.encoding == Encoding::kUtf8 ? escape_controls(out, ShownLines::many)
                                              : escape_controls(Text(out), ShownLines::many).str();
    }
  }
  // A failed write, for example to a closed pipe, makes the whole run fail even though the rewrite
  // itself succeeded.
  if (!write_all(io.out, out)) {
    say(io, kCmd, std::string("cannot write the output: ") + std::strerror(errno));
    return kExitFailure;
  }
  return kExitSuccess;
}

// ----- batch -----

std::string describe_unreadable(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec) return ec.message();
  if (fs::is_directory(status)) return "it is a folder";
  if (!fs::is_regular_file(status)) return "not a regular file";
  std::ifstream probe(path, std::ios::binary);
  if (!probe) return std::strerror(errno);
  return {};
}

// The jobs of one batch run on a BatchRunner, which keeps the uploads in flight within the
// memory budget and tries a failure worth another try again after its pause, until the file
// is written or has used its attempts. Returns once every file has ended for good.
// The files that ended, for the history: each with its outcome, from the workers' threads.
struct EndedFiles {
  // The done callback runs on worker threads, so each push_back happens under this mutex.
  std::mutex mutex;
  std::vector<history::BatchFile> files;
};

// The callbacks capture `shown`, `reporter` and `ended` by reference; runner.wait() returning only
// after the last callback keeps them alive long enough.
void run_jobs(const std::vector<std::pair<fs::path, std::string>>& jobs, const fs::path& folder,
              const BatchOptions& o, const Config& config, BatchReporter& reporter, EndedFiles* ended) {
  // Each path with the name shown for it; read-only while the jobs run.
  const std::map<fs::path, std::string> shown(jobs.begin(), jobs.end());
  const auto name_of = [&shown](const fs::path& file) -> const std::string& { return shown.at(file); };
  // For example, --retries 3 gives 4 attempts; the retrying callback reports the next attempt's
  // number out of this total.
  const int attempts = 1 + o.retries;
  BatchRunner::Callbacks callbacks;
  // The callbacks are noexcept, so an exception must not leave them; catching everything keeps a
  // failed report from ending the process, and the file still counts as ended.
  callbacks.done = [&](const fs::path& file, BatchOutcome outcome) noexcept {
    try {
      reporter.finished(name_of(file), outcome, outcome.attempts);
      if (ended != nullptr) {
        const std::lock_guard lock(ended->mutex);
        ended->files.push_back({Utf8Text(shown_path(file)),
                                outcome.ok() ? history::Outcome::done : history::Outcome::failed,
                                Utf8Text(outcome.ok() ? std::string() : outcome.describe())});
      }
    } catch (...) {  // out of memory while reporting: the file still counts as ended
    }
  };
  callbacks.retrying = [&](const fs::path& file, const BatchOutcome& outcome, std::chrono::milliseconds pause) noexcept {
    try {
      reporter.retrying(name_of(file), outcome, outcome.attempts + 1, attempts, static_cast<int>(pause.count()));
    } catch (...) {
    }
  };
  BatchRunnerOptions options;
  // A -j of 0 means the batch cap, kMaxBatchJobs.
  options.max_jobs = o.jobs > 0 ? static_cast<std::size_t>(o.jobs) : kMaxBatchJobs;
  // The pause starts at --retry-pause and doubles on each retry up to kMaxRetryPauseMs;
  // worth_retrying decides which failures get another attempt.
  options.retry = {.attempts = attempts,
                   .first_pause = std::chrono::milliseconds(o.retry_pause_ms),
                   .longest_pause = std::chrono::milliseconds(kMaxRetryPauseMs),
                   .retried = worth_retrying};
  BatchRunner runner(config, std::move(callbacks), options);
  std::vector<fs::path> files;
  files.reserve(jobs.size());
  for (const auto& job : jobs) files.push_back(job.first);
  runner.start(std::move(files), folder);
  runner.wait();  // the last callbacks have returned
}

// Every file is checked before anything is created or uploaded, and a bad file is reported with
// continue rather than return, so one run lists every fault at once.
int run_batch(const BatchOptions& o, const Config& config, const CliStreams& io, const Recording& recording) {
  constexpr Command kCmd = Command::kBatch;
  const std::int64_t started = now_ms();
  const fs::path folder = path_of(o.output_dir);
  std::error_code ec;
  // If the check itself fails, exists gives false and ec is not looked at.
  const bool folder_exists = fs::exists(folder, ec);
  if (folder_exists && !fs::is_directory(folder, ec)) {
    say(io, kCmd, "the output " + o.output_dir + " is not a folder");
    return kExitUsage;
  }

  // Every file needs a name of its own (its output) and must be readable.
  std::map<fs::path, std::string> by_name;
  std::vector<std::pair<fs::path, std::string>> jobs;  // each path with the file as given
  std::vector<std::string> skipped;
  bool usable = true;
  for (const std::string& file : o.files) {
    const fs::path path = path_of(file);
    // The file name alone becomes the output's name in the folder, so an empty, "." or ".." name
    // cannot be written anywhere.
    const fs::path name = path.filename();
    if (name.empty() || name == "." || name == "..") {
      say(io, kCmd, "cannot read " + file + ": it names no file");
      usable = false;
      continue;
    }
    // For example, a/x.txt and b/x.txt would both write to x.txt: the second is rejected, and the
    // message names the first.
    if (auto [it, fresh] = by_name.emplace(name, file); !fresh) {
      say(io, kCmd, file + " and " + it->second + " would both be written to " +
                        shown_path(folder / name));
      usable = false;
      continue;
    }
    // A skipped file is never probed for readability; skipping needs the folder to have existed
    // before this run.
    if (o.skip_existing && folder_exists && fs::exists(folder / name, ec)) {
      skipped.push_back(file);
      continue;
    }
    if (std::string why = describe_unreadable(path); !why.empty()) {
      say(io, kCmd, "cannot read " + file + ": " + why);
      usable = false;
      continue;
    }
    // If the size cannot be read, ec is set and the file passes this check.
    if (const std::uintmax_t size = fs::file_size(path, ec);
        !ec && size > config.max_input_bytes) {
      say(io, kCmd, file + " is larger than " + std::to_string(config.max_input_bytes >> 20) +
                        " MiB, the most the batch service takes");
      usable = false;
      continue;
    }
    jobs.emplace_back(path, file);
  }
  if (!usable) return kExitUsage;
  // Created only once the files are known to be usable, so that a usage error leaves none.
  if (!folder_exists) {
    fs::create_directories(folder, ec);
    if (ec) {
      say(io, kCmd, "cannot create the output folder " + o.output_dir + ": " + ec.message());
      return kExitUsage;
    }
  }

  // A folder that takes no file is found before any upload is spent on it.
  if (const files::FileOutcome writable = files::check_writable(folder); !writable.ok) {
    say(io, kCmd, "cannot write into the output folder " + o.output_dir + ": " + writable.detail);
    return kExitUsage;
  }

  // The total includes the skipped files, so the reporter's counts cover every file given.
  BatchReporter reporter(io.err, io.err_is_terminal, o.files.size(), io.write_message, io.err_takes_escapes);
  for (const std::string& file : skipped) reporter.skipped(file);
  EndedFiles ended;
  // When every file was skipped, no runner is started and only the summary is printed.
  if (!jobs.empty()) {
    run_jobs(jobs, folder, o, config, reporter, recording.on() ? &ended : nullptr);
  }
  reporter.summary();
  const bool failed = reporter.counts().failed > 0;
  if (recording.on()) {
    history::BatchRecord batch;
    batch.started_ms = started;
    batch.ended_ms = now_ms();
    batch.host = config.endpoints.batch_host.str();
    // A batch is recorded as asking for exactly one pass.
    batch.passes_asked = 1;
    std::error_code ignored;
    // The absolute folder is recorded when it can be resolved; otherwise the folder as given.
    const fs::path absolute = fs::absolute(folder, ignored);
    batch.folder = Utf8Text(shown_path(absolute.empty() ? folder : absolute));
    // Skipped files are recorded first, as done with the detail "skipped", followed by the ended
    // files in the order they finished.
    for (const std::string& file : skipped) batch.files.push_back({Utf8Text(file), history::Outcome::done, Utf8Text("skipped")});
    batch.files.insert(batch.files.end(), ended.files.begin(), ended.files.end());
    batch.outcome = failed ? history::Outcome::failed : history::Outcome::done;
    record_batch(recording.path, batch, io);
  }
  return failed ? kExitFailure : kExitSuccess;
}

}  // namespace

// Write errors are ignored here; the stream is flushed even for an empty text.
void write_message_bytes(std::FILE* stream, std::string_view utf8) {
  if (!utf8.empty()) (void)std::fwrite(utf8.data(), 1, utf8.size(), stream);
  std::fflush(stream);
}

// The runs must be sorted, non-overlapping byte ranges of `utf8`. The text between marks goes
// through `piece` when one is given; the marks never do. For example, "abcdef" with one run [2,4)
// and no colour gives "ab{+cd+}ef".
std::string mark_changes(std::string_view utf8, const std::vector<ChangedRun>& runs, bool colour,
                         const std::function<std::string(std::string_view)>& piece) {
  const auto add = [&](std::string& out, std::string_view part) {
    if (piece) {
      out += piece(part);
    } else {
      out.append(part);
    }
  };
  std::string out;
  std::size_t at = 0;
  for (const ChangedRun& run : runs) {
    add(out, utf8.substr(at, run.first_byte - at));
    out += colour ? "\x1b[32m" : "{+";
    add(out, utf8.substr(run.first_byte, run.end_byte - run.first_byte));
    out += colour ? "\x1b[m" : "+}";
    at = run.end_byte;
  }
  add(out, utf8.substr(at));
  return out;
}

// A zero byte is refused first. Requested GBK, or any invalid UTF-8 under auto, selects GBK;
// otherwise UTF-8 is used. The BOM is stripped only from UTF-8. `utf8` keeps the original line
// breaks, while `gbk`, the text sent to the service, always has CRLF.
PreparedInput prepare_input(std::string_view raw, Encoding requested) {
  PreparedInput p;
  if (const std::size_t zero = raw.find('\0'); zero != std::string_view::npos) {
    p.error = "the input holds a zero byte at offset " + std::to_string(zero) +
              " (UTF-16 or binary?); give a UTF-8 or GBK text";
    return p;
  }
  const std::size_t bad = first_invalid_utf8(raw);
  if (requested == Encoding::kUtf8 && bad != std::string_view::npos) {
    p.error = "the input is not valid UTF-8 (at byte offset " + std::to_string(bad) +
              "); use --encoding gbk or auto";
    return p;
  }
  p.encoding = requested == Encoding::kGbk || bad != std::string_view::npos ? Encoding::kGbk
                                                                          : Encoding::kUtf8;
  std::string_view body = raw;
  if (p.encoding == Encoding::kUtf8 && body.starts_with(kUtf8Bom)) {
    p.bom = true;
    body.remove_prefix(kUtf8Bom.size());
  }
  p.line_breaks = detect_line_breaks(body);
  const std::string crlf = lf_to_crlf(body);
  if (p.encoding == Encoding::kUtf8) {
    p.utf8 = std::string(body);
    p.losses = gbk_losses_of_utf8(body);
    p.gbk = utf8_to_gbk(Utf8Text(crlf)).str();
  } else {
    p.utf8 = to_utf8(body);
    p.losses = undecodable_gbk(body);
    p.gbk = crlf;
  }
  // Non-empty text that converts to nothing means the conversion failed; an empty input is not an
  // error.
  if (!crlf.empty() && p.gbk.empty()) {
    p.error = "the input could not be converted to GBK";
  }
  return p;
}

// Undoes prepare_input: GBK becomes UTF-8 again when the input was UTF-8, CRLF turns back into LF
// when the input used LF, and the BOM returns only when asked for and the input had one.
std::string restore_output(std::string_view gbk_crlf, const PreparedInput& input,
                           bool with_bom) {
  std::string out = input.encoding == Encoding::kUtf8 ? to_utf8(gbk_crlf) : std::string(gbk_crlf);
  if (input.line_breaks == LineBreaks::kLf) out = crlf_to_lf(out);
  if (with_bom && input.bom) out.insert(0, kUtf8Bom);
  return out;
}

ConfigResult build_config(const ConfigOverrides& overrides, const EnvironmentLookup& environment) {
  // The variables that this run uses; a replaced one is not read, so its value cannot matter.
  const EnvironmentLookup used = [&](const char* name) -> std::optional<std::string> {
    const std::string_view variable = name;
    const bool read = (variable == "KESTRIN_PRIMARY_HOST" && !overrides.primary) ||
                      (variable == "KESTRIN_BATCH_HOST" && !overrides.batch) ||
                      (variable == "KESTRIN_PROXY" && !overrides.proxy) ||
                      ((variable.ends_with("_proxy") || variable.ends_with("_PROXY")) && variable != "KESTRIN_PROXY");
    if (!read || !environment) return std::nullopt;
    return environment(name);
  };
  // An environment error is returned before any override is applied.
  ConfigResult result = config_from_environment(used);
  if (!result.error.empty()) return result;
  Config& config = result.config;
  if (overrides.primary) config.endpoints.primary_host = Text(*overrides.primary);
  if (overrides.batch) config.endpoints.batch_host = Text(*overrides.batch);
  if (overrides.timeout) config.limits.deadline = *overrides.timeout;
  if (overrides.proxy) {
    // --proxy "" turns the proxy off; any other value is used as a manual proxy.
    config.proxy = overrides.proxy->empty() ? ProxyChoice{ProxyMode::none, {}, {}}
                                            : ProxyChoice{ProxyMode::manual, *overrides.proxy, {}};
  }
  // The --keep words come first, then each --keep-file in order; usable_keywords then filters the
  // combined list. The first unreadable file ends the build with an error.
  for (const std::string& word : overrides.keep) config.keywords.emplace_back(word);
  for (const std::string& file : overrides.keep_files) {
    std::string bytes;
    std::string error;
    std::error_code ec;
    if (fs::is_directory(path_of(file), ec)) {
      error = "it is a folder";
    } else if (const InputFile in = open_for_reading(path_of(file)); in == nullptr) {
      error = std::strerror(errno);
    } else {
      error = read_stream(in.get(), bytes);
    }
    if (!error.empty()) {
      result.error = "cannot read the keyword file " + file + ": " + error;
      return result;
    }
    for (Utf8Text& word : keywords_from_file_text(bytes)) config.keywords.push_back(std::move(word));
  }
  config.keywords = usable_keywords(config.keywords);
  // Applied to both the chosen proxy and the system proxy, so the list holds whichever one ends up
  // in use.
  if (overrides.noproxy) {
    // as curl's --noproxy: the list replaces no_proxy, for whichever proxy is used
    config.proxy.no_proxy = *overrides.noproxy;
    config.system_proxy.no_proxy = *overrides.noproxy;
  }
  return result;
}

// The order matters: a parse error, then --version, then --help, then history (which needs no
// configuration), then the configuration, and only then the run. A configuration error therefore
// cannot block help or history.
int run_cli(const std::vector<std::string>& args, const CliStreams& io,
            const EnvironmentLookup& environment) {
  // The same limit reaches the parser, which checks -j, and the batch help, which shows it.
  const int max_jobs = static_cast<int>(kMaxBatchJobs);
  const ParsedArguments parsed = parse_arguments(args, max_jobs);
  const Invocation& inv = parsed.invocation;
  if (!parsed.error.empty()) {
    const std::string command = inv.command == Command::kRewrite   ? " rewrite"
                                : inv.command == Command::kBatch   ? " batch"
                                : inv.command == Command::kHistory ? " history"
                                                                   : "";
    // The error points at the help of the subcommand being parsed, for example "(see
    // kestrinseo-cli batch --help)".
    say(io, inv.command, parsed.error + " (see " + kProgramName + command + " --help)");
    return kExitUsage;
  }
  if (inv.version) {
    return write_all(io.out, std::string(kProgramName) + " " + KESTRIN_VERSION + "\n") ? kExitSuccess : kExitFailure;
  }
  if (inv.help) {
    const std::string text = inv.command == Command::kRewrite   ? rewrite_help()
                             : inv.command == Command::kBatch   ? batch_help(max_jobs)
                             : inv.command == Command::kHistory ? history_help()
                                                                : top_level_help();
    return write_all(io.out, text) ? kExitSuccess : kExitFailure;
  }
  const std::string history_path = history_path_of(environment);
  if (inv.command == Command::kHistory) return run_history(inv.history, history_path, io);
  const ConfigResult config = build_config(inv.overrides, environment);
  if (!config.error.empty()) {
    say(io, inv.command, config.error);
    return kExitUsage;
  }
  Recording recording;
  if (inv.record_history) {
    recording.path = history_path;
    // Without a history path the run still goes ahead; it only warns that nothing will be saved.
    if (history_path.empty()) say(io, inv.command, "warning: the history was not saved: no HOME or XDG_DATA_HOME is set");
  }
  switch (inv.command) {
    case Command::kRewrite: return run_rewrite(inv.rewrite, config.config, io, recording);
    case Command::kBatch: return run_batch(inv.batch, config.config, io, recording);
    case Command::kHistory:
    case Command::kNone: break;
  }
  // Only kNone without --help gets here, since the parser leaves no other command unhandled, and
  // it exits as a usage error.
  return kExitUsage;
}

}  // namespace kestrin::cli
