/*
 * Implements the bare baselines the tool is measured against, and the timing helpers they share
 * with it. ArticleFloor keeps one easy handle and one Duktape heap across run() calls, posting
 * each stored body and decoding "str" from every reply. PostFloor repeats one POST of form_body()
 * on its own handle, and batch_floor keeps up to kMaxBatchJobs transfers going on one multi
 * handle, giving each freed slot the next file. Every reply is gathered by collect into a
 * std::string. Corpus writes the inputs to a per-process temp folder and removes it when
 * destroyed, and fresh() gives each round an empty output folder.
 */
#include "floors.h"

#include <unistd.h>

#include <ctime>
#include <fstream>
#include <iterator>
#include <system_error>

#include "rewrite/batch.h"
#include "rewrite/protocol.h"
#include "support/stand_in/stand_in.h"

namespace kestrin::bench {
namespace {

namespace fs = std::filesystem;
using test_support::shared_stand_in;

// libcurl write callback that appends to the std::string given as CURLOPT_WRITEDATA; returning the
// full size*count tells libcurl every byte was taken.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// JSON-decodes the string on the stack top and leaves its "str" member there.
duk_ret_t decode_str(duk_context* ctx, void*) {
  // Run through duk_safe_call, so a malformed reply becomes a failed call instead of a fatal
  // error; a missing member leaves undefined, which run() rejects.
  duk_json_decode(ctx, -1);
  duk_get_prop_string(ctx, -1, "str");
  return 1;
}

}  // namespace

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// ---- article --------------------------------------------------------------------------------

Text article_of(std::size_t bytes) {
  const std::string lines[] = {
      "床前明月光，疑是地上霜。举头望明月，低头思故乡。",
      "白日依山尽，黄河入海流。欲穷千里目，更上一层楼。",
      "春眠不觉晓，处处闻啼鸟。夜来风雨声，花落知多少。",
      "红豆生南国，春来发几枝。愿君多采撷，此物最相思。",
  };
  std::string gbk;
  // Whole lines are added until the size reaches `bytes`, so the result can run past `bytes` by up
  // to one GBK line.
  for (std::size_t i = 0; gbk.size() < bytes; ++i) gbk += test_support::gbk(lines[i % 4] + "\r\n");
  return Text(gbk);
}

ArticleFloor::ArticleFloor(const std::string& url, std::vector<std::string> bodies)
    : url_(url), bodies_(std::move(bodies)), curl_(curl_easy_init()),
      headers_(curl_slist_append(nullptr, "Expect:")), duk_(duk_create_heap_default()) {
  curl_easy_setopt(curl_.get(), CURLOPT_URL, url_.c_str());
  curl_easy_setopt(curl_.get(), CURLOPT_HTTPHEADER, headers_.get());
  curl_easy_setopt(curl_.get(), CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl_.get(), CURLOPT_WRITEDATA, &reply_);
}

bool ArticleFloor::run() {
  for (const std::string& body : bodies_) {
    reply_.clear();
    // The size is set, so libcurl does not take strlen of the body; the body's storage in bodies_
    // stays valid through the perform.
    curl_easy_setopt(curl_.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(curl_.get(), CURLOPT_POSTFIELDS, body.data());
    if (curl_easy_perform(curl_.get()) != CURLE_OK) return false;
    // The safe call takes the pushed reply and leaves one value, either the result or an error,
    // and duk_pop removes it on both paths, so the stack stays level across runs.
    duk_push_lstring(duk_.get(), reply_.data(), reply_.size());
    const bool ok = duk_safe_call(duk_.get(), decode_str, nullptr, 1, 1) == DUK_EXEC_SUCCESS &&
                    duk_is_string(duk_.get(), -1);
    if (ok) {
      duk_size_t length = 0;
      (void)duk_get_lstring(duk_.get(), -1, &length);
      // Summing the lengths keeps the decoded result in use.
      decoded_ += length;
    }
    duk_pop(duk_.get());
    if (!ok) return false;
  }
  return true;
}

// ---- http -----------------------------------------------------------------------------------

const std::string& form_body() {
  // Built once on first use; C++ static initialisation is thread-safe, so the 8 HTTP threads can
  // share it.
  static const std::string body = [] {
    std::string payload;
    // Letters A to Z repeated until the payload reaches 10 * 1024 = 10240 bytes.
    for (int i = 0; payload.size() < 10 * 1024; ++i) payload += static_cast<char>('A' + i % 26);
    return "id=vip&user=admin&str=" + payload + "&num=1&sign=0123456789abcdef0123456789abcdef";
  }();
  return body;
}

PostFloor::PostFloor(const std::string& url) : url_(url), easy_(curl_easy_init()) {
  const std::string lines[] = {"Accept: */*", "Referer: " + url_, "Accept-Language: zh-cn",
                               "Content-Type: application/x-www-form-urlencoded", "Expect:"};
  // Each append returns the list's new head, which the Slist takes back.
  for (const std::string& line : lines) headers_.reset(curl_slist_append(headers_.release(), line.c_str()));
  CURL* e = easy_.get();
  curl_easy_setopt(e, CURLOPT_URL, url_.c_str());
  // An empty proxy string turns off any proxy taken from the environment, so posts go straight to
  // the loopback server.
  curl_easy_setopt(e, CURLOPT_PROXY, "");
  // Stops libcurl from using signals, as handles run on several threads at once.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_USERAGENT, "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers_.get());
  curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(form_body().size()));
  curl_easy_setopt(e, CURLOPT_POSTFIELDS, form_body().data());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &reply_);
}

bool PostFloor::post(std::size_t reply_bytes) {
  reply_.clear();
  // reply_ is cleared, so the size check counts only this exchange.
  return curl_easy_perform(easy_.get()) == CURLE_OK && reply_.size() == reply_bytes;
}

// ---- batch ----------------------------------------------------------------------------------

Corpus::Corpus(int count) {
  // The pid and count in the name keep concurrent runs and corpora of different sizes apart.
  root = fs::temp_directory_path() / ("kestrin-bench-" + std::to_string(::getpid()) + "-" + std::to_string(count));
  fs::remove_all(root);
  fs::create_directories(root / "in");
  const std::string line = "春眠不觉晓，处处闻啼鸟。夜来风雨声，花落知多少。\r\n";
  std::string content;
  while (content.size() + line.size() <= kFileBytes) content += line;
  content.resize(kFileBytes, '.');
  for (int i = 0; i < count; ++i) {
    files.push_back(root / "in" / ("文章" + std::to_string(i) + ".txt"));
    std::ofstream(files.back(), std::ios::binary) << content;
  }
}

Corpus::~Corpus() {
  std::error_code ignored;
  // The error_code overload, so the destructor never throws.
  fs::remove_all(root, ignored);
}

fs::path Corpus::fresh(const std::string& name) const {
  const fs::path folder = root / name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

bool prepare_stand_in() {
  auto& stand_in = shared_stand_in();
  return stand_in.ok() && stand_in.reset() && stand_in.configure({.delay_ms = kDelayMs});
}

double batch_floor(const Corpus& corpus, const fs::path& out, bool& failed) {
  const std::string url = shared_stand_in().service_url();
  Slist headers(curl_slist_append(
      nullptr, "Content-Type: multipart/form-data; boundary=----WebKitFormBoundaryB7BfOcAAFtzC33eK"));
  headers.reset(curl_slist_append(headers.release(), "Expect:"));
  struct Transfer {
    Easy easy{curl_easy_init()};
    std::string body;
    std::string reply;
    std::size_t file = 0;
  };
  Multi multi(curl_multi_init());
  // The vector never resizes after this, so the Transfer addresses stored as CURLOPT_PRIVATE stay
  // valid.
  std::vector<Transfer> transfers(kMaxBatchJobs);
  for (auto& t : transfers) {
    curl_easy_setopt(t.easy.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(t.easy.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(t.easy.get(), CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(t.easy.get(), CURLOPT_WRITEDATA, &t.reply);
    curl_easy_setopt(t.easy.get(), CURLOPT_PRIVATE, &t);
  }
  const auto start = Clock::now();
  std::size_t next = 0;
  auto launch = [&](Transfer& t) {
    // Reading the file and building its body happen at launch, inside the timed span, as in the
    // tool's own runs.
    const fs::path& file = corpus.files[next];
    t.file = next++;
    std::ifstream in(file, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), {});
    t.body = build_upload_body(upload_file_name(file), Bytes(content)).str();
    t.reply.clear();
    curl_easy_setopt(t.easy.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.body.size()));
    curl_easy_setopt(t.easy.get(), CURLOPT_POSTFIELDS, t.body.data());
    curl_multi_add_handle(multi.get(), t.easy.get());
  };
  for (auto& t : transfers) {
    if (next < corpus.files.size()) launch(t);
  }
  int running = 1;
  while (running > 0) {
    curl_multi_perform(multi.get(), &running);
    int left = 0;
    // For each finished transfer: mark a failure on an error or an empty reply, write the reply
    // regardless, and remove the handle before it is re-added with the next file.
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      Transfer* t = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &t);
      if (message->data.result != CURLE_OK || t->reply.empty()) failed = true;
      std::ofstream(out / corpus.files[t->file].filename(), std::ios::binary) << t->reply;
      curl_multi_remove_handle(multi.get(), t->easy.get());
      if (next < corpus.files.size()) {
        launch(*t);
        // Forced back to 1, so the loop does not end when perform reported 0 just before this
        // relaunch.
        running = 1;
      }
    }
    // Waits up to 1000 ms for socket activity instead of spinning.
    if (running > 0) curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
  }
  // Spans the first launch to the last reply, including every file read and write.
  return seconds_since(start);
}

}  // namespace kestrin::bench
