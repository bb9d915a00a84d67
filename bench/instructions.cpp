// kestrin_instructions: the client's own work, counted in instructions by callgrind. Run it
// under valgrind --tool=callgrind --instr-atstart=no (scripts/bench does): one side runs once
// unmeasured (the tool keeps its script engine between runs, the floor its heap), then once
// with instrumentation on, so that the process's count ("Collected") is that one run's, every
// thread of it, and none of the stand-in's work (another process). One process per side and
// round; scripts/bench alternates which side goes first. Out of valgrind the client requests
// do nothing and the program merely runs the side twice.
//
//   kestrin_instructions article tool|floor
//     rewrite_article, 20 passes of a 10 KB article, or the article's floor below.
//   kestrin_instructions batch tool|floor
//     BatchRunner, 1,000 files of 4 KB, the stand-in answering at once, or the batch's floor.
//
// The article's floor does what any client of this protocol must, written plainly in one
// function: GBK to UTF-8 by table, Base64 and MD5 (OpenSSL), the POST on one reused libcurl
// handle, JSON.parse of the reply in Duktape on a heap kept across passes, "str" back to GBK
// by table. The batch's floor: one multi handle with as many transfers at once as the tool
// runs jobs; each file is read and its upload built when its transfer starts, and each reply,
// as its transfer ends, is JSON.parsed on one kept Duktape heap, its "str" made GBK by table
// and written to a temporary file renamed to the file's name. Prints "ok" and the characters
// decoded on stdout; exit status 1 when a side fails.
#include <curl/curl.h>
#include <duktape.h>
#include <openssl/evp.h>
#include <valgrind/callgrind.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "floors.h"
#include "rewrite/article.h"
#include "rewrite/batch.h"
#include "rewrite/protocol.h"
#include "support/stand_in/stand_in.h"
#include "text/cp936_tables.h"

namespace {

namespace bench = kestrin::bench;
namespace cp936 = kestrin::cp936;

std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

duk_ret_t decode_str(duk_context* ctx, void*) {
  duk_json_decode(ctx, -1);
  duk_get_prop_string(ctx, -1, "str");
  return 1;
}

// Appends UTF-8 `s` (all of it in the BMP here, as the stand-in answers) to `gbk` in GBK.
void append_gbk(const cp936::EncodeTable& encode, const unsigned char* s, std::size_t n, std::string& gbk) {
  for (std::size_t i = 0; i < n;) {
    char32_t c = s[i];
    if (c < 0x80) {
      i += 1;
    } else if (c < 0xE0) {
      c = ((c & 0x1F) << 6) | (s[i + 1] & 0x3F);
      i += 2;
    } else {
      c = ((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
      i += 3;
    }
    const std::uint16_t code = encode.code[c];
    if (code > 0xFF) gbk += static_cast<char>(code >> 8);
    gbk += static_cast<char>(code & 0xFF);
  }
}

// The floor's heap and handle, kept across runs as a client may keep them.
struct FloorState {
  bench::Easy easy{curl_easy_init()};
  bench::Slist headers{curl_slist_append(nullptr, "Expect:")};
  bench::DukHeap duk{duk_create_heap_default()};
};

// `passes` passes of `article` (GBK); the characters of the last "str" in GBK, 0 on failure.
std::size_t article_floor(FloorState& state, const std::string& url, const std::string& article, int passes) {
  const cp936::DecodeTable& decode = *cp936::decode_table();
  const cp936::EncodeTable& encode = *cp936::encode_table();
  std::string gbk;
  for (std::size_t i = 0; i < article.size(); ++i) {  // CR LF travels as backslash, n
    if (article[i] == '\r' && i + 1 < article.size() && article[i + 1] == '\n') {
      gbk += "\\n";
      ++i;
    } else {
      gbk += article[i];
    }
  }
  std::string utf8, payload, body, reply;
  unsigned char digest[16];
  char sign[33];
  CURL* e = state.easy.get();
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, state.headers.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &reply);
  duk_context* ctx = state.duk.get();
  for (int pass = 0; pass < passes; ++pass) {
    utf8.clear();
    const auto* g = reinterpret_cast<const unsigned char*>(gbk.data());
    for (std::size_t i = 0; i < gbk.size(); ++i) {
      if (g[i] < 0x80) {
        utf8 += static_cast<char>(g[i]);
      } else if (i + 1 < gbk.size()) {
        const auto& u = decode.pair_utf8[(g[i] - cp936::kFirstLead) * 256 + g[i + 1]];
        utf8.append(reinterpret_cast<const char*>(u.bytes.data()), u.length);
        ++i;
      }
    }
    payload.resize(4 * ((utf8.size() + 2) / 3));
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(payload.data()),
                    reinterpret_cast<const unsigned char*>(utf8.data()), static_cast<int>(utf8.size()));
    const std::string signed_text = "c60f1a2b7d8e09f" + payload;
    unsigned int length = 0;
    EVP_Digest(signed_text.data(), signed_text.size(), digest, &length, EVP_md5(), nullptr);
    for (int i = 0; i < 16; ++i) std::snprintf(sign + 2 * i, 3, "%02x", digest[i]);
    body = "id=vip&user=admin&str=" + payload + "&num=1&sign=" + sign;
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.data());
    reply.clear();
    if (curl_easy_perform(e) != CURLE_OK) return 0;
    duk_push_lstring(ctx, reply.data(), reply.size());
    if (duk_safe_call(ctx, decode_str, nullptr, 1, 1) != DUK_EXEC_SUCCESS || !duk_is_string(ctx, -1)) {
      duk_pop(ctx);
      return 0;
    }
    duk_size_t n = 0;
    const auto* s = reinterpret_cast<const unsigned char*>(duk_get_lstring(ctx, -1, &n));
    gbk.clear();
    append_gbk(encode, s, n, gbk);
    duk_pop(ctx);
  }
  return gbk.size();
}

// The batch's floor over `files` into `out`; the bytes written, 0 when a file failed.
std::size_t batch_floor(duk_context* ctx, const std::string& url, const std::vector<std::filesystem::path>& files,
                        const std::filesystem::path& out) {
  const cp936::EncodeTable& encode = *cp936::encode_table();
  bench::Slist headers(curl_slist_append(
      nullptr, "Content-Type: multipart/form-data; boundary=----WebKitFormBoundaryB7BfOcAAFtzC33eK"));
  headers.reset(curl_slist_append(headers.release(), "Expect:"));
  struct Transfer {
    bench::Easy easy{curl_easy_init()};
    std::string body;
    std::string reply;
    std::size_t file = 0;
  };
  bench::Multi multi(curl_multi_init());
  std::vector<Transfer> transfers(kestrin::kMaxBatchJobs);
  for (auto& t : transfers) {
    curl_easy_setopt(t.easy.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(t.easy.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(t.easy.get(), CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(t.easy.get(), CURLOPT_WRITEDATA, &t.reply);
    curl_easy_setopt(t.easy.get(), CURLOPT_PRIVATE, &t);
  }
  std::size_t next = 0, written = 0;
  bool failed = false;
  std::string gbk;
  const auto launch = [&](Transfer& t) {
    t.file = next++;
    std::ifstream in(files[t.file], std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), {});
    t.body = kestrin::build_upload_body(kestrin::upload_file_name(files[t.file]), kestrin::Bytes(content)).str();
    t.reply.clear();
    curl_easy_setopt(t.easy.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.body.size()));
    curl_easy_setopt(t.easy.get(), CURLOPT_POSTFIELDS, t.body.data());
    curl_multi_add_handle(multi.get(), t.easy.get());
  };
  for (auto& t : transfers) {
    if (next < files.size()) launch(t);
  }
  int running = 1;
  while (running > 0) {
    curl_multi_perform(multi.get(), &running);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      Transfer* t = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &t);
      duk_push_lstring(ctx, t->reply.data(), t->reply.size());
      if (message->data.result != CURLE_OK ||
          duk_safe_call(ctx, decode_str, nullptr, 1, 1) != DUK_EXEC_SUCCESS || !duk_is_string(ctx, -1)) {
        failed = true;
      } else {
        duk_size_t n = 0;
        const auto* s = reinterpret_cast<const unsigned char*>(duk_get_lstring(ctx, -1, &n));
        gbk.clear();
        append_gbk(encode, s, n, gbk);
        const std::filesystem::path target = out / files[t->file].filename();
        std::filesystem::path temporary = target;
        temporary += ".part";
        std::ofstream(temporary, std::ios::binary) << gbk;
        std::error_code error;
        std::filesystem::rename(temporary, target, error);
        failed = failed || static_cast<bool>(error);
        written += gbk.size();
      }
      duk_pop(ctx);
      curl_multi_remove_handle(multi.get(), t->easy.get());
      if (next < files.size()) {
        launch(*t);
        running = 1;
      }
    }
    if (running > 0) curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
  }
  return failed ? 0 : written;
}

// Runs `side` once unmeasured (what it keeps between runs is then made), then once under
// instrumentation: the process's count is that run's alone. True when both runs succeeded.
bool measure(const char* what, const std::function<bool()>& side) {
  if (!side()) {
    std::fprintf(stderr, "kestrin_instructions: the %s's warm-up failed\n", what);
    return false;
  }
  CALLGRIND_START_INSTRUMENTATION;
  const bool ok = side();
  CALLGRIND_STOP_INSTRUMENTATION;
  if (!ok) std::fprintf(stderr, "kestrin_instructions: the %s failed\n", what);
  return ok;
}

int batch(bool tool) {
  auto& stand_in = kestrin::test_support::shared_stand_in();
  if (!stand_in.ok() || !stand_in.reset()) {
    std::fprintf(stderr, "kestrin_instructions: the stand-in does not run\n");
    return 1;
  }
  const bench::Corpus corpus(1000);
  const kestrin::Config config = stand_in.config();
  const std::string url = stand_in.service_url();
  bench::DukHeap duk(duk_create_heap_default());
  std::size_t decoded = 0;
  const auto tool_side = [&] {
    std::atomic<std::size_t> bad{0};
    kestrin::BatchRunner runner(config, [&](const std::filesystem::path&, kestrin::BatchOutcome outcome) {
      if (!outcome.written()) bad.fetch_add(1);
    });
    runner.start(corpus.files, corpus.fresh("out-tool"));
    runner.wait();
    decoded += corpus.files.size();
    return bad.load() == 0;
  };
  const auto floor_side = [&] {
    const std::size_t n = batch_floor(duk.get(), url, corpus.files, corpus.fresh("out-floor"));
    decoded += n;
    return n > 0;
  };
  if (!measure("batch", tool ? std::function<bool()>(tool_side) : floor_side)) return 1;
  std::printf("ok %zu\n", decoded);
  return 0;
}

int article(bool tool) {
  auto& stand_in = kestrin::test_support::shared_stand_in();
  if (!stand_in.ok() || !stand_in.reset()) {
    std::fprintf(stderr, "kestrin_instructions: the stand-in does not run\n");
    return 1;
  }
  const int passes = 20;
  const kestrin::Text text = bench::article_of(10 * 1024);
  const std::string gbk(text.view());
  const kestrin::Config config = stand_in.config();
  const std::string url = stand_in.service_url();
  FloorState floor;
  std::size_t decoded = 0;
  const auto tool_side = [&] {
    const kestrin::RewriteResult result = kestrin::rewrite_article(text, passes, config);
    decoded += result.output.size();
    return !result.output.empty();
  };
  const auto floor_side = [&] {
    const std::size_t n = article_floor(floor, url, gbk, passes);
    decoded += n;
    return n > 0;
  };
  if (!measure("article", tool ? std::function<bool()>(tool_side) : floor_side)) return 1;
  std::printf("ok %zu\n", decoded);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  const std::string side = argc > 2 ? argv[2] : "";
  if (side == "tool" || side == "floor") {
    if (what == "article") return article(side == "tool");
    if (what == "batch") return batch(side == "tool");
  }
  std::fprintf(stderr, "usage: kestrin_instructions article|batch tool|floor\n");
  return 2;
}
