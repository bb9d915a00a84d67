// http_request POSTs of a 10 KB form body to a loopback server that answers at once, from
// 1 and from 8 threads, each beside the floor: the same POSTs through a bare libcurl easy
// handle that each thread keeps and reuses. items_per_second is requests per second.
#include <benchmark/benchmark.h>

#include <string>

#include "floors.h"
#include "http/http_request.h"
#include "support/loopback_server.h"

namespace {

using kestrin::Text;

// A keep-alive server, one thread per connection, that records nothing.
kestrin::testing::LoopbackServer& server() {
  static kestrin::testing::LoopbackServer instance(
      [](const std::string&) {
        return kestrin::testing::ScriptedReply{kestrin::testing::http_reply("200 OK", "{\"str\":\"ok\"}")};
      },
      false);
  return instance;
}

void BM_HttpPostFloor(benchmark::State& state) {
  kestrin::bench::PostFloor floor(server().url("/api.php"));
  for (auto _ : state) {
    if (!floor.post(12)) {
      state.SkipWithError("the floor's POST failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_HttpRequestPost(benchmark::State& state) {
  const Text url(server().url("/api.php"));
  const Text body(kestrin::bench::form_body());
  for (auto _ : state) {
    const kestrin::Bytes reply = kestrin::http_request(url, {.method = kestrin::kHttpPost, .text_body = body});
    if (reply.size() != 12) {
      state.SkipWithError("http_request failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_HttpPostFloor)->Threads(1)->UseRealTime();
BENCHMARK(BM_HttpRequestPost)->Threads(1)->UseRealTime();
BENCHMARK(BM_HttpPostFloor)->Threads(8)->UseRealTime();
BENCHMARK(BM_HttpRequestPost)->Threads(8)->UseRealTime();

}  // namespace
