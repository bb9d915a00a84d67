// The history store at its default cap: 1,000 runs of about 10 KB of Chinese each (input
// and output 5 KB apiece). Prints the time to fill it, the time of searches (indexed, three
// characters or more, and scanned, shorter) and the store's size on disk. Asserts nothing.
//   kestrin_history_bench [folder]   (a scratch folder; the system's temporary folder by default)
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "history/history_store.h"

namespace {

using kestrin::Utf8Text;
namespace history = kestrin::history;
using Clock = std::chrono::steady_clock;

// About `bytes` bytes of UTF-8 from 3,000 common CJK characters, with punctuation.
std::string chinese(std::mt19937& random, std::size_t bytes) {
  std::string text;
  while (text.size() < bytes) {
    const char32_t c = (random() % 12 == 0) ? U'，' : static_cast<char32_t>(0x4E00 + random() % 3000);
    text += static_cast<char>(0xE0 | (c >> 12));
    text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (c & 0x3F));
  }
  return text;
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path folder =
      (argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::temp_directory_path()) / "kestrin-history-bench";
  std::filesystem::remove_all(folder);
  const std::string path = (folder / "history.db").string();
  history::HistoryStore store = history::HistoryStore::open(path);
  if (!store.ok()) {
    std::fprintf(stderr, "cannot open %s: %s\n", path.c_str(), store.failure().reason.c_str());
    return 1;
  }
  std::mt19937 random(2024);
  std::vector<std::string> inputs;
  const auto fill_start = Clock::now();
  for (int i = 0; i < 1000; ++i) {
    history::RunRecord run;
    run.started_ms = i;
    run.host = "api.kestrinseo.com";
    run.passes_asked = run.passes_done = 3;
    inputs.push_back(chinese(random, 5 * 1024));
    run.input = Utf8Text(inputs.back());
    run.output = Utf8Text(chinese(random, 5 * 1024));
    if (!store.record_run(run).ok()) {
      std::fprintf(stderr, "record failed\n");
      return 1;
    }
  }
  const double fill_ms = ms_since(fill_start);

  struct Query {
    const char* what;
    std::string text;
  };
  const std::vector<Query> queries = {
      {"6 characters, in one input", inputs[500].substr(3000, 18)},
      {"3 characters", inputs[10].substr(600, 9)},
      {"2 characters (scan)", inputs[20].substr(900, 6)},
      {"1 character (scan)", inputs[30].substr(300, 3)},
      {"8 characters, nowhere", "这句话哪里都没有啊"},
  };
  std::printf("history store: 1000 runs of 10 KB filled in %.0f ms\n", fill_ms);
  for (const Query& q : queries) {
    constexpr int kRounds = 20;
    std::size_t found = 0;
    const auto start = Clock::now();
    for (int round = 0; round < kRounds; ++round) found = store.search(q.text, 1000).value.size();
    std::printf("search %-30s %8.2f ms  (%zu runs found)\n", q.what, ms_since(start) / kRounds, found);
  }
  const auto list_start = Clock::now();
  const std::size_t listed = store.list(1000).value.size();
  std::printf("list of all %zu runs: %.2f ms\n", listed, ms_since(list_start));
  std::printf("pages in use: %.1f MiB\n", static_cast<double>(store.used_bytes().value) / (1 << 20));
  store = history::HistoryStore::open(path);  // the first store closes: the WAL is checkpointed
  std::uintmax_t on_disk = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) on_disk += entry.file_size();
  std::printf("on disk (database, WAL, shared memory): %.1f MiB\n", static_cast<double>(on_disk) / (1 << 20));
  std::filesystem::remove_all(folder);
  return 0;
}
