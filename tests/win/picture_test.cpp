// The usage page's picture put into a DIB section, and no bitmap for no picture (the decoding
// itself is tested with the window's logic).
#include "session/illustration.h"
#include "win/picture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace kestrin::win {
namespace {

using Jpeg = std::vector<unsigned char>;

Jpeg illustration() {
  const auto bytes = kestrin::session::illustration_jpeg();
  return Jpeg(bytes.begin(), bytes.end());
}

struct Pixel {
  int red, green, blue;
};

TEST(DecodeJpegBitmap, BuiltInPictureComesOutAtItsSizeTopRowFirstInDibColourOrder) {
  const Bitmap picture = decode_jpeg_bitmap(kestrin::session::illustration_jpeg());
  ASSERT_TRUE(picture);
  DIBSECTION dib{};
  ASSERT_EQ(GetObjectW(picture.get(), sizeof(dib), &dib), static_cast<int>(sizeof(dib)));
  EXPECT_EQ(dib.dsBm.bmWidth, 700);
  EXPECT_EQ(dib.dsBm.bmHeight, 594);
  EXPECT_EQ(dib.dsBm.bmBitsPixel, 24);
  // Read back as drawn: the bitmap selected into a memory device context.
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  ReleaseDC(nullptr, screen);
  ASSERT_NE(memory, nullptr);
  HGDIOBJ before = SelectObject(memory, picture.get());
  auto at = [&](int x, int y) {
    const COLORREF c = GetPixel(memory, x, y);
    return Pixel{GetRValue(c), GetGValue(c), GetBValue(c)};
  };
  // The picture's blue title bar across the top, and its light grey page below and at the
  // bottom corner: a wrong channel order or a picture upside down fails here.
  const struct {
    int x, y;
    Pixel expected;
  } samples[] = {
      {4, 4, {45, 95, 170}},
      {4, 30, {45, 95, 170}},
      {695, 4, {45, 95, 170}},
      {4, 40, {242, 244, 247}},
      {696, 590, {242, 244, 247}},
  };
  for (const auto& s : samples) {
    const Pixel p = at(s.x, s.y);
    SCOPED_TRACE("pixel " + std::to_string(s.x) + "," + std::to_string(s.y));
    EXPECT_LE(std::abs(p.red - s.expected.red), 12);
    EXPECT_LE(std::abs(p.green - s.expected.green), 12);
    EXPECT_LE(std::abs(p.blue - s.expected.blue), 12);
  }
  // A screenshot of a table: far more than a handful of colours (counted in the DIB's own
  // memory, as blue, green, red).
  ASSERT_NE(dib.dsBm.bmBits, nullptr);
  const auto* bits = static_cast<const unsigned char*>(dib.dsBm.bmBits);
  std::vector<bool> seen(1 << 15);
  int colours = 0;
  for (int y = 0; y < 594; y += 2) {
    for (int x = 0; x < 700; x += 2) {
      const unsigned char* b = bits + static_cast<std::size_t>(y) * static_cast<std::size_t>(dib.dsBm.bmWidthBytes) +
                               static_cast<std::size_t>(x) * 3;
      const Pixel p{b[2], b[1], b[0]};
      const int key = ((p.red >> 3) << 10) | ((p.green >> 3) << 5) | (p.blue >> 3);
      if (!seen[static_cast<std::size_t>(key)]) {
        seen[static_cast<std::size_t>(key)] = true;
        ++colours;
      }
    }
  }
  EXPECT_GT(colours, 50);
  SelectObject(memory, before);
  DeleteDC(memory);
}

TEST(DecodeJpegBitmap, NoPictureGivesAnEmptyBitmap) {
  const Jpeg good = illustration();
  EXPECT_FALSE(decode_jpeg_bitmap({}));
  EXPECT_FALSE(decode_jpeg_bitmap(Jpeg{'h', 'e', 'l', 'l', 'o'}));
  EXPECT_FALSE(decode_jpeg_bitmap(Jpeg(good.begin(), good.end() - 40)));  // cut short
}

}  // namespace
}  // namespace kestrin::win
