// The built-in picture of the usage page, decoded for a Win32 static control.
#pragma once
#include <windows.h>
#include <span>
namespace kestrin::win {
// Owns an HBITMAP and deletes it; empty when default-constructed or moved from.
class Bitmap {
 public:
  Bitmap() = default;
  explicit Bitmap(HBITMAP handle) noexcept : handle_(handle) {}
  Bitmap(Bitmap&& other) noexcept : handle_(other.release()) {}
  Bitmap& operator=(Bitmap&& other) noexcept { if (this != &other) { reset(); handle_ = other.release(); } return *this; }
  Bitmap(const Bitmap&) = delete;
  Bitmap& operator=(const Bitmap&) = delete;
  ~Bitmap() { reset(); }
  [[nodiscard]] HBITMAP get() const noexcept { return handle_; }
  [[nodiscard]] HBITMAP release() noexcept { HBITMAP h = handle_; handle_ = nullptr; return h; }
  void reset() noexcept { if (handle_) DeleteObject(handle_); handle_ = nullptr; }
  explicit operator bool() const noexcept { return handle_ != nullptr; }
 private:
  HBITMAP handle_ = nullptr;
};
// The JPEG as a 24-bit DIB section of its own size; an empty Bitmap when the bytes are not a
// whole JPEG that can be decoded without a warning (a truncated picture gives none), or a side
// is larger than 8192. Never exits the process.
[[nodiscard]] Bitmap decode_jpeg_bitmap(std::span<const unsigned char> jpeg);
}  // namespace kestrin::win
