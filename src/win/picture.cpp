#include "win/picture.h"

namespace kestrin::win {

Bitmap decode_jpeg_bitmap(std::span<const unsigned char>) { return Bitmap(); }

}  // namespace kestrin::win
