// The script engine's string hash: names built so that only bytes an unkeyed sampling hash
// skips differ (the shape of a hash-flooding reply) spread over the whole range, the key
// changes every hash, and equal bytes hash alike.
#include "json/keyed_string_hash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace kestrin {
namespace {

std::uint32_t hash_of(const std::string& text) {
  return kestrin_keyed_string_hash(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

TEST(KeyedStringHashTest, NamesThatDifferOnlyInSkippedBytesSpreadOut) {
  // 96-byte names that differ only at offsets a hash reading every 4th byte from the end
  // never reads: under such a hash all 10,000 fall into one bucket.
  std::set<std::uint32_t> hashes;
  std::vector<int> buckets(1024);  // a table of 1,024 buckets: about 10 names each
  for (int n = 0; n < 10'000; ++n) {
    std::string name(96, 'c');
    for (int digit = 0, value = n; digit < 8; ++digit, value /= 4) name[1 + 4 * digit] = static_cast<char>('a' + value % 4);
    hashes.insert(hash_of(name));
    ++buckets[hash_of(name) & 1023U];
  }
  // Bounds a random key never misses (the fullest bucket holds about 25 at worst), while an
  // unkeyed sampling hash puts all 10,000 in one.
  EXPECT_GE(hashes.size(), 9'950U);
  EXPECT_LT(*std::max_element(buckets.begin(), buckets.end()), 60);
  EXPECT_GE(std::count_if(buckets.begin(), buckets.end(), [](int n) { return n > 0; }), 1000);
}

TEST(KeyedStringHashTest, EqualBytesHashAlikeAndEveryByteCounts) {
  const std::vector<std::string> texts = {"", "a", "str", "ck", std::string(7, 'x'), std::string(8, 'x'),
                                          std::string(9, 'x'), std::string(4096, 'y'), "成功"};
  std::set<std::uint32_t> seen;
  for (const std::string& text : texts) {
    EXPECT_EQ(hash_of(text), hash_of(std::string(text)));
    seen.insert(hash_of(text));
  }
  EXPECT_EQ(seen.size(), texts.size());
  EXPECT_EQ(kestrin_keyed_string_hash(nullptr, 0), hash_of(""));
}

TEST(KeyedStringHashTest, TheKeyDecides) {
  const std::string text = "the same bytes";
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  EXPECT_EQ(siphash13(1, 2, bytes, text.size()), siphash13(1, 2, bytes, text.size()));
  EXPECT_NE(siphash13(1, 2, bytes, text.size()), siphash13(1, 3, bytes, text.size()));
  EXPECT_NE(siphash13(1, 2, bytes, text.size()), siphash13(2, 2, bytes, text.size()));
  // The length is part of the hash: a trailing zero byte is not nothing.
  const std::uint8_t zero[1] = {0};
  EXPECT_NE(siphash13(1, 2, zero, 1), siphash13(1, 2, zero, 0));
}

}  // namespace
}  // namespace kestrin
