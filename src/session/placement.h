// Where the 批量处理进度 window opens: beside or below the main window where the screen has
// room, so that it hides nothing; where it has none, over the left half of the main window
// (编辑框2, which does not change during a batch), so that 编辑框3 and 编辑框4 stay in view.
#pragma once

#include "session/layout.h"

namespace kestrin::session {

// The gap left between the two windows.
inline constexpr int kWindowGap = 8;

// The batch window's frame for a frame of `width` × `height`, given the main window's frame
// and the screen's available area, all in the same coordinates. Tried in turn: right of the
// main window, below it, left of it, each at the main window's top or left edge moved into
// the screen; then over the main window's left half, as wide as that half at most and moved
// into the screen where it can be. An empty screen takes the main window's left half.
[[nodiscard]] layout::Rect batch_window_place(const layout::Rect& main, int width, int height,
                                             const layout::Rect& screen);

}  // namespace kestrin::session
