// The batch's temporary files, for the per-platform file code alone: their names, and the list
// of those being written, kept in fixed slots that a signal handler (or the console's control
// handler) may read without taking a lock or allocating.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "rewrite/files.h"

namespace kestrin::files::temporaries {

using Char = std::filesystem::path::value_type;

// A slot is free, being filled, or holds the path of a temporary that may exist. More slots
// than jobs ever write at once; a temporary that finds none, or has a longer path, is written
// untracked.
enum SlotState : int { kFree = 0, kFilling = 1, kHeld = 2 };
inline constexpr std::size_t kSlotChars = 4096;
inline constexpr std::size_t kSlots = 256;
struct Slot {
  std::atomic<int> state{kFree};
  Char path[kSlotChars];
};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

inline std::array<Slot, kSlots> slots;
// Set once the process is ending: no temporary is created from then on.
inline std::atomic<bool> ending{false};
// Creations under way: from before the ending is checked until the new file's slot is held
// and the ending checked again.
inline std::atomic<int> creating{0};
static_assert(std::atomic<int>::is_always_lock_free);

// Counts one creation of a temporary while it lives.
class Creation {
 public:
  Creation() noexcept { creating.fetch_add(1); }
  ~Creation() { creating.fetch_sub(1); }
  Creation(const Creation&) = delete;
  Creation& operator=(const Creation&) = delete;
};

// Lists `path` before the file is created; the slot's index, or -1 when it is not listed.
inline int track(const std::filesystem::path& path) {
  const auto& native = path.native();
  if (native.size() >= kSlotChars) return -1;
  for (std::size_t i = 0; i < kSlots; ++i) {
    int expected = kFree;
    if (slots[i].state.compare_exchange_strong(expected, kFilling)) {
      std::memcpy(slots[i].path, native.c_str(), (native.size() + 1) * sizeof(Char));
      slots[i].state.store(kHeld);
      return static_cast<int>(i);
    }
  }
  return -1;
}

// A listed temporary for the length of one write; off the list once it is renamed or removed.
class Tracked {
 public:
  explicit Tracked(const std::filesystem::path& path) : slot_(track(path)) {}
  ~Tracked() {
    if (slot_ >= 0) slots[static_cast<std::size_t>(slot_)].state.store(kFree);
  }
  Tracked(const Tracked&) = delete;
  Tracked& operator=(const Tracked&) = delete;

 private:
  int slot_;
};

// Marks the process as ending, waits for the creations under way (at most 1,000 calls of
// `pause`, meant to take a millisecond each: a creation interrupted on the handler's own thread
// never ends), then calls `remove(path)` for every listed temporary. A file created after this
// is removed by its creator, which finds the process ending; none is created once it returns,
// so a process that ends right after leaves none behind. Safe in a signal handler when `remove`
// and `pause` are.
template <typename Remove, typename Pause>
void remove_all(Remove remove, Pause pause) noexcept {
  ending.store(true);
  for (int waited = 0; creating.load() != 0 && waited < 1000; ++waited) pause();
  for (Slot& slot : slots) {
    if (slot.state.load() == kHeld) remove(slot.path);
  }
}

// A temporary name in `folder` that no other job of any process uses at this moment: the
// prefix, the process id `process`, a dash and a counter of this process.
inline std::filesystem::path temporary_name(const std::filesystem::path& folder, unsigned long long process) {
  static std::atomic<unsigned long long> counter{0};
  return folder / (std::string(kTemporaryPrefix) + std::to_string(process) + "-" +
                   std::to_string(counter.fetch_add(1, std::memory_order_relaxed)));
}

// The process id in a temporary's file name (ASCII), or 0 when the name is not one of ours.
inline unsigned long long temporary_owner(std::string_view name) {
  if (!name.starts_with(kTemporaryPrefix)) return 0;
  const std::string_view rest = name.substr(kTemporaryPrefix.size());
  const std::size_t dash = rest.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == rest.size() || dash > 10) return 0;
  const auto digits = [](std::string_view part) { return part.find_first_not_of("0123456789") == std::string_view::npos; };
  if (!digits(rest.substr(0, dash)) || !digits(rest.substr(dash + 1))) return 0;
  return std::stoull(std::string(rest.substr(0, dash)));
}

}  // namespace kestrin::files::temporaries
