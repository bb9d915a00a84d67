// The batch jobs and their runner.
#include "rewrite/batch.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <new>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "http/http_request.h"
#include "rewrite/files.h"
#include "rewrite/keywords.h"
#include "rewrite/protocol.h"
#include "text/codecs.h"

namespace kestrin {
namespace fs = std::filesystem;

namespace {

// A failure and its detail as a job's outcome.
BatchOutcome ended(Failure failure, std::string detail = {}) {
  BatchOutcome outcome;
  outcome.failure = failure;
  outcome.detail = std::move(detail);
  return outcome;
}

// What a runner asks of a job beyond rewrite_file's arguments: once the reply has arrived
// whole and its shape passes the caps, before the engine reads it, `before_reading` is called
// with its size and its number of values and may block; false ends the job as stopped.
// Empty: the reply is read at once.
using BeforeReading = std::function<bool(std::size_t reply_bytes, std::size_t values)>;

BatchOutcome run_job(const fs::path& path, const fs::path& folder, const Config& config, std::stop_token stop,
                     const BodyAdmission& admit_body, const BeforeReading& before_reading) {
  try {
    if (stop.stop_requested()) return ended(Failure::stopped);
    HttpResponse response;
    // With protected keywords, how often the file holds each: the reply must hold each as often.
    const std::vector<Utf8Text> keywords = usable_keywords(config.keywords);
    std::vector<std::size_t> keyword_counts;
    {
      const Text name = upload_file_name(path);
      Bytes content;
      // The content is read into a buffer with room for the multipart head and tail, so the
      // body is built around it without a second copy of the file.
      if (const files::FileOutcome read =
              files::read_whole_file(path, config.max_input_bytes, upload_overhead(name), content);
          !read.ok) {
        return ended(read.too_large ? Failure::input_too_large : Failure::input_unreadable, read.detail);
      }
      // A file that holds the boundary line goes out with a boundary of its own, so that the
      // service's multipart reader cannot end it early. The upload body lives only as long as
      // the exchange.
      if (!keywords.empty()) keyword_counts = count_keywords(file_text_as_utf8(content.view()), keywords);
      const Text boundary = upload_boundary_for(content);
      response = http_exchange(batch_service_url(config.endpoints),
                               {.method = kHttpPost,
                                .header_text = upload_header_text(boundary),
                                .byte_body = build_upload_body(name, std::move(content), boundary)},
                               {.limits = config.limits, .stop = stop, .admit_body = admit_body, .keep_post = true, .proxy = proxy_route_of(config)});
    }
    ReplyReading reading = reply_reading(config);
    reading.admit = before_reading;
    Answer answer = read_answer(std::move(response), false, StrForm::gbk, reading);
    if (!answer.outcome.ok()) {
      BatchOutcome outcome;
      static_cast<Outcome&>(outcome) = std::move(answer.outcome);
      return outcome;
    }
    if (!keywords.empty()) {
      const std::vector<std::size_t> counts = count_keywords(gbk_to_utf8(answer.str).view(), keywords);
      for (std::size_t k = 0; k < keywords.size(); ++k) {
        if (counts[k] != keyword_counts[k]) return ended(Failure::keyword_lost, keywords[k].str());
      }
    }
    const files::FileOutcome written = files::replace_file(folder, path.filename(), answer.str.view());
    return written.ok ? BatchOutcome{} : ended(Failure::write_failed, written.detail);
  } catch (const std::exception&) {  // out of memory on the way: nothing was written
    return ended(Failure::exchange_failed, "out of memory");
  }
}

}  // namespace

Text upload_file_name(const fs::path& path) {
  const std::u8string name = path.filename().u8string();
  return utf8_to_gbk(Utf8Text(std::string(name.begin(), name.end())));
}

BatchOutcome rewrite_file(const fs::path& path, const fs::path& folder, const Config& config, std::stop_token stop,
                          const BodyAdmission& admit_body) {
  return run_job(path, folder, config, std::move(stop), admit_body, {});
}

std::size_t reply_reading_cost(std::size_t reply_bytes, std::size_t values) {
  constexpr std::size_t kMax = SIZE_MAX;
  if (reply_bytes > kMax / kReadingBytesFactor || values > kMax / kReadingValueBytes) return kMax;
  const std::size_t bytes = reply_bytes * kReadingBytesFactor;
  const std::size_t parsed = values * kReadingValueBytes;
  return bytes > kMax - parsed ? kMax : bytes + parsed;
}

bool worth_retrying(Failure failure) {
  switch (failure) {
    case Failure::none:
    case Failure::bad_url:
    case Failure::stopped:
    case Failure::input_unreadable:
    case Failure::input_too_large:
    case Failure::write_failed:
      return false;
    default:
      return true;
  }
}

RetryPolicy default_retry_policy() {
  return {.attempts = 1 + kDefaultRetries,
          .first_pause = std::chrono::milliseconds(kDefaultRetryPauseMs),
          .longest_pause = std::chrono::milliseconds(kMaxRetryPauseMs),
          .retried = worth_retrying};
}

std::chrono::milliseconds RetryPolicy::pause_before(int attempt) const {
  using std::chrono::milliseconds;
  const milliseconds longest = std::max(longest_pause, milliseconds::zero());
  milliseconds pause = std::clamp(first_pause, milliseconds::zero(), longest);
  for (int n = 2; n < attempt && pause < longest; ++n) pause = std::min(pause * 2, longest);
  return pause;
}

// Shared by the runner and its worker threads; the last owner destroys it.
//
// Memory: each started job is a flight holding a reservation of the bytes it keeps: its
// input from the start (the file's size, taken before it is read), its reply as it arrives,
// and, once the reply is whole and its shape known, reply_reading_cost while it is read (the
// decoded text, the engine's copies, its parsed values and the str read back). A job starts, a reply grows, and a reply
// is read only while the flights hold no more than the budget; the oldest flight always goes
// on, so the batch never stalls on its own budget.
struct BatchRunner::State {
  using Clock = std::chrono::steady_clock;

  struct Job {
    fs::path file;
    std::shared_ptr<const fs::path> folder;
    std::uint64_t era = 0;  // stop() ends every job of an earlier era
    int attempts = 0;       // tries made
    Clock::time_point due;  // waiting for a retry: when the next try may start
  };
  struct Flight {
    std::size_t reserved = 0;
    std::stop_source stop;
  };

  State(Config c, Callbacks callbacks, const BatchRunnerOptions& options)
      : config(std::move(c)),
        max_jobs(options.max_jobs == 0 ? 1 : options.max_jobs),
        retry(options.retry),
        on_job_done(std::move(callbacks.done)),
        on_job_started(std::move(callbacks.started)),
        on_job_retrying(std::move(callbacks.retrying)) {}

  const Config config;
  std::mutex mutex;
  std::condition_variable_any changed;
  std::deque<Job> queue;
  std::vector<Job> waiting;  // failed jobs waiting for their next try; no worker holds them
  const std::size_t max_jobs;
  const RetryPolicy retry;
  std::size_t workers = 0;    // live worker threads
  // The workers' threads, joined by wait() and by the next start() once they have ended (so
  // that their thread-local state, such as the connection cache, is gone too), and detached
  // when the runner is destroyed.
  std::map<std::thread::id, std::thread> threads;
  std::vector<std::thread::id> ended_threads;
  std::size_t running = 0;    // jobs taken from the queue and not yet reported
  std::size_t reporting = 0;  // callbacks in progress
  bool destroyed = false;     // the runner is gone: take no job, call nobody
  std::uint64_t era = 0;
  std::uint64_t next_id = 0;
  // Jobs waiting to start, in the order taken, each with what wakes it. Only the first may
  // start, so a change that could let a job start wakes the first alone (wake_first_start),
  // rather than every worker of the batch.
  struct Starting {
    std::uint64_t id = 0;
    std::condition_variable_any* turn = nullptr;
  };
  std::deque<Starting> starting;
  std::map<std::uint64_t, Flight> flights;  // started jobs; the first is the oldest
  std::size_t reserved = 0;                 // the sum of the flights' reservations
  JobDone on_job_done;
  JobStarted on_job_started;
  JobRetrying on_job_retrying;

  // The first job waiting to start may be able to now. Called with the lock held.
  void wake_first_start() {
    if (!starting.empty()) starting.front().turn->notify_one();
  }
  // Every job waiting to start is to look again (the batch was stopped or the runner is
  // going). Called with the lock held.
  void wake_every_start() {
    for (const Starting& waiting_job : starting) waiting_job.turn->notify_one();
  }

  [[nodiscard]] bool fits(std::size_t more) const {
    return reserved <= config.batch_memory_budget && more <= config.batch_memory_budget - reserved;
  }

  // Sets a flight's reservation; false when the flights hold more than the budget and this
  // is not the oldest. Called with the lock held.
  bool reserve(std::uint64_t id, std::size_t bytes) {
    const auto flight = flights.find(id);
    if (flight == flights.end()) return true;
    reserved = reserved - flight->second.reserved + bytes;
    if (bytes < flight->second.reserved) {
      changed.notify_all();
      wake_first_start();
    }
    flight->second.reserved = bytes;
    return flight == flights.begin() || reserved <= config.batch_memory_budget;
  }

  // The body admission of job `id`: its input and the reply so far.
  bool admit_reply(std::uint64_t id, std::size_t input, std::size_t reply_bytes) {
    std::lock_guard lock(mutex);
    return reserve(id, input + reply_bytes);
  }

  // Before job `id` reads its whole reply: waits until the reply's reading copies fit or the
  // job is the oldest; false when the job was stopped meanwhile.
  bool reserve_reading(std::uint64_t id, std::size_t reply_bytes, std::size_t values, const std::stop_token& stop) {
    const std::size_t wanted = reply_reading_cost(reply_bytes, values);
    std::unique_lock lock(mutex);
    const bool go = changed.wait(lock, stop, [&] {
      const auto flight = flights.find(id);
      return flight == flights.begin() || flight == flights.end() ||
             (reserved - flight->second.reserved <= config.batch_memory_budget &&
              wanted <= config.batch_memory_budget - (reserved - flight->second.reserved));
    });
    if (go) (void)reserve(id, wanted);
    return go;
  }

  // Moves the waiting jobs that are due, or were stopped, to the back of the queue, and
  // returns when the next of the others is due (Clock::time_point::max() when none waits).
  // Called with the lock held.
  Clock::time_point queue_due_retries() {
    const Clock::time_point now = Clock::now();
    Clock::time_point next = Clock::time_point::max();
    bool moved = false;
    std::erase_if(waiting, [&](Job& job) {
      if (job.era == era && job.due > now) {
        next = std::min(next, job.due);
        return false;
      }
      queue.push_back(std::move(job));
      moved = true;
      return true;
    });
    if (moved) changed.notify_all();
    return next;
  }

  // True when a failed try of `job` is to be followed by another.
  [[nodiscard]] bool retries(const Job& job, const BatchOutcome& outcome) const {
    return !outcome.written() && job.attempts < retry.attempts && retry.retried != nullptr &&
           retry.retried(outcome.failure);
  }

  // Runs one try of a job taken from the queue, then reports it, or puts it back to wait for
  // its next try; called with the lock held, returns with it held.
  void run(std::unique_lock<std::mutex>& lock) {
    Job job = std::move(queue.front());
    queue.pop_front();
    ++running;
    const std::uint64_t id = next_id++;
    BatchOutcome outcome = ended(Failure::stopped, job.attempts == 0 ? "not started" : "not tried again");
    bool tried = false;

    if (job.era == era && !destroyed) {
      if (on_job_started) {
        ++reporting;
        lock.unlock();
        on_job_started(job.file);
        lock.lock();
        --reporting;
        changed.notify_all();
      }
      std::condition_variable_any turn;
      starting.push_back({id, &turn});
      lock.unlock();
      const std::size_t input = files::readable_size(job.file, config.max_input_bytes);
      lock.lock();
      turn.wait(lock, [&] {
        return destroyed || job.era != era || (starting.front().id == id && (flights.empty() || fits(input)));
      });
      const bool was_first = starting.front().id == id;
      starting.erase(std::find_if(starting.begin(), starting.end(), [id](const Starting& s) { return s.id == id; }));
      if (was_first) wake_first_start();
      if (!destroyed && job.era == era) {
        Flight& flight = flights[id];
        flight.reserved = input;
        reserved += input;
        const std::stop_token stop = flight.stop.get_token();
        lock.unlock();
        outcome = run_job(
            job.file, *job.folder, config, stop,
            [this, id, input](std::size_t body_bytes) { return admit_reply(id, input, body_bytes); },
            [this, id, &stop](std::size_t reply_bytes, std::size_t values) {
              return reserve_reading(id, reply_bytes, values, stop);
            });
        lock.lock();
        reserved -= flights[id].reserved;
        flights.erase(id);
        changed.notify_all();
        wake_first_start();
        tried = true;
        ++job.attempts;
      }
    }
    outcome.attempts = job.attempts;

    if (tried && !destroyed && job.era == era && retries(job, outcome)) {
      const std::chrono::milliseconds pause = retry.pause_before(job.attempts + 1);
      if (on_job_retrying) {
        ++reporting;
        lock.unlock();
        on_job_retrying(job.file, outcome, pause);
        lock.lock();
        --reporting;
      }
      if (!destroyed) {  // a stop() meanwhile: the job is reported as stopped at once
        job.due = Clock::now() + pause;
        waiting.push_back(std::move(job));
      }
      --running;
      changed.notify_all();
      return;
    }

    if (!destroyed && on_job_done) {
      ++reporting;
      lock.unlock();
      on_job_done(job.file, std::move(outcome));
      lock.lock();
      --reporting;
    }
    --running;  // a job has ended once it has been reported
    changed.notify_all();
  }

  // A worker runs queued jobs; with none queued it sleeps until the next retry is due, and
  // ends once nothing is queued or waiting.
  static void work(std::shared_ptr<State> state) {
    std::unique_lock lock(state->mutex);
    while (!state->destroyed) {
      const Clock::time_point next = state->queue_due_retries();
      if (!state->queue.empty()) {
        state->run(lock);
      } else if (!state->waiting.empty()) {
        (void)state->changed.wait_until(lock, next);
      } else {
        break;
      }
    }
    // The thread's idle connections go while the thread is whole (see http_request.h).
    lock.unlock();
    http_release_thread_connections();
    lock.lock();
    --state->workers;
    state->ended_threads.push_back(std::this_thread::get_id());
    state->changed.notify_all();
  }

  // The threads of workers that have left work(), taken out of `threads`; called with the
  // lock held. A thread not stored yet (start() stores it after creating it) stays listed.
  std::vector<std::thread> take_ended_threads() {
    std::vector<std::thread> ended;
    std::vector<std::thread::id> unstored;
    for (const std::thread::id id : ended_threads) {
      if (auto found = threads.find(id); found != threads.end()) {
        ended.push_back(std::move(found->second));
        threads.erase(found);
      } else {
        unstored.push_back(id);
      }
    }
    ended_threads.swap(unstored);
    return ended;
  }
};

namespace {

void join_all(std::vector<std::thread>& threads) {
  for (std::thread& thread : threads) {
    if (thread.joinable()) thread.join();
  }
}

}  // namespace

namespace {

BatchRunnerOptions with_max_jobs(std::size_t max_jobs) {
  BatchRunnerOptions options;
  options.max_jobs = max_jobs;
  return options;
}

}  // namespace

BatchRunner::BatchRunner(Config config, JobDone on_job_done, std::size_t max_jobs)
    : BatchRunner(std::move(config), std::move(on_job_done), {}, max_jobs) {}

BatchRunner::BatchRunner(Config config, JobDone on_job_done, JobStarted on_job_started, std::size_t max_jobs)
    : BatchRunner(std::move(config), Callbacks{std::move(on_job_done), std::move(on_job_started), {}},
                  with_max_jobs(max_jobs)) {}

BatchRunner::BatchRunner(Config config, Callbacks callbacks, BatchRunnerOptions options)
    : state_(std::make_shared<State>(std::move(config), std::move(callbacks), options)) {
  // The jobs' buffers run to tens of MiB (uploads, replies and their decoded copies). glibc
  // raises its mmap threshold to the size of each large block freed, after which such
  // blocks come from the per-thread arenas and stay resident when freed: the worst case,
  // measured when at most 32 jobs ran at once, was 1.25 GiB that way and 0.7 GiB with the
  // threshold fixed at 1 MiB, which hands every block of that size back to the system as it
  // is freed.
#if defined(__GLIBC__)
  static std::once_flag fixed;
  std::call_once(fixed, [] { (void)::mallopt(M_MMAP_THRESHOLD, 1 << 20); });
#endif
}

BatchRunner::~BatchRunner() {
  (void)shut_down(std::chrono::milliseconds(0));
  // The workers left end on their own; the last of them releases the state.
  std::lock_guard lock(state_->mutex);
  for (auto& [id, thread] : state_->threads) thread.detach();
  state_->threads.clear();
  state_->ended_threads.clear();
}

bool BatchRunner::shut_down(std::chrono::milliseconds limit) {
  JobDone callback;
  JobStarted started_callback;
  JobRetrying retrying_callback;
  std::deque<State::Job> dropped;
  std::vector<State::Job> dropped_retries;
  std::vector<std::thread> ended;
  bool all_ended = false;
  {
    std::unique_lock lock(state_->mutex);
    state_->destroyed = true;
    dropped.swap(state_->queue);
    dropped_retries.swap(state_->waiting);
    for (auto& [id, flight] : state_->flights) flight.stop.request_stop();
    state_->changed.notify_all();
    state_->wake_every_start();
    state_->changed.wait(lock, [&] { return state_->reporting == 0; });
    callback = std::move(state_->on_job_done);
    started_callback = std::move(state_->on_job_started);
    retrying_callback = std::move(state_->on_job_retrying);
    all_ended = state_->changed.wait_for(lock, limit, [&] { return state_->workers == 0; });
    ended = state_->take_ended_threads();
    all_ended = all_ended && state_->threads.empty();
  }
  // Each of them has left work(): joining waits for its thread-local state to go as well.
  join_all(ended);
  // The callbacks and the dropped jobs are released here, on the caller's thread.
  return all_ended;
}

void BatchRunner::start(std::vector<fs::path> files, fs::path folder) {
  if (files.empty()) return;
  {
    std::vector<std::thread> ended;
    {
      std::lock_guard lock(state_->mutex);
      ended = state_->take_ended_threads();
    }
    join_all(ended);  // they have left work(): each join is over at once
  }
  // What an earlier batch into this folder left when its process was killed goes first.
  (void)files::remove_orphaned_temporaries(folder);
  const auto shared_folder = std::make_shared<const fs::path>(std::move(folder));
  std::size_t wanted = 0;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->destroyed) return;  // shut down: nothing runs any more
    for (auto& file : files) state_->queue.push_back({std::move(file), shared_folder, state_->era, 0, {}});
    const std::size_t free_slots = state_->max_jobs - state_->workers;
    wanted = std::min(free_slots, state_->queue.size());
    state_->workers += wanted;
    state_->changed.notify_all();  // a worker sleeping until a retry is due takes them too
  }
  for (std::size_t i = 0; i < wanted; ++i) {
    try {
      std::thread thread(&State::work, state_);
      std::lock_guard lock(state_->mutex);
      const std::thread::id id = thread.get_id();
      state_->threads.emplace(id, std::move(thread));
    } catch (const std::exception&) {
      // No thread now: the jobs stay queued for the workers that run, or for wait().
      std::lock_guard lock(state_->mutex);
      state_->workers -= wanted - i;
      state_->changed.notify_all();
      break;
    }
  }
}

void BatchRunner::stop() {
  std::lock_guard lock(state_->mutex);
  ++state_->era;
  for (auto& [id, flight] : state_->flights) flight.stop.request_stop();
  state_->changed.notify_all();
  state_->wake_every_start();
}

void BatchRunner::wait() {
  std::unique_lock lock(state_->mutex);
  for (;;) {
    const State::Clock::time_point next = state_->queue_due_retries();
    const bool idle = state_->queue.empty() && state_->running == 0 && state_->waiting.empty();
    if (idle && state_->workers == 0) break;
    if (idle || state_->workers > 0) {  // idle: the workers are leaving
      state_->changed.wait(lock);
    } else if (!state_->queue.empty()) {
      state_->run(lock);  // no worker could be started: the waiting thread does the work
    } else {
      (void)state_->changed.wait_until(lock, next);
    }
  }
  // Every worker has left work(); joining them also waits for their thread-local state to go.
  std::vector<std::thread> ended = state_->take_ended_threads();
  lock.unlock();
  join_all(ended);
}

std::size_t BatchRunner::unfinished() const {
  std::lock_guard lock(state_->mutex);
  return state_->queue.size() + state_->running + state_->waiting.size();
}

}  // namespace kestrin
