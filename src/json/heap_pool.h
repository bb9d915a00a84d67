// The memory of one Duktape heap: a pool with a budget.
//
// A heap created with these allocation functions and a pool as their user data takes all
// its memory from that pool; an allocation that would take the pool past its limit fails,
// which Duktape turns into a script error. The pool must outlive the heap. Used only on the
// thread that made it.
#pragma once

#include <cstddef>
#include <memory>

namespace kestrin::duktape {

class HeapPool;
struct HeapPoolDeleter {
  // Gives the pool's memory back; every block handed out is invalid afterwards.
  void operator()(HeapPool* pool) const noexcept;
};
using HeapPoolPtr = std::unique_ptr<HeapPool, HeapPoolDeleter>;

// A pool that hands out at most `limit` bytes (block headers included); null when no memory
// is left for the pool itself.
[[nodiscard]] HeapPoolPtr make_heap_pool(std::size_t limit);

// The bytes the pool holds now: its chunks and its large blocks.
[[nodiscard]] std::size_t heap_pool_footprint(const HeapPool* pool) noexcept;

// Duktape's allocation functions with a HeapPool* as `pool`. alloc and realloc give null
// when the block would pass the limit (realloc then leaves the old block as it was);
// realloc of null allocates, realloc to size 0 frees and gives null; free of null does nothing.
void* heap_pool_alloc(void* pool, std::size_t size);
void* heap_pool_realloc(void* pool, void* ptr, std::size_t size);
void heap_pool_free(void* pool, void* ptr);

}  // namespace kestrin::duktape
