#include "session/jpeg_pixels.h"

// libjpeg's header needs size_t and FILE declared first.
#include <csetjmp>
#include <cstdio>
#include <limits>
#include <new>

#include <jpeglib.h>

namespace kestrin::session {
namespace {

// libjpeg's own error handler ends the process; this one jumps back to the decoder instead.
// Warnings (a truncated or damaged stream that libjpeg would patch up with grey) count as
// failures too: a half-grey picture is no picture.
struct ErrorManager {
  jpeg_error_mgr base{};
  jpeg_progress_mgr progress{};
  std::jmp_buf resume{};
};

[[noreturn]] void jump_back(j_common_ptr info) {
  auto* manager = reinterpret_cast<ErrorManager*>(info->err);
  std::longjmp(manager->resume, 1);
}

void fail_on_warning(j_common_ptr info, int level) {
  if (level < 0) jump_back(info);
}

void stay_silent(j_common_ptr) {}

void limit_scans(j_common_ptr info) {
  if (!info->is_decompressor) return;
  auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
  if (decompress->input_scan_number > kMaxJpegScans) jump_back(info);
}

// Owns the decompress object; destroys it on every path once it has been created.
struct Decompressor {
  jpeg_decompress_struct info{};
  ErrorManager errors{};
  bool created = false;

  Decompressor() = default;
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;
  ~Decompressor() {
    if (created) jpeg_destroy_decompress(&info);
  }
};

// The two steps below are where libjpeg can fail. Each sets its own return point, and
// neither frame holds an object with a destructor, so a jump back skips nothing; what they
// fill lives in the caller.

// Reads the header and sets the output up as 24-bit pixels in blue, green, red order;
// grey-scale pictures come out as grey pixels.
bool read_header(Decompressor& decoder, std::span<const unsigned char> data, int& width, int& height) {
  jpeg_decompress_struct& info = decoder.info;
  info.err = jpeg_std_error(&decoder.errors.base);
  decoder.errors.base.error_exit = jump_back;
  decoder.errors.base.emit_message = fail_on_warning;
  decoder.errors.base.output_message = stay_silent;
  if (setjmp(decoder.errors.resume) != 0) return false;

  jpeg_create_decompress(&info);
  decoder.created = true;
  decoder.errors.progress.progress_monitor = limit_scans;
  info.progress = &decoder.errors.progress;
  jpeg_mem_src(&info, data.data(), static_cast<unsigned long>(data.size()));
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) return false;
  constexpr auto kMaxSide = static_cast<JDIMENSION>(kMaxJpegSide);
  if (info.image_width == 0 || info.image_height == 0 || info.image_width > kMaxSide ||
      info.image_height > kMaxSide) {
    return false;
  }
  info.out_color_space = JCS_EXT_BGR;
  jpeg_start_decompress(&info);
  if (info.output_components != 3 || info.output_width != info.image_width ||
      info.output_height != info.image_height) {
    return false;
  }
  width = static_cast<int>(info.output_width);
  height = static_cast<int>(info.output_height);
  return true;
}

bool read_pixels(Decompressor& decoder, unsigned char* bits, std::size_t stride) {
  jpeg_decompress_struct& info = decoder.info;
  if (setjmp(decoder.errors.resume) != 0) return false;
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = bits + stride * info.output_scanline;
    if (jpeg_read_scanlines(&info, &row, 1) != 1) return false;
  }
  jpeg_finish_decompress(&info);
  return true;
}

}  // namespace

JpegPixels decode_jpeg_pixels(std::span<const unsigned char> jpeg) {
  if (jpeg.empty() || jpeg.size() > std::numeric_limits<unsigned long>::max()) return {};
  Decompressor decoder;
  JpegPixels pixels;
  if (!read_header(decoder, jpeg, pixels.width, pixels.height)) return {};
  // Rows start on 4-byte boundaries, as DIB sections and QImage keep them.
  pixels.stride = (static_cast<std::size_t>(pixels.width) * 3 + 3) & ~static_cast<std::size_t>(3);
  try {
    pixels.bytes.resize(pixels.stride * static_cast<std::size_t>(pixels.height));
  } catch (const std::bad_alloc&) {
    return {};
  }
  if (!read_pixels(decoder, pixels.bytes.data(), pixels.stride)) return {};
  return pixels;
}

}  // namespace kestrin::session
