// The codecs and the line-break folding on 1 MiB of mixed GBK text, each beside the raw
// library call it is built on (one iconv() call, one EVP digest) or a plain memory pass.
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <type_traits>

#include "rewrite/protocol.h"
#include "text/codecs.h"
#include "text/text_ops.h"

namespace {

using kestrin::Bytes;
using kestrin::Text;

constexpr std::size_t kInputSize = 1 << 20;

// Lines of Chinese (GB2312 characters and full-width punctuation), ASCII words and digits,
// each line ended by CR LF: about 1 MiB of GBK.
const std::string& mixed_gbk() {
  // The text is built once with a fixed seed, so every run measures the same bytes. Of every ten
  // draws, about six add a two-byte character, one adds a full-width comma and three add a
  // four-letter word and a space. A CR LF follows once a line reaches 70 bytes.
  static const std::string text = [] {
    std::mt19937 rng(42);
    std::uniform_int_distribution<int> lead(0xB0, 0xD7);
    std::uniform_int_distribution<int> trail(0xA1, 0xF9);
    std::uniform_int_distribution<int> kind(0, 9);
    std::uniform_int_distribution<int> letter('a', 'z');
    std::string s;
    s.reserve(kInputSize + 128);
    std::size_t line = 0;
    while (s.size() < kInputSize) {
      const int k = kind(rng);
      if (k < 6) {
        s += static_cast<char>(lead(rng));
        s += static_cast<char>(trail(rng));
        line += 2;
      } else if (k < 7) {
        s += "\xA3\xAC";  // full-width comma
        line += 2;
      } else {
        for (int i = 0; i < 4; ++i) s += static_cast<char>(letter(rng));
        s += ' ';
        line += 5;
      }
      if (line >= 70) {
        s += "\r\n";
        line = 0;
      }
    }
    // The text is cut to kInputSize - 2 so that the closing CR LF brings it to exactly 1,048,576
    // bytes.
    s.resize(kInputSize - 2);
    if (static_cast<unsigned char>(s.back()) >= 0x80 && (s.size() % 2) == 1) s.back() = 'x';
    s += "\r\n";
    return s;
  }();
  return text;
}

const Text& gbk_text() {
  static const Text text(mixed_gbk());
  return text;
}

// The UTF-8 form of the same text, made once, is the input to utf8_to_gbk and to its baseline.
const kestrin::Utf8Text& utf8_text() {
  static const kestrin::Utf8Text text = kestrin::gbk_to_utf8(gbk_text());
  return text;
}

struct IconvCloser {
  void operator()(iconv_t cd) const noexcept { iconv_close(cd); }
};
using IconvHandle = std::unique_ptr<std::remove_pointer_t<iconv_t>, IconvCloser>;

// One iconv() call over the whole input into a buffer opened and sized beforehand.
void raw_iconv(benchmark::State& state, const char* from, const char* to, const std::string& input) {
  // iconv_open takes the target first. On failure it returns (iconv_t)-1, which is released rather
  // than passed to iconv_close.
  IconvHandle cd(iconv_open(to, from));
  if (cd.get() == reinterpret_cast<iconv_t>(-1)) {
    cd.release();
    state.SkipWithError("iconv_open failed");
    return;
  }
  // Three output bytes per input byte covers both directions: a two-byte GBK character becomes
  // three bytes of UTF-8, and the UTF-8 here does not grow when converted to GBK.
  std::string out(3 * input.size(), '\0');
  for (auto _ : state) {
    // Null arguments return the descriptor to its initial shift state, so each pass starts like a
    // fresh conversion.
    iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(input.data());
    std::size_t in_left = input.size();
    char* o = out.data();
    std::size_t out_left = out.size();
    if (iconv(cd.get(), &in, &in_left, &o, &out_left) == static_cast<std::size_t>(-1)) {
      state.SkipWithError("iconv failed");
      break;
    }
    // DoNotOptimize on the end pointer and ClobberMemory keep the conversion's writes into out
    // from being dropped.
    benchmark::DoNotOptimize(o);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

// Bytes processed counts the GBK input, so its rate compares directly with the iconv baseline fed
// the same text.
void BM_gbk_to_utf8(benchmark::State& state) {
  const Text& input = gbk_text();
  for (auto _ : state) benchmark::DoNotOptimize(kestrin::gbk_to_utf8(input));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_gbk_to_utf8)->Unit(benchmark::kMicrosecond);

void BM_baseline_iconv_gbk_to_utf8(benchmark::State& state) {
  // CP936 is the iconv name used here for GBK.
  raw_iconv(state, "CP936", "UTF-8", gbk_text().str());
}
BENCHMARK(BM_baseline_iconv_gbk_to_utf8)->Unit(benchmark::kMicrosecond);

void BM_utf8_to_gbk(benchmark::State& state) {
  const kestrin::Utf8Text& input = utf8_text();
  for (auto _ : state) benchmark::DoNotOptimize(kestrin::utf8_to_gbk(input));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_utf8_to_gbk)->Unit(benchmark::kMicrosecond);

void BM_baseline_iconv_utf8_to_gbk(benchmark::State& state) {
  raw_iconv(state, "UTF-8", "CP936", utf8_text().str());
}
BENCHMARK(BM_baseline_iconv_utf8_to_gbk)->Unit(benchmark::kMicrosecond);

void BM_md5_hex(benchmark::State& state) {
  // The text is turned into Bytes once, outside the loop, so that only the digest is timed.
  const Bytes input = kestrin::text_to_bytes(gbk_text());
  for (auto _ : state) benchmark::DoNotOptimize(kestrin::md5_hex(input));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_md5_hex)->Unit(benchmark::kMicrosecond);

void BM_baseline_evp_md5(benchmark::State& state) {
  const std::string& input = gbk_text().str();
  // EVP_MAX_MD_SIZE fits any digest EVP produces, and MD5 fills 16 bytes of it.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  for (auto _ : state) {
    if (EVP_Digest(input.data(), input.size(), digest, &length, EVP_md5(), nullptr) != 1) {
      state.SkipWithError("EVP_Digest failed");
      break;
    }
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_baseline_evp_md5)->Unit(benchmark::kMicrosecond);

void BM_base64_encode(benchmark::State& state) {
  const Bytes input = kestrin::text_to_bytes(gbk_text());
  for (auto _ : state) benchmark::DoNotOptimize(kestrin::base64_encode(input));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_base64_encode)->Unit(benchmark::kMicrosecond);

void BM_baseline_evp_encode_block(benchmark::State& state) {
  const std::string& input = gbk_text().str();
  // EVP_EncodeBlock writes four characters for every three input bytes, padding the last group,
  // plus a terminating NUL. For 1,048,576 bytes that is 4 × 349,526 + 1 = 1,398,105.
  std::string out(4 * ((input.size() + 2) / 3) + 1, '\0');
  for (auto _ : state) {
    benchmark::DoNotOptimize(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                             reinterpret_cast<const unsigned char*>(input.data()),
                                             static_cast<int>(input.size())));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_baseline_evp_encode_block)->Unit(benchmark::kMicrosecond);

void BM_fold_line_breaks(benchmark::State& state) {
  const Text& input = gbk_text();
  for (auto _ : state) benchmark::DoNotOptimize(kestrin::fold_line_breaks(input));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_fold_line_breaks)->Unit(benchmark::kMicrosecond);

// The floor for any folding: find every CR with memchr and copy the text once.
void BM_baseline_memchr_copy(benchmark::State& state) {
  const std::string& input = gbk_text().str();
  for (auto _ : state) {
    // The copy is inside the loop, so each pass pays for one full copy, as any folding that builds
    // a new text must.
    std::string copy(input);
    std::size_t crs = 0;
    // Each search covers only the bytes after p, and ++p steps past the CR just found. So every CR
    // is counted once, and the loop ends when memchr finds none.
    for (const char* p = copy.data(); (p = static_cast<const char*>(std::memchr(
                                           p, '\r', copy.size() - static_cast<std::size_t>(p - copy.data())))) != nullptr;
         ++p) {
      ++crs;
    }
    benchmark::DoNotOptimize(crs);
    benchmark::DoNotOptimize(copy);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_baseline_memchr_copy)->Unit(benchmark::kMicrosecond);

}  // namespace
