#include "win/picture.h"

#include <cstring>

#include "session/jpeg_pixels.h"

namespace kestrin::win {

Bitmap decode_jpeg_bitmap(std::span<const unsigned char> jpeg) {
  const session::JpegPixels pixels = session::decode_jpeg_pixels(jpeg);
  if (pixels.empty()) return {};

  BITMAPINFO format{};
  format.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  format.bmiHeader.biWidth = pixels.width;
  format.bmiHeader.biHeight = -pixels.height;  // top-down: row 0 first, as the pixels come
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 24;
  format.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  Bitmap picture(CreateDIBSection(nullptr, &format, DIB_RGB_COLORS, &bits, nullptr, 0));
  if (!picture || bits == nullptr) return {};
  // The DIB's rows are the pixels' rows: blue, green, red, each row on a 4-byte boundary.
  std::memcpy(bits, pixels.bytes.data(), pixels.bytes.size());
  GdiFlush();
  return picture;
}

}  // namespace kestrin::win
