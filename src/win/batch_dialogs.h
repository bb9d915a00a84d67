// The dialogs of the batch mode on Windows: the multi-select open-file dialog of 按钮2, the
// folder chooser of 按钮4 and the message box of 按钮3.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kestrin::win {

struct OpenedFiles {
  std::vector<std::filesystem::path> files;  // full paths, in the dialog's order; empty after Cancel
  std::wstring failure;                      // why the dialog gave nothing; empty after OK or Cancel
};

// The Explorer-style, resizable open-file dialog titled `title`, modal to `owner`, starting
// in `start_folder`, listing every file; several files may be picked, and the folder and every
// file must exist. The names must fit 61,440 bytes; more gives no files and a failure.
[[nodiscard]] OpenedFiles open_files(HWND owner, const std::wstring& title, const std::wstring& start_folder);

// The folder chooser showing `instruction` above the folder tree (rooted at the desktop,
// with `start_folder` selected when there is one; folders only, with a box to type a folder
// name), owned by `owner`. The folder's full path; empty after Cancel. `failure` says why when
// an item without a file-system path was chosen.
[[nodiscard]] std::filesystem::path choose_folder(HWND owner, const std::wstring& instruction,
                                                  const std::wstring& start_folder, std::wstring& failure);

// `text` under `title`, one OK button, no icon, no owner, modal to the thread's windows;
// returns once it is closed.
void show_message(const std::wstring& title, const std::wstring& text);

// `question` under `title`, the buttons 是 and 否 (the system's own, in its language; 否 the
// default), no owner, modal to the thread's windows. True for 是.
[[nodiscard]] bool ask(const std::wstring& title, const std::wstring& question);

// The user's documents folder (FOLDERID_Documents); empty when the system does not say.
[[nodiscard]] std::wstring documents_folder();

}  // namespace kestrin::win
