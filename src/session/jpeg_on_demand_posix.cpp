// libjpeg's entry points that jpeg_pixels.cpp calls, defined over libjpeg.so.62, which is
// opened the first time one of them is called (the object library kestrin_jpeg_on_demand). A
// program linked with these, and --as-needed, starts without loading libjpeg: the window
// paints first, and decodes its picture right after. When libjpeg cannot be opened, creating
// a decompressor fails through the error manager's error_exit, as libjpeg's own failures do
// (the caller sets error_exit to jump back); the later calls are never reached then.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include <jpeglib.h>

namespace {

// The library, opened once and kept open for the rest of the process, and its entry points;
// each is null when the library, or that entry point, is missing.
struct JpegLibrary {
  decltype(&::jpeg_std_error) std_error = nullptr;
  decltype(&::jpeg_CreateDecompress) create_decompress = nullptr;
  decltype(&::jpeg_destroy_decompress) destroy_decompress = nullptr;
  decltype(&::jpeg_mem_src) mem_src = nullptr;
  decltype(&::jpeg_read_header) read_header = nullptr;
  decltype(&::jpeg_start_decompress) start_decompress = nullptr;
  decltype(&::jpeg_read_scanlines) read_scanlines = nullptr;
  decltype(&::jpeg_finish_decompress) finish_decompress = nullptr;
};

template <typename Function>
void bind(void* library, Function& slot, const char* name) {
  slot = reinterpret_cast<Function>(::dlsym(library, name));
}

const JpegLibrary& jpeg_library() {
  static const JpegLibrary opened = [] {
    JpegLibrary found;
    if (void* library = ::dlopen("libjpeg.so.62", RTLD_NOW | RTLD_LOCAL)) {
      bind(library, found.std_error, "jpeg_std_error");
      bind(library, found.create_decompress, "jpeg_CreateDecompress");
      bind(library, found.destroy_decompress, "jpeg_destroy_decompress");
      bind(library, found.mem_src, "jpeg_mem_src");
      bind(library, found.read_header, "jpeg_read_header");
      bind(library, found.start_decompress, "jpeg_start_decompress");
      bind(library, found.read_scanlines, "jpeg_read_scanlines");
      bind(library, found.finish_decompress, "jpeg_finish_decompress");
    }
    return found;
  }();
  return opened;
}

// Fails the way libjpeg fails: through the error manager, which does not return.
void fail(j_common_ptr info) {
  if (info->err != nullptr && info->err->error_exit != nullptr) info->err->error_exit(info);
}

}  // namespace

extern "C" {

struct jpeg_error_mgr* jpeg_std_error(struct jpeg_error_mgr* errors) {
  if (const auto std_error = jpeg_library().std_error) return std_error(errors);
  std::memset(errors, 0, sizeof *errors);
  return errors;
}

void jpeg_CreateDecompress(j_decompress_ptr info, int version, size_t size) {
  const auto create = jpeg_library().create_decompress;
  if (create == nullptr || jpeg_library().destroy_decompress == nullptr) {
    fail(reinterpret_cast<j_common_ptr>(info));
    return;
  }
  create(info, version, size);
}

void jpeg_destroy_decompress(j_decompress_ptr info) {
  if (const auto destroy = jpeg_library().destroy_decompress) destroy(info);
}

void jpeg_mem_src(j_decompress_ptr info, const unsigned char* buffer, unsigned long size) {
  if (const auto mem_src = jpeg_library().mem_src) return mem_src(info, buffer, size);
  fail(reinterpret_cast<j_common_ptr>(info));
}

int jpeg_read_header(j_decompress_ptr info, boolean require_image) {
  if (const auto read_header = jpeg_library().read_header) return read_header(info, require_image);
  fail(reinterpret_cast<j_common_ptr>(info));
  return JPEG_SUSPENDED;
}

boolean jpeg_start_decompress(j_decompress_ptr info) {
  if (const auto start = jpeg_library().start_decompress) return start(info);
  fail(reinterpret_cast<j_common_ptr>(info));
  return FALSE;
}

JDIMENSION jpeg_read_scanlines(j_decompress_ptr info, JSAMPARRAY rows, JDIMENSION max_lines) {
  if (const auto read = jpeg_library().read_scanlines) return read(info, rows, max_lines);
  fail(reinterpret_cast<j_common_ptr>(info));
  return 0;
}

boolean jpeg_finish_decompress(j_decompress_ptr info) {
  if (const auto finish = jpeg_library().finish_decompress) return finish(info);
  fail(reinterpret_cast<j_common_ptr>(info));
  return FALSE;
}

}  // extern "C"
