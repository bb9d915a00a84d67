/*
 * Opens an input file in binary mode by passing the path's native string to fopen.
 */
#include "cli/input_file.h"

namespace kestrin::cli {

InputFile open_for_reading(const std::filesystem::path& path) {
  return InputFile(std::fopen(path.c_str(), "rb"));
}

}  // namespace kestrin::cli
