// The batch jobs: one upload to the batch service per file, its result written into the
// output folder under the file's own name, with at most kMaxBatchJobs jobs running at once.
//
// Paths are the file system's own (std::filesystem::path, UTF-8 on this platform), so every
// file can be read and written whatever its name. An output file is written only for a usable
// answer, and always through a temporary file in the output folder that is renamed over the
// target: a failed or interrupted job leaves the folder as it was, and no half-written file
// ever stands where a complete one was.
//
// Shutdown. shut_down() asks every exchange in flight to end (within a second) and joins the
// workers within a limit; destroying a runner asks the same and does not wait: the workers left
// are detached and share ownership of the runner's state, so nothing is pulled from under a
// job that is still winding down. A program whose workers did not all join ends the process at
// once rather than returning from main, so that no global of another library is destroyed
// under a running exchange, removing the temporaries being written first
// (files::remove_temporaries_for_exit); a job interrupted any other way (SIGKILL) leaves at
// most a temporary ".kestrin-batch-*" file beside its target, never a damaged target, and the
// next batch into that folder removes it.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <vector>

#include "rewrite/config.h"
#include "rewrite/failure.h"
#include "text/types.h"

namespace kestrin {

// How one job ended: written (ok()), or the failure that left the folder as it was.
struct BatchOutcome : Outcome {
  // The times the job ran (its first try and its retries); 0 for a job stopped before its
  // first try. rewrite_file gives 1.
  int attempts = 1;
  [[nodiscard]] bool written() const noexcept { return ok(); }
};

// The largest number of jobs that run at the same time; further jobs wait for a free slot.
inline constexpr std::size_t kMaxBatchJobs = 64;

// What reading one whole reply costs in memory while it is read, as the runner counts it
// against its budget: kReadingBytesFactor per byte (the body, the engine's source string, the
// strings of its value, the str read back and its GBK form) and kReadingValueBytes per value
// (each parsed value's place in the engine's heap). Saturates at SIZE_MAX. Measured (peak RSS
// growth of one reading): a 30 MiB str, 3.0 times its bytes; 100,000 empty objects in 0.3 MB,
// 12.2 MiB (about 110 bytes a value beyond 6 a byte); 100,000 short members, 12.7 MiB.
inline constexpr std::size_t kReadingBytesFactor = 6;
inline constexpr std::size_t kReadingValueBytes = 160;
[[nodiscard]] std::size_t reply_reading_cost(std::size_t reply_bytes, std::size_t values);

// True when a failed job may pass on another try: a failed exchange, or an answer without a
// usable str. False for none, and for failures another try cannot mend: an input that cannot
// be read or is too large, an output that cannot be written, a bad URL, a stop.
[[nodiscard]] bool worth_retrying(Failure failure);

// How often a runner tries a failed job again. A job whose failure `retried` accepts runs
// again after a pause, until it is written or has made `attempts` tries: first_pause before
// the second try, doubled before each further one, at most longest_pause. The default tries
// each job once.
struct RetryPolicy {
  int attempts = 1;  // tries per job, the first included; below 1 taken as 1
  std::chrono::milliseconds first_pause{500};
  std::chrono::milliseconds longest_pause{60'000};
  bool (*retried)(Failure) = worth_retrying;  // null: no failure is retried

  // The pause before try `attempt` (2 or more; below 2 taken as 2); negative pauses as 0.
  [[nodiscard]] std::chrono::milliseconds pause_before(int attempt) const;
};

// The retries a batch gets unless told otherwise (the CLI's --retries and --retry-pause, the
// window's batch): two, the pause doubling from half a second up to a minute.
inline constexpr int kDefaultRetries = 2;
inline constexpr int kDefaultRetryPauseMs = 500;
inline constexpr int kMaxRetryPauseMs = 60'000;
[[nodiscard]] RetryPolicy default_retry_policy();

// A runner's limits beside its configuration.
struct BatchRunnerOptions {
  std::size_t max_jobs = kMaxBatchJobs;  // jobs running at once; 0 is taken as 1
  RetryPolicy retry;
};

// The file name the upload carries: the path's last component in GBK ("?" for characters
// GBK lacks, and for bytes that are not UTF-8). A path ending in a separator gives empty text.
[[nodiscard]] Text upload_file_name(const std::filesystem::path& path);

// One job, on the calling thread: reads `path` whole (an unreadable or non-regular file ends
// the job with input_unreadable, one over config.max_input_bytes with input_too_large, and
// neither is uploaded), uploads it to the batch service of `config` and, when the reply is a
// usable answer (complete, UTF-8 JSON, a non-empty `str` without U+0000 that is not an object
// or an array), writes its GBK bytes (no terminator, no BOM) to folder / path.filename().
// Anything else writes nothing. With config.keywords, the reply's str must hold each keyword
// exactly as often as the file (read as UTF-8 when it is valid UTF-8, else as GBK); otherwise
// nothing is written and the job fails with keyword_lost, its detail the first such keyword.
// An empty file is uploaded. A replaced file keeps its
// permissions. `admit_body` (may be empty) holds the reply as http_exchange describes.
// Throws nothing.
[[nodiscard]] BatchOutcome rewrite_file(const std::filesystem::path& path, const std::filesystem::path& folder,
                                        const Config& config, std::stop_token stop = {},
                                        const BodyAdmission& admit_body = {});

// Runs one rewrite_file job per file on worker threads of its own, at most max_jobs at once,
// in the order the files were given. Thread-safe: any thread may start or wait.
class BatchRunner {
 public:
  // Called on the worker thread once a job has ended; calls may come from several threads at
  // the same time. It must not throw, nor destroy the runner.
  using JobDone = std::function<void(const std::filesystem::path& file, BatchOutcome outcome)>;
  // Called on the worker thread when a job leaves the queue to run (a job dropped by stop()
  // never starts and is only reported as done). Same rules as JobDone; for one job it comes
  // before its JobDone, on the same thread.
  using JobStarted = std::function<void(const std::filesystem::path& file)>;
  // Called on the worker thread when a try has failed and the job will run again after
  // `pause`; outcome.attempts counts the tries made. Same rules as JobDone; it comes between
  // the try's JobStarted and the next one.
  using JobRetrying = std::function<void(const std::filesystem::path& file, const BatchOutcome& outcome,
                                         std::chrono::milliseconds pause)>;
  // The calls a runner makes; any may be empty.
  struct Callbacks {
    JobDone done;
    JobStarted started;
    JobRetrying retrying;
  };

  // Jobs run under `config` (its hosts, limits, input size limit and memory budget): a job
  // waits to start until its input fits beside the input and reply bytes of the jobs in
  // flight, a reply waits to grow while they exceed the budget, and a whole reply, which is
  // read through several copies, counts six times its size while it is read; the oldest job
  // in flight always goes on, and with nothing in flight a job always starts. max_jobs 0 is
  // taken as 1. The first runner of a process fixes glibc's mmap threshold at 1 MiB, so that
  // the jobs' large buffers go back to the system when freed (see batch.cpp).
  explicit BatchRunner(Config config, JobDone on_job_done = {}, std::size_t max_jobs = kMaxBatchJobs);
  // The same, with a call as each job starts.
  BatchRunner(Config config, JobDone on_job_done, JobStarted on_job_started, std::size_t max_jobs = kMaxBatchJobs);
  // The same, with retries: a job waiting for its next try holds no worker (an idle worker
  // sleeps until the earliest try is due, and takes new jobs meanwhile), and counts as
  // unfinished. JobStarted comes before every try, JobDone once, after the last.
  BatchRunner(Config config, Callbacks callbacks, BatchRunnerOptions options);
  // Drops the queued jobs and those waiting for a retry, asks the jobs in flight to stop and
  // returns without waiting for them (see above); once it has returned no callback runs any
  // more. After shut_down, nothing is left to stop.
  ~BatchRunner();
  BatchRunner(const BatchRunner&) = delete;
  BatchRunner& operator=(const BatchRunner&) = delete;

  // Queues one job per file, each with its own copy of its path and of `folder`, and returns
  // at once; every file gets its job. A second call queues a second full set behind the first.
  // An empty list does nothing. First removes from `folder` the temporaries of processes that
  // have ended (files::remove_orphaned_temporaries).
  void start(std::vector<std::filesystem::path> files, std::filesystem::path folder);

  // Ends the batch: every job queued, running or waiting for a retry at this moment ends with
  // Failure::stopped (queued and waiting ones without another try, running ones within about
  // a second; a reply that had already arrived whole may still be written) and is reported
  // as usual. Jobs started afterwards run normally. Returns at once.
  void stop();

  // Blocks until every job queued so far, and any queued while waiting, has ended and its
  // callback has returned, and the workers' threads have ended (their thread-local state, such
  // as the connection cache, is gone then: a program may return from main right after).
  void wait();

  // The end of the runner, bounded: what the destructor does (queued and waiting jobs dropped
  // unreported, the jobs in flight asked to stop, no callback afterwards), then waits at most
  // `limit` for every worker to end and joins them. True when every worker thread has been
  // joined; false when one is still running (stuck in a system call), and is left to end on
  // its own. Later starts queue nothing.
  [[nodiscard]] bool shut_down(std::chrono::milliseconds limit);

  // Jobs queued, running or waiting for a retry.
  [[nodiscard]] std::size_t unfinished() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace kestrin
