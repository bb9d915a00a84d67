// Decoding of JPEG pictures with libjpeg into plain pixels, which each window puts into its own
// kind of picture (a QImage, a DIB section). Never exits the process, whatever the input.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace kestrin::session {

// The largest width or height accepted; larger pictures count as undecodable.
inline constexpr int kMaxJpegSide = 8192;

// A progressive JPEG may hold any number of scans, each a full pass over the picture; one that
// needs more than this many is taken as damaged rather than decoded for minutes.
inline constexpr int kMaxJpegScans = 500;

// A decoded picture: `height` rows, top row first, of `width` pixels of three bytes each in
// blue, green, red order (a 24-bit DIB's order); each row starts `stride` bytes after the one
// above, a multiple of 4. Empty (no bytes, no sides) when there is no picture.
struct JpegPixels {
  int width = 0;
  int height = 0;
  std::size_t stride = 0;
  std::vector<unsigned char> bytes;

  [[nodiscard]] bool empty() const noexcept { return bytes.empty(); }
};

// The picture in `jpeg`; grey-scale pictures come out as grey pixels. Empty when the bytes are
// not a whole JPEG that libjpeg decodes without a warning (a truncated or damaged stream gives
// no picture, not one patched with grey), when a side is 0 or over kMaxJpegSide, when a
// progressive picture needs more than kMaxJpegScans scans, or when memory runs out.
[[nodiscard]] JpegPixels decode_jpeg_pixels(std::span<const unsigned char> jpeg);

}  // namespace kestrin::session
