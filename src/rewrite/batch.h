// The batch jobs: one upload to the batch service per file, its result written into the
// output folder under the file's own name, with at most kMaxBatchJobs jobs running at once.
//
// Paths are the file system's own (std::filesystem::path, UTF-8 on this platform), so every
// file can be read and written whatever its name. An output file is written only for a usable
// answer, and always through a temporary file in the output folder that is renamed over the
// target: a failed or interrupted job leaves the folder as it was, and no half-written file
// ever stands where a complete one was.
//
// Shutdown. Destroying a runner, or stop(), asks every exchange in flight to end (within a
// second); worker threads are detached and share ownership of the runner's state, so nothing
// is pulled from under a job that is still winding down. A program that ends while jobs may
// still be in flight ends the process with std::quick_exit (or _exit) rather than returning
// from main, so that no global of another library is destroyed under a running exchange; an
// interrupted job then leaves at most a temporary ".kestrin-batch-*" file beside its target,
// never a damaged target.
#pragma once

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
  [[nodiscard]] bool written() const noexcept { return ok(); }
};

// The largest number of jobs that run at the same time; further jobs wait for a free slot.
inline constexpr std::size_t kMaxBatchJobs = 32;

// The file name the upload carries: the path's last component in GBK ("?" for characters
// GBK lacks, and for bytes that are not UTF-8). A path ending in a separator gives empty text.
[[nodiscard]] Text upload_file_name(const std::filesystem::path& path);

// One job, on the calling thread: reads `path` whole (an unreadable or non-regular file ends
// the job with input_unreadable, one over config.max_input_bytes with input_too_large, and
// neither is uploaded), uploads it to the batch service of `config` and, when the reply is a
// usable answer (complete, UTF-8 JSON, a non-empty `str` without U+0000 that is not an object
// or an array), writes its GBK bytes (no terminator, no BOM) to folder / path.filename().
// Anything else writes nothing. An empty file is uploaded. A replaced file keeps its
// permissions. `admit_body` (may be empty) holds the reply as http_exchange describes.
// Throws nothing.
[[nodiscard]] BatchOutcome rewrite_file(const std::filesystem::path& path, const std::filesystem::path& folder,
                                        const Config& config, std::stop_token stop = {},
                                        const BodyAdmission& admit_body = {});

// Runs one rewrite_file job per file on detached worker threads, at most max_jobs at once,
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
  // Drops the queued jobs, asks the jobs in flight to stop and returns without waiting for
  // them (see above); once it has returned no callback runs any more.
  ~BatchRunner();
  BatchRunner(const BatchRunner&) = delete;
  BatchRunner& operator=(const BatchRunner&) = delete;

  // Queues one job per file, each with its own copy of its path and of `folder`, and returns
  // at once; every file gets its job. A second call queues a second full set behind the first.
  // An empty list does nothing.
  void start(std::vector<std::filesystem::path> files, std::filesystem::path folder);

  // Ends the batch: every job queued or running at this moment ends with Failure::stopped
  // (queued ones without starting, running ones within about a second; a reply that had
  // already arrived whole may still be written) and is reported as usual. Jobs started
  // afterwards run normally. Returns at once.
  void stop();

  // Blocks until every job queued so far, and any queued while waiting, has ended and its
  // callback has returned.
  void wait();

  // Jobs queued or running.
  [[nodiscard]] std::size_t unfinished() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace kestrin
