// kestrin-stand-in-launcher [PORT]: starts and stops stand-ins for tests that cannot start a
// host program themselves (the Windows build's tests under wine). Listens on 127.0.0.1:PORT
// (0 or nothing: any free port) and prints "kestrin-stand-in-launcher listening on
// 127.0.0.1:PORT" on stdout once it accepts connections. One request per connection:
//   POST /_start          starts a kestrin-stand-in; answers "PORT PID"
//   POST /_stop  (PORT)   stops the stand-in on that port; answers "stopped"
//   GET  /_health         answers "ok"
// Every stand-in it started ends with it: they are its children, all started on its main
// thread, whatever connection asked (the server core serves each on a thread of its own).
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "support/http_server.h"
#include "support/stand_in/stand_in.h"

namespace {

using kestrin::test_support::StandIn;
using kestrin::testing::HttpReply;
using kestrin::testing::HttpRequest;
using kestrin::testing::HttpServer;
using kestrin::testing::HttpServerOptions;

// Work handed from the server's connection threads to the main thread, which does it in
// arrival order: a stand-in ends with the thread that started it, so every one is started
// (and stopped) there.
class MainThreadWork {
 public:
  // Runs `job` on the main thread and returns its result once it is done.
  std::string run(std::function<std::string()> job) {
    std::packaged_task<std::string()> task(std::move(job));
    std::future<std::string> result = task.get_future();
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(task));
    }
    arrived_.notify_one();
    return result.get();
  }

  // Does the work as it comes, for ever; called on the main thread.
  [[noreturn]] void serve() {
    while (true) {
      std::unique_lock lock(mutex_);
      arrived_.wait(lock, [this] { return !queue_.empty(); });
      std::packaged_task<std::string()> task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      task();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<std::packaged_task<std::string()>> queue_;
};

std::string reply(const char* status, const std::string& body) {
  return std::string("HTTP/1.1 ") + status + "\r\nContent-Type: text/plain\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// The answer to one request, with the stand-ins it started so far; on the main thread.
std::string answer(const HttpRequest& request, std::map<int, std::unique_ptr<StandIn>>& running) {
  if (request.method == "POST" && request.target == "/_start") {
    auto stand_in = std::make_unique<StandIn>();
    if (!stand_in->ok()) return reply("503 Service Unavailable", stand_in->error());
    const int started = stand_in->port();
    const std::string body = std::to_string(started) + " " + std::to_string(stand_in->process_id());
    running[started] = std::move(stand_in);
    return reply("200 OK", body);
  }
  if (request.method == "POST" && request.target == "/_stop") {
    const auto it = running.find(std::atoi(request.body.c_str()));
    if (it == running.end()) return reply("404 Not Found", "no such stand-in");
    running.erase(it);
    return reply("200 OK", "stopped");
  }
  if (request.method == "GET" && request.target == "/_health") return reply("200 OK", "ok");
  return reply("400 Bad Request", "unknown request");
}

}  // namespace

int main(int argc, char** argv) {
  const int wanted = argc > 1 ? std::atoi(argv[1]) : 0;
  MainThreadWork main_thread;
  std::map<int, std::unique_ptr<StandIn>> running;  // touched on the main thread only
  HttpServer server(HttpServerOptions{.port = wanted, .backlog = 64, .read_timeout = std::chrono::seconds(10)},
                    [&](const HttpRequest& request) {
                      return HttpReply{.bytes = main_thread.run([&] { return answer(request, running); }),
                                       .then = HttpReply::Then::close};
                    });
  if (!server.ok()) {
    std::fprintf(stderr, "kestrin-stand-in-launcher: cannot listen on 127.0.0.1:%d\n", wanted);
    return 1;
  }
  std::printf("kestrin-stand-in-launcher listening on 127.0.0.1:%d\n", server.port());
  std::fflush(stdout);
  main_thread.serve();
}
