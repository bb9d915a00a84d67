// Where the 批量处理进度 window opens beside the main window.
#include "session/placement.h"

#include <gtest/gtest.h>

namespace kestrin::session {
namespace {

using layout::Rect;

TEST(BatchWindowPlace, BesideWhereThereIsRoomOverTheLeftHalfWhereNot) {
  // The side places keep an 8-pixel gap: 100 + 880 + 8 = 988 to the right, 50 + 600 + 8 = 658
  // below, and 1000 − 8 − 560 = 432 to the left.
  const Rect main{100, 50, 880, 600};
  const struct {
    const char* name;
    Rect main;
    Rect screen;
    // Where no side has room, the expected place is the main window's top left with half its width
    // (440 of 880); a place beside a window is pulled back onto the screen, so a top of −20
    // becomes 0.
    Rect expected;
  } cases[] = {
      {"right of it", main, {0, 0, 2560, 1440}, {988, 50, 560, 420}},
      {"below it when the right has no room", main, {0, 0, 1200, 1200}, {100, 658, 560, 420}},
      {"left of it", {1000, 50, 880, 600}, {0, 0, 1900, 1000}, {432, 50, 560, 420}},
      {"moved up into the screen", {1000, 700, 880, 600}, {0, 0, 2600, 1300}, {1888, 700, 560, 420}},
      // A centred window on 1280 × 1024 and 1920 × 1080 leaves no room on any side.
      {"centred on 1280 x 1024", {200, 212, 880, 600}, {0, 0, 1280, 1024}, {200, 212, 440, 420}},
      {"centred on 1920 x 1080", {520, 240, 880, 600}, {0, 0, 1920, 1080}, {520, 240, 440, 420}},
      {"beside a window partly off the screen", {-300, -20, 880, 600}, {0, 0, 1280, 1024}, {588, 0, 560, 420}},
      {"over a window filling the screen", {-4, -4, 1288, 1032}, {0, 0, 1280, 1024}, {0, 0, 560, 420}},
      {"no screen known", main, {}, {100, 50, 440, 420}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // 560 × 420 is the size asked for, and every place beside the main window keeps it.
    const Rect place = batch_window_place(c.main, 560, 420, c.screen);
    EXPECT_EQ(place, c.expected) << place.left << "," << place.top << " " << place.width << "x" << place.height;
  }
}

}  // namespace
}  // namespace kestrin::session
