// The heap's memory pool on its own: blocks keep their bytes when they move between the
// small size classes and malloc, the limit holds, and memory given back counts again.
#include "json/heap_pool.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

namespace kestrin::duktape {
namespace {

constexpr std::size_t kKiB = 1024;

void fill(void* block, std::size_t size, unsigned char seed) {
  auto* bytes = static_cast<unsigned char*>(block);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(seed + i * 7);
}

bool holds(const void* block, std::size_t size, unsigned char seed) {
  const auto* bytes = static_cast<const unsigned char*>(block);
  for (std::size_t i = 0; i < size; ++i) {
    if (bytes[i] != static_cast<unsigned char>(seed + i * 7)) return false;
  }
  return true;
}

TEST(HeapPoolTest, ReallocationKeepsTheBytesWithinAndAcrossSizeClasses) {
  struct Case {
    std::size_t from;
    std::size_t to;
  };
  const std::vector<Case> cases = {
      {1, 8},       {8, 8},       {24, 8},      {100, 1000},  {1000, 1008},  // small to small
      {100, 2000},  {2000, 100},                                            // small and large
      {2000, 5000}, {5000, 2000}, {64 * kKiB, 200 * kKiB},                  // large to large
  };
  HeapPoolPtr pool = make_heap_pool(std::size_t{8} << 20);
  ASSERT_NE(pool, nullptr);
  void* neighbour = heap_pool_alloc(pool.get(), 40);  // a block that must stay untouched
  ASSERT_NE(neighbour, nullptr);
  fill(neighbour, 40, 99);
  unsigned char seed = 0;
  for (const Case& c : cases) {
    void* block = heap_pool_alloc(pool.get(), c.from);
    ASSERT_NE(block, nullptr) << c.from;
    fill(block, c.from, ++seed);
    void* moved = heap_pool_realloc(pool.get(), block, c.to);
    ASSERT_NE(moved, nullptr) << c.from << " to " << c.to;
    EXPECT_TRUE(holds(moved, c.from < c.to ? c.from : c.to, seed)) << c.from << " to " << c.to;
    fill(moved, c.to, seed);  // the whole new size is usable
    heap_pool_free(pool.get(), moved);
  }
  EXPECT_TRUE(holds(neighbour, 40, 99));
  void* fresh = heap_pool_realloc(pool.get(), nullptr, 16);  // realloc of null allocates
  EXPECT_NE(fresh, nullptr);
  EXPECT_EQ(heap_pool_realloc(pool.get(), fresh, 0), nullptr);  // to size 0 frees
  heap_pool_free(pool.get(), nullptr);
  heap_pool_free(pool.get(), neighbour);
}

TEST(HeapPoolTest, LimitRefusesGrowthAndFreedMemoryCountsAgain) {
  HeapPoolPtr pool = make_heap_pool(384 * kKiB);
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(heap_pool_alloc(pool.get(), 1024 * kKiB), nullptr);

  void* large = heap_pool_alloc(pool.get(), 200 * kKiB);
  ASSERT_NE(large, nullptr);
  fill(large, 200 * kKiB, 5);
  EXPECT_EQ(heap_pool_realloc(pool.get(), large, 1024 * kKiB), nullptr);
  EXPECT_TRUE(holds(large, 200 * kKiB, 5));  // a refused realloc leaves the block as it was
  heap_pool_free(pool.get(), large);
  void* larger = heap_pool_alloc(pool.get(), 300 * kKiB);  // fits only since 200 KiB came back
  EXPECT_NE(larger, nullptr);
  heap_pool_free(pool.get(), larger);

  // Small blocks: take all there is, give it back, and the same number fits again.
  std::vector<void*> blocks;
  while (void* block = heap_pool_alloc(pool.get(), 48)) blocks.push_back(block);
  EXPECT_GT(blocks.size(), 1000u);
  const std::size_t taken = blocks.size();
  for (void* block : blocks) heap_pool_free(pool.get(), block);
  blocks.clear();
  for (std::size_t i = 0; i < taken; ++i) {
    void* block = heap_pool_alloc(pool.get(), 48);
    ASSERT_NE(block, nullptr) << i;
    blocks.push_back(block);
  }
  for (void* block : blocks) heap_pool_free(pool.get(), block);
}

}  // namespace
}  // namespace kestrin::duktape
