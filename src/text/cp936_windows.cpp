// Code page 936 on the Windows API. Decoding is MultiByteToWideChar on input the codecs have
// already checked; encoding is WideCharToMultiByte with WC_NO_BEST_FIT_CHARS, without which
// Windows silently swaps hundreds of characters for look-alikes (ª for a). What has no code
// becomes the code page's default character, "?".
#include <windows.h>

#include <climits>

#include "text/platform.h"

namespace kestrin::platform {
namespace {

constexpr UINT kGbk = 936;

}  // namespace

bool cp936_decode(std::string_view gbk, std::u16string& out) {
  if (gbk.empty()) return true;
  if (gbk.size() > INT_MAX) return false;
  const std::size_t start = out.size();
  out.resize(start + gbk.size());  // never more units than bytes
  const int n = MultiByteToWideChar(kGbk, 0, gbk.data(), static_cast<int>(gbk.size()),
                                    reinterpret_cast<wchar_t*>(out.data() + start),
                                    static_cast<int>(gbk.size()));
  if (n <= 0) return false;
  out.resize(start + static_cast<std::size_t>(n));
  return true;
}

bool cp936_encode(std::u16string_view units, std::string& out) {
  if (units.empty()) return true;
  if (units.size() > INT_MAX / 2) return false;
  const std::size_t start = out.size();
  out.resize(start + 2 * units.size());  // never more than two bytes per unit
  const int n = WideCharToMultiByte(kGbk, WC_NO_BEST_FIT_CHARS,
                                    reinterpret_cast<const wchar_t*>(units.data()),
                                    static_cast<int>(units.size()), out.data() + start,
                                    static_cast<int>(2 * units.size()), nullptr, nullptr);
  if (n <= 0) return false;
  out.resize(start + static_cast<std::size_t>(n));
  return true;
}

}  // namespace kestrin::platform
