// The batch window's place beside the main window.
#include "session/placement.h"

#include <algorithm>

namespace kestrin::session {
namespace {

using layout::Rect;

int right(const Rect& r) { return r.left + r.width; }
int bottom(const Rect& r) { return r.top + r.height; }

bool inside(const Rect& r, const Rect& screen) {
  return r.left >= screen.left && r.top >= screen.top && right(r) <= right(screen) && bottom(r) <= bottom(screen);
}

// `start` moved along one axis into [low, high - size] where it fits; `start` unchanged
// where it does not.
int slide(int start, int size, int low, int high) {
  if (high - low < size) return start;
  return std::clamp(start, low, high - size);
}

}  // namespace

layout::Rect batch_window_place(const Rect& main, int width, int height, const Rect& screen) {
  const bool has_screen = screen.width > 0 && screen.height > 0;
  if (has_screen) {
    const int top = slide(main.top, height, screen.top, bottom(screen));
    const int left = slide(main.left, width, screen.left, right(screen));
    const Rect tries[] = {
        {right(main) + kWindowGap, top, width, height},
        {left, bottom(main) + kWindowGap, width, height},
        {main.left - kWindowGap - width, top, width, height},
    };
    for (const Rect& place : tries) {
      if (inside(place, screen)) return place;
    }
  }
  Rect over{main.left, main.top, std::min(width, main.width / 2), height};
  if (has_screen) {
    over.left = slide(over.left, over.width, screen.left, right(screen));
    over.top = slide(over.top, over.height, screen.top, bottom(screen));
  }
  return over;
}

}  // namespace kestrin::session
