// What a thread may keep between calls in thread-local objects, decided in this one place.
//
// MinGW may destroy a thread-local object after the thread-local storage its destructor uses
// is gone, so on Windows a thread keeps no object whose end gives anything back (a script
// engine, spare memory chunks, easy handles, call shapes): each call makes its own there.
// Plain thread-local variables (no destructor) are safe everywhere.
#pragma once

namespace kestrin {

// True where a thread may keep objects between calls and have them destroyed when it ends.
#if defined(_WIN32)
inline constexpr bool kThreadKeepsObjects = false;
#else
inline constexpr bool kThreadKeepsObjects = true;
#endif

// This thread's T, value-initialized on first use and destroyed when the thread ends. Null
// where threads keep no objects (kThreadKeepsObjects), and once the thread's T is being
// destroyed or gone: a call from a destructor at thread end finds it closed, never remade.
// Each T is one object per thread; give each use a type of its own.
template <typename T>
[[nodiscard]] T* thread_kept() {
  if constexpr (!kThreadKeepsObjects) {
    return nullptr;
  } else {
    // Plain thread-local storage stays valid for the whole thread, after the holder is gone.
    thread_local bool closed = false;
    struct Holder {
      T value{};
      Holder() = default;
      Holder(const Holder&) = delete;
      Holder& operator=(const Holder&) = delete;
      ~Holder() { closed = true; }  // before `value` goes: what it gives back finds it closed
    };
    if (closed) return nullptr;
    thread_local Holder holder;
    return &holder.value;
  }
}

}  // namespace kestrin
