// Whole-file reading and replacing on Windows: the wide-character file API on the path's own
// wide form, and MoveFileExW to put the temporary in place (C rename fails on Windows when the
// target exists).
#include <windows.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "rewrite/files.h"
#include "rewrite/temporaries.h"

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
  // Both INVALID_HANDLE_VALUE and nullptr count as no handle, so the destructor and close() skip
  // either.
  [[nodiscard]] bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  // Closes now; false when the close reported an error.
  [[nodiscard]] bool close() {
    // The member is cleared before CloseHandle runs, so the destructor never closes the same
    // handle a second time, even when this close fails.
    const HANDLE handle = std::exchange(handle_, INVALID_HANDLE_VALUE);
    return handle == INVALID_HANDLE_VALUE || CloseHandle(handle) != 0;
  }

 private:
  HANDLE handle_;
};

// The buffer that FormatMessageW allocates under FORMAT_MESSAGE_ALLOCATE_BUFFER must be released
// with LocalFree.
struct LocalFreer {
  void operator()(wchar_t* p) const noexcept { LocalFree(p); }
};

// The system's text for an error code, as UTF-8, with the code itself.
std::string error_text(DWORD error) {
  wchar_t* raw = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument receives a pointer to the new buffer,
  // hence the cast of &raw. `length` counts wide characters without the terminator and is 0 on
  // failure.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&raw), 0, nullptr);
  // unique_ptr calls LocalFree only when raw is non-null, so a failed FormatMessageW frees
  // nothing.
  const std::unique_ptr<wchar_t, LocalFreer> message(raw);
  std::string text;
  if (length > 0) {
    // The first call, with no output buffer, measures the UTF-8 size, and the second call fills
    // the resized string.
    const int size = WideCharToMultiByte(CP_UTF8, 0, raw, static_cast<int>(length), nullptr, 0,
                                         nullptr, nullptr);
    text.resize(static_cast<std::size_t>(size > 0 ? size : 0));
    WideCharToMultiByte(CP_UTF8, 0, raw, static_cast<int>(length), text.data(), size, nullptr,
                        nullptr);
    // System messages end in a line break and sometimes a space. These are stripped so the text
    // sits on one line.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
      text.pop_back();
    }
  }
  // An empty or unformattable message still yields "error (N)", so the code is always present.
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
    // WriteFile takes a DWORD count, so at most 1 GiB goes per call, and partial writes loop until
    // every byte is out.
    const DWORD chunk = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
    DWORD put = 0;
    if (!WriteFile(file, bytes.data(), chunk, &put, nullptr)) return false;
    bytes.remove_prefix(put);
  }
  return true;
}

namespace temps = temporaries;
using TrackedTemporary = temps::Tracked;

// Creates a fresh temporary in `folder`, listed as long as `tracked` lives; its handle, or
// INVALID_HANDLE_VALUE with `error` set.
HANDLE create_temporary(const fs::path& folder, fs::path& temporary, std::optional<TrackedTemporary>& tracked,
                        std::string& error) {
  // At most 16 names are tried. Only a name that already exists leads to another try.
  for (int attempt = 0; attempt < 16; ++attempt) {
    const temps::Creation creation;  // until the file is listed and the ending checked again
    temporary = temps::temporary_name(folder, GetCurrentProcessId());
    // The name is listed before CreateFileW runs, so an exit sweep that starts once the file
    // exists can find it.
    tracked.emplace(temporary);
    if (temps::ending.load()) {
      error = "the program is ending";
      return INVALID_HANDLE_VALUE;
    }
    // Share mode 0 keeps other openers out while the file is written. CREATE_NEW fails on an
    // existing name, so no existing file is ever reused or truncated.
    const HANDLE created = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (created != INVALID_HANDLE_VALUE) {
      // This second check covers an exit sweep that ran between the first check and the creation,
      // which would have missed the file. The file is deleted here instead.
      if (temps::ending.load()) {
        CloseHandle(created);
        DeleteFileW(temporary.c_str());
        error = "the program is ending";
        return INVALID_HANDLE_VALUE;
      }
      return created;
    }
    // A failed creation is unlisted before the error is examined or another name is tried.
    tracked.reset();
    const DWORD code = GetLastError();
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) {
      error = error_text(code);
      return INVALID_HANDLE_VALUE;
    }
  }
  error = "no free temporary name";
  return INVALID_HANDLE_VALUE;
}

// True when process `id` has ended (no process has that id, or it has exited).
bool process_ended(DWORD id) {
  // SYNCHRONIZE is the access WaitForSingleObject needs.
  const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, id);
  // ERROR_INVALID_PARAMETER means no process has this id. Any other failure, such as access denied
  // for another user's process, counts as still running, so its files stay.
  if (process == nullptr) return GetLastError() == ERROR_INVALID_PARAMETER;
  // The handle of an exited process is signalled. A timeout of 0 only polls.
  const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
}

// The temporaries are removed only for these three events. Any other console event passes on
// untouched.
BOOL WINAPI remove_temporaries_on_console_event(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
    remove_temporaries_for_exit();
  }
  return FALSE;  // the next handler, in the end the default one, ends the process
}

}  // namespace

FileOutcome read_whole_file(const fs::path& path, std::size_t max_bytes, std::size_t headroom,
                            Bytes& content) {
  // These share flags let other programs keep reading, writing or deleting the file meanwhile.
  // OPEN_EXISTING never creates a file.
  FileHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return failed(error_text(GetLastError()));
  // FILE_TYPE_DISK excludes pipes and character devices. A folder already fails at CreateFileW,
  // which opens folders only with FILE_FLAG_BACKUP_SEMANTICS.
  if (GetFileType(file.get()) != FILE_TYPE_DISK) return failed("not a regular file");
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size)) return failed(error_text(GetLastError()));
  const auto bytes_in_file = static_cast<std::uintmax_t>(size.QuadPart);
  // The size is checked before any read, so an oversized file costs no memory.
  if (bytes_in_file > max_bytes) return failed(too_large_text(bytes_in_file, max_bytes), true);

  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(bytes_in_file) + headroom);
  char chunk[1 << 16];
  for (;;) {
    DWORD got = 0;
    // On this synchronous handle, the end of the file is a successful read of 0 bytes.
    if (!ReadFile(file.get(), chunk, sizeof chunk, &got, nullptr)) {
      return failed(error_text(GetLastError()));
    }
    if (got == 0) break;
    // For example, with max_bytes 100, 90 bytes read and a new chunk of 20, the total of 110 is
    // refused as too_large, and `content` stays untouched.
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
  // This mirrors the regular-file test of read_whole_file without opening the file: folders and
  // devices give 0.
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
  std::optional<TrackedTemporary> tracked;
  std::string why;
  FileHandle file(create_temporary(folder, temporary, tracked, why));
  if (!file.valid()) return failed(std::move(why));

  // The old content may be the only copy of something (the output folder can be the input
  // folder), so the new content is on the disk before the old goes; a new file skips that.
  const DWORD old = GetFileAttributesW(target.c_str());
  // A target that is a folder counts as not replacing, and MoveFileExW then fails on it.
  const bool replacing = old != INVALID_FILE_ATTRIBUTES && (old & FILE_ATTRIBUTE_DIRECTORY) == 0;

  DWORD error = 0;
  if (!write_all(file.get(), bytes) || (replacing && !FlushFileBuffers(file.get()))) {
    error = GetLastError();
  }
  // GetLastError is read right after each failing call, before another API call can overwrite it.
  // The first error wins.
  if (!file.close() && error == 0) error = GetLastError();
  // MOVEFILE_REPLACE_EXISTING overwrites an existing target. MOVEFILE_WRITE_THROUGH returns only
  // once the move has reached the disk.
  if (error == 0 && !MoveFileExW(temporary.c_str(), target.c_str(),
                                 MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error = GetLastError();
  }
  if (error != 0) {
    // The move is the last step, so on any earlier failure the target is exactly as it was, and
    // only the temporary needs deleting.
    DeleteFileW(temporary.c_str());
    return failed(error_text(error));
  }
  return {};
}

std::size_t remove_orphaned_temporaries(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator entries(folder, ec);
  if (ec) return 0;
  std::size_t removed = 0;
  for (; entries != fs::directory_iterator(); entries.increment(ec)) {
    if (ec) break;
    // temporary_owner takes narrow bytes. The UTF-8 form is used because path::string() would
    // convert through the ANSI code page and can throw on Chinese names.
    const std::u8string name = entries->path().filename().u8string();
    const unsigned long long id = temps::temporary_owner(std::string(name.begin(), name.end()));
    // An id wider than 32 bits becomes 0, which the next line skips like any name that yields 0.
    const DWORD owner = id <= 0xFFFFFFFFull ? static_cast<DWORD>(id) : 0;
    // Files of this process and of any process still running are kept.
    if (owner == 0 || owner == GetCurrentProcessId() || !process_ended(owner)) continue;
    std::error_code type_error;
    // An entry with a matching name that is not a regular file, such as a folder, is left alone.
    if (!entries->is_regular_file(type_error)) continue;
    if (DeleteFileW(entries->path().c_str())) ++removed;
  }
  return removed;
}

void remove_temporaries_for_exit() noexcept {
  temps::remove_all([](const wchar_t* path) { (void)DeleteFileW(path); }, [] { Sleep(1); });
}

// TRUE adds the handler. The process must not already be ending, since the handler stays installed
// for its whole life.
void remove_temporaries_on_interrupt() { (void)SetConsoleCtrlHandler(remove_temporaries_on_console_event, TRUE); }

// The check goes through create_temporary, so it fails on the same grounds a later replace_file
// would, "the program is ending" included.
FileOutcome check_writable(const fs::path& folder) {
  if (folder.empty()) return failed("no output folder");
  fs::path temporary;
  std::optional<TrackedTemporary> tracked;
  std::string why;
  FileHandle file(create_temporary(folder, temporary, tracked, why));
  if (!file.valid()) return failed(std::move(why));
  (void)file.close();
  // Nothing was written, so deleting the file leaves the folder as it was.
  DeleteFileW(temporary.c_str());
  return {};
}

}  // namespace kestrin::files
