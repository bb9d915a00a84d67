// Small blocks are carved from 64 KiB chunks in 16-byte size classes and go back to a free
// list of their class; larger ones come from malloc. Every block carries its size in a
// 16-byte header. The pool refuses to grow past its limit, and gives its chunks back when it
// is destroyed (after the heap). A thread keeps a few spare chunks for the next heap it
// creates, since documents make a new heap at every parse.
#include "json/heap_pool.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "text/thread_kept.h"

namespace kestrin::duktape {

namespace {

constexpr std::size_t kChunkSize = 64 * 1024;

// The spare chunks live in plain thread-local storage, valid for the whole life of the
// thread; one thread-local object frees them when the thread ends, after which chunks given
// back are freed at once (a heap may be destroyed during static destruction).
constexpr std::size_t kSpareChunksKept = 8;
thread_local void* t_spare_chunks[kSpareChunksKept] = {};
thread_local std::size_t t_spare_count = 0;
thread_local bool t_spares_closed = false;
thread_local bool t_spares_registered = false;  // this thread's cleanup exists

struct SpareChunksCleanup {
  SpareChunksCleanup() = default;
  SpareChunksCleanup(const SpareChunksCleanup&) = delete;
  SpareChunksCleanup& operator=(const SpareChunksCleanup&) = delete;
  ~SpareChunksCleanup() {
    while (t_spare_count > 0) std::free(t_spare_chunks[--t_spare_count]);
    t_spares_closed = true;
  }
};

// The cleanup is registered with the first chunk a thread takes, before any heap (or an
// engine kept for reuse) that could give chunks back while the thread ends; registering a
// thread-local object during thread exit is not safe on every platform. Where threads keep
// no objects (text/thread_kept.h) no chunk is kept: each goes back to malloc.
constexpr bool kKeepSpares = kThreadKeepsObjects;

void* take_chunk() {
  if (kKeepSpares && !t_spares_closed) {
    thread_local SpareChunksCleanup cleanup;
    (void)cleanup;
    t_spares_registered = true;
  }
  if (t_spare_count > 0) return t_spare_chunks[--t_spare_count];
  return std::malloc(kChunkSize);
}

// A thread that never took a chunk has no cleanup to free spares (an engine made on another
// thread may be destroyed on this one): its chunks go back at once.
void give_chunk(void* chunk) {
  if (kKeepSpares && t_spares_registered && !t_spares_closed && t_spare_count < kSpareChunksKept) {
    t_spare_chunks[t_spare_count++] = chunk;
  } else {
    std::free(chunk);
  }
}

}  // namespace

class HeapPool {
 public:
  explicit HeapPool(std::size_t limit) : limit_(limit) {}
  HeapPool(const HeapPool&) = delete;
  HeapPool& operator=(const HeapPool&) = delete;
  ~HeapPool() {
    while (chunks_ != nullptr) {
      Chunk* next = chunks_->next;
      give_chunk(chunks_);
      chunks_ = next;
    }
  }

  [[nodiscard]] std::size_t footprint() const noexcept { return used_; }

  void* allocate(std::size_t size) {
    if (size > kMaxRequest) return nullptr;
    const std::size_t total = block_total(size);
    char* block = nullptr;
    if (total <= kMaxSmall) {
      FreeBlock*& head = free_[total / kGranule - 1];
      if (head != nullptr) {
        block = reinterpret_cast<char*>(head);
        head = head->next;
      } else {
        if (static_cast<std::size_t>(end_ - cursor_) < total && !add_chunk()) return nullptr;
        block = cursor_;
        cursor_ += total;
      }
    } else {
      if (total > limit_ - used_) return nullptr;
      block = static_cast<char*>(std::malloc(total));
      if (block == nullptr) return nullptr;
      used_ += total;
    }
    std::memcpy(block, &size, sizeof size);
    return block + kHeader;
  }

  void release(void* ptr) {
    if (ptr == nullptr) return;
    char* block = static_cast<char*>(ptr) - kHeader;
    const std::size_t total = block_total(size_of(block));
    if (total <= kMaxSmall) {
      auto* freed = reinterpret_cast<FreeBlock*>(block);
      freed->next = free_[total / kGranule - 1];
      free_[total / kGranule - 1] = freed;
    } else {
      used_ -= total;
      std::free(block);
    }
  }

  void* reallocate(void* ptr, std::size_t size) {
    if (ptr == nullptr) return allocate(size);
    if (size == 0) {
      release(ptr);
      return nullptr;
    }
    if (size > kMaxRequest) return nullptr;
    char* block = static_cast<char*>(ptr) - kHeader;
    const std::size_t old_size = size_of(block);
    const std::size_t old_total = block_total(old_size);
    const std::size_t total = block_total(size);
    if (old_total <= kMaxSmall && total <= kMaxSmall && old_total == total) {
      std::memcpy(block, &size, sizeof size);
      return ptr;
    }
    if (old_total > kMaxSmall && total > kMaxSmall) {
      if (total > old_total && total - old_total > limit_ - used_) return nullptr;
      char* moved = static_cast<char*>(std::realloc(block, total));
      if (moved == nullptr) return nullptr;
      used_ = used_ - old_total + total;
      std::memcpy(moved, &size, sizeof size);
      return moved + kHeader;
    }
    void* fresh = allocate(size);
    if (fresh == nullptr) return nullptr;
    std::memcpy(fresh, ptr, old_size < size ? old_size : size);
    release(ptr);
    return fresh;
  }

 private:
  static constexpr std::size_t kHeader = 16;
  static constexpr std::size_t kGranule = 16;
  static constexpr std::size_t kMaxSmall = 1024;  // blocks up to this size, header included
  static constexpr std::size_t kMaxRequest = SIZE_MAX / 2;

  struct Chunk {
    Chunk* next;
  };
  struct FreeBlock {
    FreeBlock* next;
  };

  static std::size_t block_total(std::size_t size) { return (size + kHeader + kGranule - 1) / kGranule * kGranule; }
  static std::size_t size_of(const char* block) {
    std::size_t size = 0;
    std::memcpy(&size, block, sizeof size);
    return size;
  }

  bool add_chunk() {
    if (kChunkSize > limit_ - used_) return false;
    auto* chunk = static_cast<Chunk*>(take_chunk());
    if (chunk == nullptr) return false;
    used_ += kChunkSize;
    chunk->next = chunks_;
    chunks_ = chunk;
    cursor_ = reinterpret_cast<char*>(chunk) + kHeader;
    end_ = reinterpret_cast<char*>(chunk) + kChunkSize;
    return true;
  }

  std::size_t limit_;
  std::size_t used_ = 0;
  Chunk* chunks_ = nullptr;
  char* cursor_ = nullptr;
  char* end_ = nullptr;
  FreeBlock* free_[kMaxSmall / kGranule] = {};
};

void HeapPoolDeleter::operator()(HeapPool* pool) const noexcept { delete pool; }

HeapPoolPtr make_heap_pool(std::size_t limit) { return HeapPoolPtr(new (std::nothrow) HeapPool(limit)); }

std::size_t heap_pool_footprint(const HeapPool* pool) noexcept { return pool != nullptr ? pool->footprint() : 0; }

void* heap_pool_alloc(void* pool, std::size_t size) { return static_cast<HeapPool*>(pool)->allocate(size); }

void* heap_pool_realloc(void* pool, void* ptr, std::size_t size) {
  return static_cast<HeapPool*>(pool)->reallocate(ptr, size);
}

void heap_pool_free(void* pool, void* ptr) { static_cast<HeapPool*>(pool)->release(ptr); }

}  // namespace kestrin::duktape
