/*
 * Makes a bold or normal GB2312 font by pixel height, and loads the program's first icon resource
 * either as the shared icon that window classes take or at a given size as an owned Icon.
 */
#include "win/handles.h"

namespace kestrin::win {

Font gb2312_font(int height, bool bold) {
  // A negative height asks for character height rather than cell height.
  return Font(CreateFontW(-height, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE, GB2312_CHARSET,
                          OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                          L""));
}

// The program's icon resource: the first, which Explorer shows as well.
constexpr WORD kProgramIcon = 1;

HICON program_icon(HINSTANCE instance) {
  HICON icon = LoadIconW(instance, MAKEINTRESOURCEW(kProgramIcon));
  return icon != nullptr ? icon : LoadIconW(nullptr, IDI_APPLICATION);
}

Icon program_icon(HINSTANCE instance, int size) {
  return Icon(static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kProgramIcon), IMAGE_ICON, size, size, 0)));
}

}  // namespace kestrin::win
