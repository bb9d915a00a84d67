// kestrin_instructions: the client's own work, counted in instructions by callgrind. Run it
// under valgrind --tool=callgrind (scripts/bench does): each measured stretch starts from
// zeroed counters and ends in a dump named after its side ("tool" or "floor") and round, so
// that only that stretch is counted, and none of the stand-in's work (another process). Out of
// valgrind the client requests do nothing and the program merely runs both sides.
//
//   kestrin_instructions article ROUNDS
//     rewrite_article, 20 passes of a 10 KB article, against the floor below; the sides take
//     turns at going first, after one unmeasured run of each (the tool keeps its script
//     engine between runs, the floor its heap).
//
// The article's floor does what any client of this protocol must, written plainly in one
// function: GBK to UTF-8 by table, Base64 and MD5 (OpenSSL), the POST on one reused libcurl
// handle, JSON.parse of the reply in Duktape on a heap kept across passes, "str" back to GBK
// by table. Prints "ok" and the characters decoded on stdout; exit status 1 when a side fails.
#include <curl/curl.h>
#include <duktape.h>
#include <openssl/evp.h>
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "floors.h"
#include "rewrite/article.h"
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
    for (std::size_t i = 0; i < n;) {  // UTF-8 (all of it in the BMP here) to GBK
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
    duk_pop(ctx);
  }
  return gbk.size();
}

int article(int rounds) {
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
  if (!tool_side() || !floor_side()) {
    std::fprintf(stderr, "kestrin_instructions: the article's warm-up failed\n");
    return 1;
  }
  for (int round = 0; round < rounds; ++round) {
    for (int turn = 0; turn < 2; ++turn) {
      const bool tool = (round + turn) % 2 == 0;
      CALLGRIND_ZERO_STATS;
      const bool ok = tool ? tool_side() : floor_side();
      if (tool) {
        CALLGRIND_DUMP_STATS_AT("tool");
      } else {
        CALLGRIND_DUMP_STATS_AT("floor");
      }
      if (!ok) {
        std::fprintf(stderr, "kestrin_instructions: the article's %s failed\n", tool ? "tool" : "floor");
        return 1;
      }
    }
  }
  std::printf("ok %zu\n", decoded);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  if (what == "article" && rounds > 0) return article(rounds);
  std::fprintf(stderr, "usage: kestrin_instructions article ROUNDS\n");
  return 2;
}
