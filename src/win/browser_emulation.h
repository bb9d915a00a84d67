// The browser control's document mode for this program. Without a word from the program the
// web-browser control shows pages as Internet Explorer 7 did; the per-user
// FEATURE_BROWSER_EMULATION value named after the program's file chooses the current
// standards mode instead, the usual way for a program that hosts the control.
#pragma once

#include <windows.h>

#include <string>

namespace kestrin::win {

// The key under HKEY_CURRENT_USER that holds the value, and the value the program writes:
// Internet Explorer 11's edge mode, whatever !DOCTYPE the page has.
inline constexpr wchar_t kBrowserEmulationKey[] =
    L"Software\\Microsoft\\Internet Explorer\\Main\\FeatureControl\\FEATURE_BROWSER_EMULATION";
inline constexpr DWORD kBrowserEmulationMode = 11001;

enum class EmulationChoice {
  written,  // the value was missing and is now kBrowserEmulationMode
  kept,     // a value was there already (the user's, or ours from before): left as it is
  failed,   // the key could not be opened or the value not written
};

// Selects the current standards mode for the program file `program_name` (a file name such as
// "kestrinseo.exe", no folder) under HKEY_CURRENT_USER, never over a value that is there.
// Must run before the first browser control is created.
[[nodiscard]] EmulationChoice select_browser_emulation(const std::wstring& program_name);

// The running program's own file name (no folder), e.g. "kestrinseo.exe"; empty when unknown.
[[nodiscard]] std::wstring program_file_name();

}  // namespace kestrin::win
