#include "win/batch_dialogs.h"

#include <cderr.h>
#include <commdlg.h>
#include <shlobj.h>

#include <memory>

namespace kestrin::win {
namespace {

// Room for the names the open-file dialog returns: 61,440 bytes.
constexpr DWORD kNameUnits = 61'440 / sizeof(wchar_t);

// An item id list of the shell, freed with CoTaskMemFree.
struct PidlFree {
  void operator()(ITEMIDLIST* pidl) const noexcept { CoTaskMemFree(pidl); }
};
using Pidl = std::unique_ptr<ITEMIDLIST, PidlFree>;

}  // namespace

OpenedFiles open_files(HWND owner, const std::wstring& title, const std::wstring& start_folder) {
  OpenedFiles opened;
  std::wstring names(kNameUnits, L'\0');
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = owner;
  dialog.lpstrFile = names.data();
  dialog.nMaxFile = kNameUnits;
  dialog.lpstrInitialDir = start_folder.empty() ? nullptr : start_folder.c_str();
  dialog.lpstrTitle = title.c_str();
  dialog.Flags = OFN_EXPLORER | OFN_ENABLESIZING | OFN_ALLOWMULTISELECT | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST |
                 OFN_HIDEREADONLY;
  if (!GetOpenFileNameW(&dialog)) {
    const DWORD error = CommDlgExtendedError();
    if (error == FNERR_BUFFERTOOSMALL) {
      opened.failure = L"选择的文件太多，文件名超出了61440字节，请分几次导入";
    } else if (error != 0) {
      opened.failure = L"打开文件对话框出错（错误码 " + std::to_wstring(error) + L"）";
    }
    return opened;
  }
  // One name: the full path. Several: the folder, then each file's name, each ended by a zero.
  const wchar_t* at = names.c_str();
  const std::wstring first = at;
  at += first.size() + 1;
  if (*at == L'\0') {
    opened.files.emplace_back(first);
    return opened;
  }
  const std::filesystem::path folder = first;
  while (*at != L'\0') {
    const std::wstring name = at;
    opened.files.push_back(folder / name);
    at += name.size() + 1;
  }
  return opened;
}

std::filesystem::path choose_folder(HWND owner, const std::wstring& instruction, std::wstring& failure) {
  failure.clear();
  BROWSEINFOW browse{};
  browse.hwndOwner = owner;
  browse.lpszTitle = instruction.c_str();
  browse.ulFlags = BIF_EDITBOX;
  const Pidl chosen(SHBrowseForFolderW(&browse));
  if (chosen == nullptr) return {};
  std::wstring path(MAX_PATH, L'\0');
  if (!SHGetPathFromIDListW(chosen.get(), path.data())) {
    failure = L"所选的项目不是文件夹，没有设定保存目录";
    return {};
  }
  path.resize(path.find(L'\0'));
  return std::filesystem::path(path);
}

void show_message(const std::wstring& title, const std::wstring& text) {
  MessageBoxW(nullptr, text.c_str(), title.c_str(), MB_OK | MB_TASKMODAL);
}

bool ask(const std::wstring& title, const std::wstring& question) {
  return MessageBoxW(nullptr, question.c_str(), title.c_str(), MB_YESNO | MB_DEFBUTTON2 | MB_ICONQUESTION | MB_TASKMODAL) ==
         IDYES;
}

std::wstring program_folder() {
  std::wstring path(32'768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  if (length == 0 || length >= path.size()) return {};
  path.resize(length);
  const auto slash = path.find_last_of(L'\\');
  if (slash == std::wstring::npos) return {};
  path.resize(slash);
  if (path.size() == 2 && path[1] == L':') path += L'\\';  // a drive root keeps its backslash
  return path;
}

}  // namespace kestrin::win
