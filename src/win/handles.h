// Owning wrappers for the GDI objects the window creates (fonts, brushes): each deletes its
// handle when it goes, on every path.
#pragma once

#include <windows.h>

namespace kestrin::win {

template <typename Handle>
class GdiObject {
 public:
  GdiObject() = default;
  explicit GdiObject(Handle handle) noexcept : handle_(handle) {}
  GdiObject(GdiObject&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
  GdiObject& operator=(GdiObject&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = other.handle_;
      other.handle_ = nullptr;
    }
    return *this;
  }
  GdiObject(const GdiObject&) = delete;
  GdiObject& operator=(const GdiObject&) = delete;
  ~GdiObject() { reset(); }

  // The handle; nullptr when empty.
  [[nodiscard]] Handle get() const noexcept { return handle_; }
  void reset() noexcept {
    if (handle_ != nullptr) DeleteObject(handle_);
    handle_ = nullptr;
  }

 private:
  Handle handle_ = nullptr;
};

using Font = GdiObject<HFONT>;
using Brush = GdiObject<HBRUSH>;

// A font of the platform's default face for the GB2312 character set, `height` pixels of
// character height; an empty Font when the platform cannot make one.
[[nodiscard]] Font gb2312_font(int height, bool bold);

}  // namespace kestrin::win
