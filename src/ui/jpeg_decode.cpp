#include "ui/jpeg_decode.h"

namespace kestrin {

QImage decode_jpeg(std::span<const unsigned char> data) {
  const session::JpegPixels pixels = session::decode_jpeg_pixels(data);
  if (pixels.empty()) return {};
  // Read in place as blue, green, red bytes; the conversion makes the picture's own copy.
  const QImage rows(pixels.bytes.data(), pixels.width, pixels.height, static_cast<qsizetype>(pixels.stride),
                    QImage::Format_BGR888);
  return rows.convertToFormat(QImage::Format_RGB32);
}

}  // namespace kestrin
