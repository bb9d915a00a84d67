// Hostile replies: what reading one costs (memory and time), and a batch of them.
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "reply_memory.h"
#include "rewrite/batch.h"
#include "rewrite/config.h"
#include "rewrite/protocol.h"
#include "support/stand_in/stand_in.h"

namespace kestrin::bench {
namespace {

namespace fs = std::filesystem;

long peak_rss_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
long status_kib(const std::string& field) {
  // Returns 0 when the file cannot be read or the field is absent. stol parses the number after
  // the colon, skipping the leading whitespace and stopping at the " kB" unit.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return 0;
}
long current_rss_kib() { return status_kib("VmRSS"); }
long high_water_rss_kib() { return status_kib("VmHWM"); }

// User plus system CPU time of the process so far, in seconds. The two microsecond parts are added
// before dividing, so their sum may pass a million without harm.
double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The engine's default string hash (Bernstein's, seeded) reads only every step-th byte from the
// end, step = length / 32 + 1, so names of one length that differ only in the bytes it skips
// have one hash whatever the seed. Names of 96 bytes: step 4, bytes 95, 91, ..., 3 read.
std::vector<std::string> colliding_names(std::size_t count) {
  std::vector<std::string> names;
  // Each n is written in base 26 into the bytes the hash skips, lowest digit first. For n = 27,
  // bytes 0 and 1 become 'b' and 'b', while byte 3 and every fourth byte after it stay 'c', so the
  // hash sees the same bytes in every name.
  for (std::size_t n = 0; n < count; ++n) {
    std::string name(96, 'c');
    std::size_t rest = n;
    for (std::size_t i = 0; i < name.size() && rest > 0; ++i) {
      if (i % 4 == 3) continue;  // read by the hash: stays 'c'
      name[i] = static_cast<char>('a' + rest % 26);
      rest /= 26;
    }
    names.push_back(std::move(name));
  }
  return names;
}

// The counterpart of colliding_names for plain_spread: names numbered in their prefix and padded
// with 'x' to 160 bytes, with no bytes chosen to match what the hash reads.
std::vector<std::string> plain_names(std::size_t count) {
  std::vector<std::string> names;
  for (std::size_t n = 0; n < count; ++n) {
    std::string name = "name" + std::to_string(n);
    name.resize(160, 'x');
    names.push_back(std::move(name));
  }
  return names;
}

// {"str":"a","pad":[{names 0..per-1},{...},...]} with `objects` objects.
std::string objects_of(const std::vector<std::string>& names, std::size_t objects) {
  // Each object takes the next per names in order, and the last names.size() % objects names go
  // unused: 99,980 names in 10 objects give 9,998 members each.
  const std::size_t per = names.size() / objects;
  std::string json = R"({"str":"a","pad":[)";
  for (std::size_t o = 0; o < objects; ++o) {
    json += o ? ",{" : "{";
    for (std::size_t i = 0; i < per; ++i) json += (i ? ",\"" : "\"") + names[o * per + i] + "\":0";
    json += "}";
  }
  return json + "]}";
}

// Builds the body for one case name. An unknown name gives the empty string, which
// run_reply_reading reports as no such case. Every case but one_string puts its load in a "pad"
// array beside a one-character "str".
std::string reply_case(const std::string& name) {
  if (name == "empty_objects") {  // 100,000 values in 0.3 MB
    std::string json = R"({"str":"a","pad":[)";
    for (int i = 0; i < 99'996; ++i) json += i ? ",{}" : "{}";
    return json + "]}";
  }
  if (name == "members") {  // ten objects of 9,999 short members
    std::vector<std::string> names;
    for (int i = 0; i < 99'980; ++i) names.push_back("m" + std::to_string(i));
    return objects_of(names, 10);
  }
  if (name == "long_strings") {  // 99,990 strings of 300 bytes: 30 MB
    std::string json = R"({"str":"a","pad":[)";
    const std::string item = "\"" + std::string(300, 's') + "\"";
    for (int i = 0; i < 99'990; ++i) json += (i ? "," : "") + item;
    return json + "]}";
  }
  if (name == "one_string") return R"({"str":")" + std::string(std::size_t{30} << 20, 'x') + "\"}";
  if (name == "colliding_one_object") return objects_of(colliding_names(9'999), 1);
  if (name == "colliding_spread") return objects_of(colliding_names(99'980), 10);
  if (name == "plain_spread") return objects_of(plain_names(99'980), 10);
  if (name == "colliding_values") {
    std::string json = R"({"str":"a","pad":[)";
    const std::vector<std::string> names = colliding_names(99'990);
    for (std::size_t i = 0; i < names.size(); ++i) json += (i ? ",\"" : "\"") + names[i] + "\"";
    return json + "]}";
  }
  return {};
}

}  // namespace

// Reads one hostile body in this process and times read_answer alone. It prints how far peak RSS
// rose above the RSS just before the read, so the cost of building the body stays out of the
// figure.
int run_reply_reading(const char* name, const char* caps) {
  std::string body = reply_case(name);
  if (body.empty()) {
    std::fprintf(stderr, "no such case: %s\n", name);
    return 1;
  }
  const std::size_t bytes = body.size();
  ReplyReading reading = reply_reading(Config{});
  if (std::strcmp(caps, "off") == 0) reading.max_values = reading.max_members = reading.max_depth = 0;
  std::size_t values = 0;
  // admit always returns true, so it never stops the reading. It only keeps the last count it was
  // handed, which is printed as values.
  reading.admit = [&](std::size_t, std::size_t counted) {
    values = counted;
    return true;
  };
  // The response is filled in by hand as a 200 with no error, and the body is moved in rather than
  // fetched.
  HttpResponse response;
  response.error = HttpError::none;
  response.status = 200;
  response.body = Bytes(std::move(body));
  // The peak so far (building the body) is not the reading's: start the peak afresh.
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = current_rss_kib();
  const auto start = std::chrono::steady_clock::now();
  const Answer answer = read_answer(std::move(response), false, StrForm::gbk, reading);
  const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
  std::printf("case=%s bytes=%zu values=%zu rss_growth_kib=%ld seconds=%.3f outcome=\"%s\"\n", name, bytes, values,
              high_water_rss_kib() - before, seconds.count(), answer.outcome.describe().c_str());
  return 0;
}

int run_reply_batch(const char* fault, const char* caps) {
  test_support::StandIn stand_in;
  if (!stand_in.ok() || !stand_in.configure({.fault = fault, .huge_bytes = 30'000'000})) {
    std::fprintf(stderr, "the stand-in is not running\n");
    return 1;
  }
  const fs::path root = fs::temp_directory_path() / ("kestrin-bench-reply-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "in");
  fs::create_directories(root / "out");
  std::vector<fs::path> files;
  for (std::size_t i = 0; i < kMaxBatchJobs; ++i) {
    files.push_back(root / "in" / ("f" + std::to_string(i) + ".txt"));
    std::ofstream(files.back()) << "text " << i;
  }
  Config config;
  config.endpoints.batch_host = Text(stand_in.host());
  if (std::strcmp(caps, "off") == 0) config.max_reply_values = config.max_reply_members = config.max_reply_depth = 0;
  std::atomic<int> written{0};
  std::string outcome;
  // outcome keeps the description of whichever job set it last, and the mutex keeps the done
  // callbacks from writing the string at the same time.
  std::mutex outcome_mutex;
  BatchRunnerOptions options;
  // Retries are kept short (three attempts, first pause 10 ms), so waiting adds little to the
  // measured time of a retrying fault.
  options.retry.attempts = 3;
  options.retry.first_pause = std::chrono::milliseconds(10);
  const auto start = std::chrono::steady_clock::now();
  {
    // The runner is made inside the block so that its destructor runs before the clock is read,
    // and its teardown counts in seconds.
    BatchRunner runner(config, {.done = [&](const fs::path&, BatchOutcome o) {
                                  if (o.written()) written.fetch_add(1);
                                  const std::lock_guard lock(outcome_mutex);
                                  outcome = o.describe();
                                },
                                .started = {},
                                .retrying = {}},
                       options);
    runner.start(files, root / "out");
    runner.wait();
  }
  const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
  const auto stats = stand_in.stats();
  std::printf("fault=%s caps=%s peak_rss_kib=%ld seconds=%.2f cpu_seconds=%.2f uploads=%lld written=%d outcome=\"%s\"\n",
              fault, caps, peak_rss_kib(), seconds.count(), cpu_seconds(), stats ? stats->batch_requests : -1LL,
              written.load(), outcome.c_str());
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return 0;
}

}  // namespace kestrin::bench
