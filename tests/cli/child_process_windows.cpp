// Child processes on Windows: CreateProcessW with pipes for stdin, stdout and stderr.
// Arguments, the program's path and the environment are UTF-8 here and wide for Windows.
#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "cli/child_process.h"

namespace kestrin::cli_test {
namespace {

// Owns one Windows handle.
struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { close(); }
  void close() {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    h = nullptr;
  }
};

std::wstring wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string last_error_text() {
  return "Windows error " + std::to_string(::GetLastError());
}

// One argument quoted as the C runtime splits a command line: inside quotes, backslashes are
// literal except before a double quote, where they are doubled and the quote escaped.
void append_quoted(std::wstring& line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

// Names compare without regard to ASCII case, as Windows does.
struct NameLess {
  bool operator()(const std::wstring& a, const std::wstring& b) const {
    return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()),
                                  TRUE) == CSTR_LESS_THAN;
  }
};

// The test's environment with `env` laid over it, as a sorted environment block.
std::wstring environment_block(const EnvList& env) {
  std::map<std::wstring, std::wstring, NameLess> variables;
  std::vector<std::wstring> hidden;  // "=C:=C:\..." entries, kept as they are
  if (wchar_t* block = ::GetEnvironmentStringsW(); block != nullptr) {
    for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
      const std::wstring text = entry;
      const std::size_t eq = text.find(L'=', 1);
      if (text.front() == L'=' || eq == std::wstring::npos) {
        hidden.push_back(text);
      } else {
        variables[text.substr(0, eq)] = text.substr(eq + 1);
      }
    }
    ::FreeEnvironmentStringsW(block);
  }
  for (const auto& [name, value] : env) variables[wide(name)] = wide(value);
  std::wstring out;
  for (const std::wstring& entry : hidden) out += entry + L'\0';
  for (const auto& [name, value] : variables) out += name + L'=' + value + L'\0';
  out += L'\0';
  return out;
}

bool make_pipe(Handle& read_end, Handle& write_end, bool child_reads) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  if (!::CreatePipe(&read_end.h, &write_end.h, &inherit, 0)) return false;
  // Only the child's end is inherited.
  ::SetHandleInformation(child_reads ? write_end.h : read_end.h, HANDLE_FLAG_INHERIT, 0);
  return true;
}

void drain(HANDLE from, std::string& into) {
  char buffer[65536];
  DWORD got = 0;
  while (::ReadFile(from, buffer, sizeof buffer, &got, nullptr) && got > 0) into.append(buffer, got);
}

}  // namespace

ChildResult run_child(const std::string& program, const std::vector<std::string>& args,
                      const std::string& input, const EnvList& env, int timeout_ms) {
  ChildResult result;
  Handle in_r, in_w, out_r, out_w, err_r, err_w;
  if (!make_pipe(in_r, in_w, true) || !make_pipe(out_r, out_w, false) || !make_pipe(err_r, err_w, false)) {
    result.spawn_error = last_error_text();
    return result;
  }

  const std::wstring application = wide(program);
  std::wstring command_line;
  append_quoted(command_line, application);
  for (const std::string& arg : args) {
    command_line += L' ';
    append_quoted(command_line, wide(arg));
  }
  std::wstring block = environment_block(env);

  // Exactly the three pipe ends are inherited, so no other child holds them open.
  HANDLE inherited[] = {in_r.h, out_w.h, err_w.h};
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size) ||
      !::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited,
                                   nullptr, nullptr)) {
    result.spawn_error = last_error_text();
    return result;
  }
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = in_r.h;
  startup.StartupInfo.hStdOutput = out_w.h;
  startup.StartupInfo.hStdError = err_w.h;
  startup.lpAttributeList = attributes;
  PROCESS_INFORMATION process{};
  const BOOL created = ::CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                        CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW,
                                        block.data(), nullptr, &startup.StartupInfo, &process);
  ::DeleteProcThreadAttributeList(attributes);
  if (!created) {
    result.spawn_error = last_error_text();
    return result;
  }
  Handle child, thread;
  child.h = process.hProcess;
  thread.h = process.hThread;
  in_r.close();
  out_w.close();
  err_w.close();

  // One thread per pipe, so that a child blocked on a full pipe never blocks the others.
  std::thread writer([&in_w, &input] {
    std::size_t written = 0;
    while (written < input.size()) {
      const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(input.size() - written, 1u << 20));
      DWORD done = 0;
      if (!::WriteFile(in_w.h, input.data() + written, piece, &done, nullptr)) break;  // the child stopped reading
      written += done;
    }
    in_w.close();
  });
  std::thread out_reader([&] { drain(out_r.h, result.out); });
  std::thread err_reader([&] { drain(err_r.h, result.err); });

  if (::WaitForSingleObject(child.h, static_cast<DWORD>(timeout_ms)) == WAIT_TIMEOUT) {
    result.timed_out = true;
    ::TerminateProcess(child.h, 1);
    ::WaitForSingleObject(child.h, INFINITE);
  }
  writer.join();
  out_reader.join();
  err_reader.join();
  DWORD code = 0;
  if (!result.timed_out && ::GetExitCodeProcess(child.h, &code)) result.exit_code = static_cast<int>(code);
  return result;
}

}  // namespace kestrin::cli_test
