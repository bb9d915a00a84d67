/*
 * Builds the pieces of the scripted HTTP server. http_reply writes raw reply text, parse_request
 * takes a recorded request apart, and LoopbackServer wraps an HttpServer whose callback picks a
 * reply through handler_ and then records the request. The default handler pops replies from a
 * queue that shares mutex_ with the record list, so a test thread can queue replies while
 * connection threads use them up. record wakes wait_for_requests through arrived_. FullListener
 * opens a listener with a backlog of 0 and fills it with its own non-blocking connects, so later
 * connects hang.
 */
#include "support/loopback_server.h"

#include <stdexcept>

namespace kestrin::testing {

// Content-Length always comes from body's byte count, and header_lines are appended after it
// unchecked; e.g. status "200 OK" and body "ok" give "HTTP/1.1 200 OK\r\nContent-Length:
// 2\r\n\r\nok".
std::string http_reply(std::string_view status, std::string_view body, const std::vector<std::string>& header_lines) {
  std::string reply = "HTTP/1.1 ";
  reply.append(status).append("\r\nContent-Length: ").append(std::to_string(body.size())).append("\r\n");
  for (const std::string& line : header_lines) reply.append(line).append("\r\n");
  reply.append("\r\n").append(body);
  return reply;
}

ParsedRequest parse_request(std::string_view raw) {
  ParsedRequest parsed;
  // Without a blank line the whole input counts as head and the body stays empty; complete tells
  // the two cases apart.
  const std::size_t head_end = raw.find("\r\n\r\n");
  parsed.complete = head_end != std::string_view::npos;
  const std::string_view head = raw.substr(0, parsed.complete ? head_end : raw.size());
  if (parsed.complete) parsed.body = std::string(raw.substr(head_end + 4));

  std::size_t start = 0;
  bool first = true;
  // The test is `<=` so that an empty head still yields one line: an empty raw gives request_line
  // "" and no header lines, and an unfinished head ending in CR LF gets a final empty header line.
  while (start <= head.size()) {
    std::size_t end = head.find("\r\n", start);
    if (end == std::string_view::npos) end = head.size();
    const std::string line(head.substr(start, end - start));
    if (first) {
      parsed.request_line = line;
      first = false;
    } else {
      parsed.header_lines.push_back(line);
    }
    // Skips the CR LF; when end was head.size() this moves start past the end and ends the loop.
    start = end + 2;
  }
  return parsed;
}

// The delegated handler captures this, but it only runs once server_ has started, and by then
// mutex_ and queued_ exist.
LoopbackServer::LoopbackServer()
    : LoopbackServer([this](const std::string& request) { return next_queued(request); }) {}

// Members are initialised in declaration order and server_ is declared last, so handler_, the
// mutex and the queue are built before its threads can call back.
LoopbackServer::LoopbackServer(Handler handler, bool record)
    : handler_(std::move(handler)),
      record_requests_(record),
      server_(HttpServerOptions{.hang_up_on_non_http = true},
              [this](const HttpRequest& request) {
                // The reply is chosen before the request is recorded, so once wait_for_requests
                // sees n requests, the nth reply has already been picked.
                ScriptedReply reply = handler_(request.raw);
                this->record(request.raw);
                return reply;
              },
              [this](std::string raw) { this->record(std::move(raw)); }) {
  if (!server_.ok()) throw std::runtime_error("loopback server: socket, bind or listen failed");
}

LoopbackServer::~LoopbackServer() { stop(); }

std::string LoopbackServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port()) + std::string(path);
}

void LoopbackServer::queue(ScriptedReply reply) {
  std::lock_guard lock(mutex_);
  queued_.push_back(std::move(reply));
}

void LoopbackServer::queue(std::string bytes, ScriptedReply::Then then) {
  queue(ScriptedReply{std::move(bytes), then});
}

std::vector<std::string> LoopbackServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool LoopbackServer::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The predicate is checked again on every wake, spurious ones included; the result is false only
  // if the count is still short at the time-out.
  return arrived_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

ScriptedReply LoopbackServer::next_queued(const std::string&) {
  std::lock_guard lock(mutex_);
  // An empty queue never blocks: it answers 200 with body "ok" and keeps the connection open.
  if (queued_.empty()) return {http_reply("200 OK", "ok"), ScriptedReply::Then::keep_open};
  ScriptedReply reply = std::move(queued_.front());
  queued_.pop_front();
  return reply;
}

void LoopbackServer::record(std::string request) {
  std::lock_guard lock(mutex_);
  // With recording off nothing is stored and no waiter is woken, so wait_for_requests with n > 0
  // can only time out.
  if (!record_requests_) return;  // a benchmark's server keeps nothing
  requests_.push_back(std::move(request));
  arrived_.notify_all();
}

FullListener::FullListener() {
  // A backlog of 0 leaves room for one connection; once it is queued, Linux (and wine, which
  // runs on Linux sockets) drops further connection requests instead of refusing them.
  listener_ = net::listen_loopback(0, 0, port_);
  if (!listener_.valid()) throw std::runtime_error("full listener: socket, bind or listen failed");
  // Four connects are tried although the queue holds one; they are non-blocking so the constructor
  // never waits on the dropped ones, and fillers that failed outright are simply left out.
  for (int i = 0; i < 4; ++i) {
    net::Socket filler = net::connect_loopback(port_, true);  // in progress or queued
    if (filler.valid()) fillers_.push_back(std::move(filler));
  }
}

FullListener::~FullListener() = default;

std::string FullListener::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

}  // namespace kestrin::testing
