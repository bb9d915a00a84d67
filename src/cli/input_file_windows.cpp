// The path's wide name, which _wfopen takes as it is.
#include <cstdio>

#include "cli/input_file.h"

namespace kestrin::cli {

InputFile open_for_reading(const std::filesystem::path& path) {
  return InputFile(::_wfopen(path.c_str(), L"rb"));
}

}  // namespace kestrin::cli
