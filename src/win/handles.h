// Owning wrappers for the GDI objects the window creates (fonts, brushes, icons), its menus and
// the system libraries it loads: each frees its handle when it goes, on every path. The
// program's icon.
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

// An icon the window loaded at a size of its own (not shared): destroyed when it goes.
class Icon {
 public:
  Icon() = default;
  explicit Icon(HICON handle) noexcept : handle_(handle) {}
  Icon(Icon&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
  Icon& operator=(Icon&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = other.handle_;
      other.handle_ = nullptr;
    }
    return *this;
  }
  Icon(const Icon&) = delete;
  Icon& operator=(const Icon&) = delete;
  ~Icon() { reset(); }

  // The handle; nullptr when empty.
  [[nodiscard]] HICON get() const noexcept { return handle_; }
  void reset() noexcept {
    if (handle_ != nullptr) DestroyIcon(handle_);
    handle_ = nullptr;
  }

 private:
  HICON handle_ = nullptr;
};
using Brush = GdiObject<HBRUSH>;

// A menu the window made (CreatePopupMenu), destroyed when it goes.
class Menu {
 public:
  Menu() = default;
  explicit Menu(HMENU handle) noexcept : handle_(handle) {}
  Menu(Menu&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
  Menu& operator=(Menu&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = other.handle_;
      other.handle_ = nullptr;
    }
    return *this;
  }
  Menu(const Menu&) = delete;
  Menu& operator=(const Menu&) = delete;
  ~Menu() { reset(); }

  // The handle; nullptr when empty.
  [[nodiscard]] HMENU get() const noexcept { return handle_; }
  void reset() noexcept {
    if (handle_ != nullptr) DestroyMenu(handle_);
    handle_ = nullptr;
  }

 private:
  HMENU handle_ = nullptr;
};

// A library the window loaded itself (LoadLibraryW), freed when it goes.
class Library {
 public:
  Library() = default;
  explicit Library(HMODULE handle) noexcept : handle_(handle) {}
  Library(Library&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
  Library& operator=(Library&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = other.handle_;
      other.handle_ = nullptr;
    }
    return *this;
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  ~Library() { reset(); }

  // The handle; nullptr when empty.
  [[nodiscard]] HMODULE get() const noexcept { return handle_; }
  void reset() noexcept {
    if (handle_ != nullptr) FreeLibrary(handle_);
    handle_ = nullptr;
  }

 private:
  HMODULE handle_ = nullptr;
};

// A font of the platform's default face for the GB2312 character set, `height` pixels of
// character height; an empty Font when the platform cannot make one.
[[nodiscard]] Font gb2312_font(int height, bool bold);

// The program's icon (its first icon resource, made from the product's artwork), shared and
// never destroyed: the one window classes take. The system's application icon when the
// program has none.
[[nodiscard]] HICON program_icon(HINSTANCE instance);
// The program's icon at `size` pixels square, the resource's nearest size scaled; empty when
// the program has none.
[[nodiscard]] Icon program_icon(HINSTANCE instance, int size);

}  // namespace kestrin::win
