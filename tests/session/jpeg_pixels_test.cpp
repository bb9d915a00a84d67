// The JPEG decoder both windows share: the pixels of whole pictures, and the inputs that give
// no picture (damaged, cut short, too large, too many scans).
#include "session/jpeg_pixels.h"

#include <gtest/gtest.h>

// libjpeg's header needs size_t and FILE declared first.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace kestrin::session {
namespace {

using Jpeg = std::vector<unsigned char>;

struct Rgb {
  int red, green, blue;
};

// One band of a progressive scan script: components, spectral range, successive approximation.
struct Scan {
  int ss, se, ah, al;
};

struct Picture {
  int width = 8;
  int height = 8;
  bool grey = false;
  std::function<Rgb(int x, int y)> pixel = [](int, int) { return Rgb{128, 128, 128}; };
  std::vector<Scan> scans{};  // a progressive picture's scans; baseline when empty
};

// Owns the compress object and the memory libjpeg writes into.
struct Compressor {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  unsigned char* out = nullptr;
  unsigned long size = 0;
  Compressor() {
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
  }
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;
  ~Compressor() {
    jpeg_destroy_compress(&info);
    std::free(out);
  }
};

// The picture written by libjpeg at quality 90, without chroma subsampling.
Jpeg encode(const Picture& picture) {
  Compressor writer;
  jpeg_compress_struct& info = writer.info;
  jpeg_mem_dest(&info, &writer.out, &writer.size);
  info.image_width = static_cast<JDIMENSION>(picture.width);
  info.image_height = static_cast<JDIMENSION>(picture.height);
  info.input_components = picture.grey ? 1 : 3;
  info.in_color_space = picture.grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 90, TRUE);
  for (int c = 0; c < info.num_components; ++c) info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
  std::vector<jpeg_scan_info> script;
  for (const Scan& s : picture.scans) {
    jpeg_scan_info scan{};
    scan.comps_in_scan = 1;
    scan.component_index[0] = 0;
    scan.Ss = s.ss;
    scan.Se = s.se;
    scan.Ah = s.ah;
    scan.Al = s.al;
    script.push_back(scan);
  }
  if (!script.empty()) {
    info.scan_info = script.data();
    info.num_scans = static_cast<int>(script.size());
  }
  jpeg_start_compress(&info, TRUE);
  std::vector<unsigned char> row(static_cast<std::size_t>(picture.width) * 3);
  while (info.next_scanline < info.image_height) {
    const int y = static_cast<int>(info.next_scanline);
    for (int x = 0; x < picture.width; ++x) {
      const Rgb p = picture.pixel(x, y);
      if (picture.grey) {
        row[static_cast<std::size_t>(x)] = static_cast<unsigned char>(p.red);
      } else {
        row[static_cast<std::size_t>(x) * 3] = static_cast<unsigned char>(p.red);
        row[static_cast<std::size_t>(x) * 3 + 1] = static_cast<unsigned char>(p.green);
        row[static_cast<std::size_t>(x) * 3 + 2] = static_cast<unsigned char>(p.blue);
      }
    }
    JSAMPROW rows[] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  return Jpeg(writer.out, writer.out + writer.size);
}

// A grey-scale progressive script: the DC scan, then each of the first `bands` AC coefficients
// in a scan of its own at 1/512 precision, refined bit by bit: 1 + 10 * bands scans.
std::vector<Scan> refined_bands(int bands) {
  std::vector<Scan> scans{{0, 0, 0, 0}};
  for (int k = 1; k <= bands; ++k) {
    scans.push_back({k, k, 0, 9});
    for (int bit = 9; bit > 0; --bit) scans.push_back({k, k, bit, bit - 1});
  }
  return scans;
}

Rgb pixel_at(const JpegPixels& pixels, int x, int y) {
  const unsigned char* p = pixels.bytes.data() + pixels.stride * static_cast<std::size_t>(y) +
                           static_cast<std::size_t>(x) * 3;
  return Rgb{p[2], p[1], p[0]};
}

// Four squares: red top left, green top right, blue bottom left, white bottom right.
Rgb quadrant(int x, int y) {
  if (y < 16) return x < 16 ? Rgb{255, 0, 0} : Rgb{0, 255, 0};
  return x < 16 ? Rgb{0, 0, 255} : Rgb{255, 255, 255};
}

TEST(DecodeJpegPixels, ColourPictureComesOutTopRowFirstInBlueGreenRedRowsOnFourByteBoundaries) {
  // 33 pixels make 99 bytes a row: the rows are padded to 100.
  const JpegPixels pixels = decode_jpeg_pixels(encode({.width = 33, .height = 32, .pixel = quadrant}));
  ASSERT_FALSE(pixels.empty());
  EXPECT_EQ(pixels.width, 33);
  EXPECT_EQ(pixels.height, 32);
  EXPECT_EQ(pixels.stride, 100u);
  EXPECT_EQ(pixels.bytes.size(), 3200u);
  for (const auto& [x, y] : {std::pair{4, 4}, {28, 4}, {4, 28}, {28, 28}, {32, 31}}) {
    const Rgb expected = quadrant(x, y);
    const Rgb got = pixel_at(pixels, x, y);
    SCOPED_TRACE("pixel " + std::to_string(x) + "," + std::to_string(y));
    EXPECT_NEAR(got.red, expected.red, 8);
    EXPECT_NEAR(got.green, expected.green, 8);
    EXPECT_NEAR(got.blue, expected.blue, 8);
  }
}

TEST(DecodeJpegPixels, GreyScalePictureComesOutGrey) {
  const JpegPixels pixels = decode_jpeg_pixels(encode({.grey = true}));
  ASSERT_FALSE(pixels.empty());
  EXPECT_EQ(pixels.width, 8);
  EXPECT_EQ(pixels.stride, 24u);
  const Rgb p = pixel_at(pixels, 4, 4);
  EXPECT_NEAR(p.red, 128, 3);
  EXPECT_EQ(p.red, p.green);
  EXPECT_EQ(p.green, p.blue);
}

TEST(DecodeJpegPixels, SidesUpToTheLimitDecodeAndLargerOnesDoNot) {
  const int limit = kMaxJpegSide;
  const struct {
    int width, height;
    bool decodes;
  } cases[] = {
      {limit, 8, true},
      {8, limit, true},
      {limit + 1, 8, false},
      {8, limit + 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    const JpegPixels pixels = decode_jpeg_pixels(encode({.width = c.width, .height = c.height, .grey = true}));
    EXPECT_EQ(!pixels.empty(), c.decodes);
    if (c.decodes) {
      EXPECT_EQ(pixels.width, c.width);
    }
  }
}

TEST(DecodeJpegPixels, ProgressivePicturesDecodeUpToTheScanLimit) {
  const struct {
    const char* name;
    std::vector<Scan> scans;
    bool decodes;
  } cases[] = {
      {"a few scans", {{0, 0, 0, 1}, {1, 63, 0, 1}, {0, 0, 1, 0}, {1, 63, 1, 0}}, true},
      {"441 scans", refined_bands(44), true},
      {"631 scans", refined_bands(63), false},
  };
  static_assert(kMaxJpegScans > 441 && kMaxJpegScans < 631);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const JpegPixels pixels = decode_jpeg_pixels(encode({.grey = true, .scans = c.scans}));
    ASSERT_EQ(!pixels.empty(), c.decodes);
    if (c.decodes) {
      EXPECT_NEAR(pixel_at(pixels, 3, 3).green, 128, 3);
    }
  }
}

// The offset of the first marker `code` (0xFF, code) in the file, or 0 when there is none.
std::size_t find_marker(const Jpeg& jpeg, unsigned char code) {
  for (std::size_t i = 0; i + 1 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == code) return i;
  }
  return 0;
}

TEST(DecodeJpegPixels, InputsThatAreNoWholeDecodableJpegGiveNoPicture) {
  // A busy picture, so that its scan runs to several kilobytes.
  const Jpeg good = encode({.width = 160, .height = 120, .pixel = [](int x, int y) {
                              return Rgb{(x * 37 + y * 11) % 256, (x * y) % 256, (x * 5 + y * 91) % 256};
                            }});
  ASSERT_FALSE(decode_jpeg_pixels(good).empty());
  const std::size_t frame = find_marker(good, 0xC0);  // SOF0: length, precision, height, width
  const std::size_t scan = find_marker(good, 0xDA);   // SOS
  const std::size_t huffman = find_marker(good, 0xC4);
  ASSERT_NE(frame, 0u);
  ASSERT_NE(huffman, 0u);
  ASSERT_GT(good.size(), scan + 4000);

  struct Case {
    const char* name;
    Jpeg bytes;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}});
  cases.push_back({"the start marker alone", {0xFF, 0xD8}});
  cases.push_back({"text", {'G', 'I', 'F', '8', '9', 'a', ' ', 'a', 'n', 'd', ' ', 's', 'o', ' ', 'o', 'n'}});
  cases.push_back({"headers without a scan", Jpeg(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(scan))});
  cases.push_back({"cut in the middle of the scan", Jpeg(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2))});
  cases.push_back({"last bytes missing", Jpeg(good.begin(), good.end() - 40)});
  Jpeg not_jpeg = good;
  not_jpeg[1] = 0xD9;
  cases.push_back({"no start marker", not_jpeg});
  Jpeg huge = good;
  huge[frame + 5] = huge[frame + 6] = huge[frame + 7] = huge[frame + 8] = 0xFF;
  cases.push_back({"65535 x 65535 in the header", huge});
  Jpeg zero = good;
  zero[frame + 7] = zero[frame + 8] = 0;
  cases.push_back({"width 0", zero});
  Jpeg components = good;
  components[frame + 9] = 0;
  cases.push_back({"no components", components});
  Jpeg seven = good;
  seven[frame + 9] = 7;  // seven colour components with only three described
  cases.push_back({"seven components", seven});
  Jpeg bad_table = good;
  for (int i = 5; i < 21; ++i) bad_table[huffman + static_cast<std::size_t>(i)] = 0xFF;  // code counts past 256
  cases.push_back({"bogus Huffman table", bad_table});
  Jpeg ended_early = good;
  const std::size_t middle = scan + (good.size() - scan) / 2;
  ended_early[middle] = 0xFF;
  ended_early[middle + 1] = 0xD9;  // an end marker half-way through the scan
  cases.push_back({"end marker in the middle of the scan", ended_early});
  Jpeg scrambled = good;
  for (std::size_t i = scan + 40; i < scan + 4000; ++i) scrambled[i] = static_cast<unsigned char>(i * 131 + 7);
  cases.push_back({"scrambled scan data", scrambled});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const JpegPixels pixels = decode_jpeg_pixels(c.bytes);
    EXPECT_TRUE(pixels.empty());
    EXPECT_EQ(pixels.width, 0);
    EXPECT_EQ(pixels.height, 0);
  }
}

}  // namespace
}  // namespace kestrin::session
