/*
 * Carries out the batch dialogs over Win32: a multi-select open-file dialog whose buffer is split
 * into full paths, a shell folder chooser that can preselect a start folder, task-modal message
 * boxes, and the Documents lookup. Errors come back as messages in the result or in `failure`,
 * while a cancel gives an empty result with no message.
 */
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

// Selects the start folder once the chooser is up.
int CALLBACK select_start(HWND chooser, UINT message, LPARAM, LPARAM start) {
  // `start` is the start folder's wide string, passed through lParam; TRUE in wParam marks it as a
  // path rather than an item list.
  if (message == BFFM_INITIALIZED && start != 0) SendMessageW(chooser, BFFM_SETSELECTIONW, TRUE, start);
  return 0;
}

}  // namespace

OpenedFiles open_files(HWND owner, const std::wstring& title, const std::wstring& start_folder) {
  OpenedFiles opened;
  // The buffer holds kNameUnits wide characters: 30,720 with Windows' two-byte wchar_t. nMaxFile
  // counts characters, not bytes.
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
    // An extended error of zero means the user cancelled, so neither files nor failure is set.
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
  // A zero right after the first name means one file, as in C:\a\b.txt\0\0. Otherwise
  // C:\a\0b.txt\0c.txt\0\0 yields C:\a\b.txt and C:\a\c.txt.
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

std::filesystem::path choose_folder(HWND owner, const std::wstring& instruction, const std::wstring& start_folder,
                                    std::wstring& failure) {
  failure.clear();
  BROWSEINFOW browse{};
  browse.hwndOwner = owner;
  browse.lpszTitle = instruction.c_str();
  // BIF_EDITBOX lets the user type a folder name as well as pick one.
  browse.ulFlags = BIF_EDITBOX;
  if (!start_folder.empty()) {
    browse.lpfn = select_start;
    // The pointer stays valid because start_folder outlives the SHBrowseForFolderW call below.
    browse.lParam = reinterpret_cast<LPARAM>(start_folder.c_str());
  }
  const Pidl chosen(SHBrowseForFolderW(&browse));
  // A null item list means the chooser was cancelled; it returns without any failure text.
  if (chosen == nullptr) return {};
  std::wstring path(MAX_PATH, L'\0');
  if (!SHGetPathFromIDListW(chosen.get(), path.data())) {
    failure = L"所选的项目不是文件夹，没有设定保存目录";
    return {};
  }
  // The path is cut at the first zero, which ends the path written into the MAX_PATH buffer.
  path.resize(path.find(L'\0'));
  return std::filesystem::path(path);
}

void show_message(const std::wstring& title, const std::wstring& text) {
  MessageBoxW(nullptr, text.c_str(), title.c_str(), MB_OK | MB_TASKMODAL);
}

bool ask(const std::wstring& title, const std::wstring& question) {
  // MB_DEFBUTTON2 makes No the default button, so pressing Enter answers no.
  return MessageBoxW(nullptr, question.c_str(), title.c_str(), MB_YESNO | MB_DEFBUTTON2 | MB_ICONQUESTION | MB_TASKMODAL) ==
         IDYES;
}

std::wstring documents_folder() {
  wchar_t* path = nullptr;
  std::wstring folder;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Documents, 0, nullptr, &path)) && path != nullptr) folder = path;
  CoTaskMemFree(path);  // also after a failure, which may leave a block
  return folder;
}

}  // namespace kestrin::win
