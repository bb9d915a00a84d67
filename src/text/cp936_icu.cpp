// Code page 936 on ICU's "windows-936-2000", the table Windows itself uses: the user-defined
// areas are private-use characters U+E000-U+E864 both ways, and U+F8F5 is encoded as 0xFF as
// Windows does. ICU also decodes a lone 0xFF to U+F8F5, which Windows rejects; the codecs never
// pass a lone 0xFF here. Each thread keeps its own converter (ICU converters are not shared
// between threads, and opening one costs far more than converting a short text).
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <climits>
#include <memory>

#include "text/platform.h"

namespace kestrin::platform {
namespace {

struct ConverterCloser {
  void operator()(UConverter* converter) const noexcept { ucnv_close(converter); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// Every character without a code becomes one "?". ICU's own callbacks would silently drop
// unmapped default-ignorable characters (the soft hyphen among them); Windows writes "?".
void question_mark_for_unmapped(const void*, UConverterFromUnicodeArgs* args, const UChar*,
                                int32_t, UChar32, UConverterCallbackReason reason,
                                UErrorCode* error) {
  if (reason != UCNV_UNASSIGNED && reason != UCNV_ILLEGAL && reason != UCNV_IRREGULAR) return;
  *error = U_ZERO_ERROR;
  ucnv_cbFromUWriteBytes(args, "?", 1, 0, error);
}

// The calling thread's converter; null when ICU cannot open it.
UConverter* converter() {
  thread_local Converter gbk = [] {
    UErrorCode error = U_ZERO_ERROR;
    Converter opened(ucnv_open("windows-936-2000", &error));
    if (U_FAILURE(error)) return Converter();
    ucnv_setFromUCallBack(opened.get(), question_mark_for_unmapped, nullptr, nullptr, nullptr,
                          &error);
    if (U_FAILURE(error)) return Converter();
    ucnv_setToUCallBack(opened.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &error);
    if (U_FAILURE(error)) return Converter();
    return opened;
  }();
  return gbk.get();
}

}  // namespace

bool cp936_decode(std::string_view gbk, std::u16string& out) {
  if (gbk.empty()) return true;
  if (gbk.size() > INT_MAX) return false;
  UConverter* gbk_converter = converter();
  if (gbk_converter == nullptr) return false;
  ucnv_resetToUnicode(gbk_converter);
  const std::size_t start = out.size();
  out.resize(start + gbk.size());  // never more units than bytes
  UChar* target = out.data() + start;
  const char* source = gbk.data();
  UErrorCode error = U_ZERO_ERROR;
  ucnv_toUnicode(gbk_converter, &target, out.data() + out.size(), &source,
                 gbk.data() + gbk.size(), nullptr, true, &error);
  if (U_FAILURE(error)) return false;
  out.resize(static_cast<std::size_t>(target - out.data()));
  return true;
}

bool cp936_encode(std::u16string_view units, std::string& out) {
  if (units.empty()) return true;
  if (units.size() > INT_MAX / 2) return false;
  UConverter* gbk_converter = converter();
  if (gbk_converter == nullptr) return false;
  ucnv_resetFromUnicode(gbk_converter);
  const std::size_t start = out.size();
  out.resize(start + 2 * units.size());  // never more than two bytes per unit
  char* target = out.data() + start;
  const UChar* source = units.data();
  UErrorCode error = U_ZERO_ERROR;
  ucnv_fromUnicode(gbk_converter, &target, out.data() + out.size(), &source,
                   units.data() + units.size(), nullptr, true, &error);
  if (U_FAILURE(error)) return false;
  out.resize(static_cast<std::size_t>(target - out.data()));
  return true;
}

}  // namespace kestrin::platform
