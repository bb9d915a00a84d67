// Whole-file reading and replacing on Windows: the wide-character file API on the path's own
// wide form, and MoveFileExW to put the temporary in place (C rename fails on Windows when the
// target exists).
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "rewrite/files.h"

namespace kestrin::files {
namespace fs = std::filesystem;
namespace {

// Owns one file handle and closes it on every path.
class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : handle_(handle) {}
  ~FileHandle() {
    if (valid()) CloseHandle(handle_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  [[nodiscard]] HANDLE get() const { return handle_; }
  [[nodiscard]] bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  // Closes now; false when the close reported an error.
  [[nodiscard]] bool close() {
    const HANDLE handle = std::exchange(handle_, INVALID_HANDLE_VALUE);
    return handle == INVALID_HANDLE_VALUE || CloseHandle(handle) != 0;
  }

 private:
  HANDLE handle_;
};

struct LocalFreer {
  void operator()(wchar_t* p) const noexcept { LocalFree(p); }
};

// The system's text for an error code, as UTF-8, with the code itself.
std::string error_text(DWORD error) {
  wchar_t* raw = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&raw), 0, nullptr);
  const std::unique_ptr<wchar_t, LocalFreer> message(raw);
  std::string text;
  if (length > 0) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, raw, static_cast<int>(length), nullptr, 0,
                                         nullptr, nullptr);
    text.resize(static_cast<std::size_t>(size > 0 ? size : 0));
    WideCharToMultiByte(CP_UTF8, 0, raw, static_cast<int>(length), text.data(), size, nullptr,
                        nullptr);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
      text.pop_back();
    }
  }
  return (text.empty() ? std::string("error") : text) + " (" + std::to_string(error) + ")";
}

FileOutcome failed(std::string detail, bool too_large = false) {
  return FileOutcome{false, too_large, std::move(detail)};
}

std::string too_large_text(std::uintmax_t size, std::size_t limit) {
  return std::to_string(size) + " bytes, the limit is " + std::to_string(limit);
}

bool write_all(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
    DWORD put = 0;
    if (!WriteFile(file, bytes.data(), chunk, &put, nullptr)) return false;
    bytes.remove_prefix(put);
  }
  return true;
}

// A temporary name in the output folder that no other job of any process uses at this moment.
fs::path temporary_name(const fs::path& folder) {
  static std::atomic<unsigned long long> counter{0};
  return folder / (".kestrin-batch-" + std::to_string(GetCurrentProcessId()) + "-" +
                   std::to_string(counter.fetch_add(1, std::memory_order_relaxed)));
}

}  // namespace

FileOutcome read_whole_file(const fs::path& path, std::size_t max_bytes, std::size_t headroom,
                            Bytes& content) {
  FileHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return failed(error_text(GetLastError()));
  if (GetFileType(file.get()) != FILE_TYPE_DISK) return failed("not a regular file");
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size)) return failed(error_text(GetLastError()));
  const auto bytes_in_file = static_cast<std::uintmax_t>(size.QuadPart);
  if (bytes_in_file > max_bytes) return failed(too_large_text(bytes_in_file, max_bytes), true);

  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(bytes_in_file) + headroom);
  char chunk[1 << 16];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.get(), chunk, sizeof chunk, &got, nullptr)) {
      return failed(error_text(GetLastError()));
    }
    if (got == 0) break;
    if (bytes.size() + got > max_bytes) {  // it grew while being read
      return failed(too_large_text(bytes.size() + got, max_bytes), true);
    }
    bytes.append(chunk, got);
  }
  content = Bytes(std::move(bytes));
  return {};
}

std::size_t readable_size(const fs::path& path, std::size_t max_bytes) {
  WIN32_FILE_ATTRIBUTE_DATA info{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &info)) return 0;
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) return 0;
  const std::uintmax_t size =
      (static_cast<std::uintmax_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return size > max_bytes ? 0 : static_cast<std::size_t>(size);
}

FileOutcome replace_file(const fs::path& folder, const fs::path& name, std::string_view bytes) {
  if (folder.empty()) return failed("no output folder");
  if (name.empty() || name == "." || name == "..") return failed("no file name");
  const fs::path target = folder / name;

  fs::path temporary;
  HANDLE created = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 16 && created == INVALID_HANDLE_VALUE; ++attempt) {
    temporary = temporary_name(folder);
    created = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    if (created == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return failed(error_text(error));
    }
  }
  FileHandle file(created);
  if (!file.valid()) return failed("no free temporary name");

  // The old content may be the only copy of something (the output folder can be the input
  // folder), so the new content is on the disk before the old goes; a new file skips that.
  const DWORD old = GetFileAttributesW(target.c_str());
  const bool replacing = old != INVALID_FILE_ATTRIBUTES && (old & FILE_ATTRIBUTE_DIRECTORY) == 0;

  DWORD error = 0;
  if (!write_all(file.get(), bytes) || (replacing && !FlushFileBuffers(file.get()))) {
    error = GetLastError();
  }
  if (!file.close() && error == 0) error = GetLastError();
  if (error == 0 && !MoveFileExW(temporary.c_str(), target.c_str(),
                                 MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error = GetLastError();
  }
  if (error != 0) {
    DeleteFileW(temporary.c_str());
    return failed(error_text(error));
  }
  return {};
}

}  // namespace kestrin::files
