// The usage page's picture decoded into a DIB section, and the inputs that give no picture.
#include "ui/illustration.h"
#include "win/picture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace kestrin::win {
namespace {

using Jpeg = std::vector<unsigned char>;

Jpeg illustration() {
  const auto bytes = kestrin::illustration_jpeg();
  return Jpeg(bytes.begin(), bytes.end());
}

// The offset of the first marker `code` (0xFF, code) in the file, or 0 when there is none.
std::size_t find_marker(const Jpeg& jpeg, unsigned char code) {
  for (std::size_t i = 0; i + 1 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == code) return i;
  }
  return 0;
}

struct Pixel {
  int red, green, blue;
};

TEST(DecodeJpegBitmap, BuiltInPictureComesOutAtItsSizeTopRowFirstInDibColourOrder) {
  const Bitmap picture = decode_jpeg_bitmap(kestrin::illustration_jpeg());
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

// A grey-scale JPEG of 8 x 8 pixels, all of value 128 (written by libjpeg, quality 75).
const unsigned char kGreyJpeg[] = {
#include "win/grey8x8.inc"
};

TEST(DecodeJpegBitmap, GreyScalePictureComesOutGrey) {
  const Bitmap picture = decode_jpeg_bitmap(kGreyJpeg);
  ASSERT_TRUE(picture);
  DIBSECTION dib{};
  ASSERT_EQ(GetObjectW(picture.get(), sizeof(dib), &dib), static_cast<int>(sizeof(dib)));
  EXPECT_EQ(dib.dsBm.bmWidth, 8);
  EXPECT_EQ(dib.dsBm.bmHeight, 8);
  EXPECT_EQ(dib.dsBm.bmBitsPixel, 24);
  const auto* p = static_cast<const unsigned char*>(dib.dsBm.bmBits) + dib.dsBm.bmWidthBytes * 4 + 4 * 3;
  EXPECT_NEAR(p[0], 128, 3);
  EXPECT_EQ(p[0], p[1]);
  EXPECT_EQ(p[1], p[2]);
}

TEST(DecodeJpegBitmap, InputsThatAreNoWholeDecodableJpegGiveNoBitmap) {
  const Jpeg good = illustration();
  const std::size_t frame = find_marker(good, 0xC0);  // SOF0: length, precision, height, width
  const std::size_t scan = find_marker(good, 0xDA);   // SOS
  const std::size_t huffman = find_marker(good, 0xC4);
  ASSERT_NE(frame, 0u);
  ASSERT_NE(scan, 0u);
  ASSERT_NE(huffman, 0u);

  struct Case {
    const char* name;
    Jpeg bytes;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}});
  cases.push_back({"the start marker alone", {0xFF, 0xD8}});
  cases.push_back({"text", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}});
  cases.push_back({"headers without a scan", Jpeg(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(scan))});
  cases.push_back({"cut in the middle of the scan", Jpeg(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2))});
  cases.push_back({"last bytes missing", Jpeg(good.begin(), good.end() - 40)});
  Jpeg not_jpeg = good;
  not_jpeg[1] = 0xD9;
  cases.push_back({"no start marker", not_jpeg});
  Jpeg wide = good;
  wide[frame + 7] = 8193 >> 8;  // width 8193
  wide[frame + 8] = 8193 & 0xFF;
  cases.push_back({"width over 8192", wide});
  Jpeg tall = good;
  tall[frame + 5] = 0x40;  // height 16384
  tall[frame + 6] = 0x00;
  cases.push_back({"height over 8192", tall});
  Jpeg huge = good;
  huge[frame + 5] = huge[frame + 6] = huge[frame + 7] = huge[frame + 8] = 0xFF;
  cases.push_back({"65535 x 65535", huge});
  Jpeg zero = good;
  zero[frame + 7] = zero[frame + 8] = 0;
  cases.push_back({"width 0", zero});
  Jpeg components = good;
  components[frame + 9] = 0;  // no colour components
  cases.push_back({"no components", components});
  Jpeg bad_table = good;
  for (int i = 5; i < 21; ++i) bad_table[huffman + static_cast<std::size_t>(i)] = 0xFF;  // code counts past 256
  cases.push_back({"bogus Huffman table", bad_table});
  Jpeg ended_early = good;
  const std::size_t middle = scan + (good.size() - scan) / 2;
  ended_early[middle] = 0xFF;
  ended_early[middle + 1] = 0xD9;  // an end marker half-way through the scan
  cases.push_back({"end marker in the middle of the scan", ended_early});
  Jpeg scrambled = good;
  for (std::size_t i = scan + 40; i < scan + 4000 && i < scrambled.size(); ++i) {
    scrambled[i] = static_cast<unsigned char>(i * 131 + 7);
  }
  cases.push_back({"scrambled scan data", scrambled});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(decode_jpeg_bitmap(c.bytes));
  }
}

}  // namespace
}  // namespace kestrin::win
