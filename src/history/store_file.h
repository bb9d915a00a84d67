// The store's file on each platform: its folder made, and the file made readable by its
// user alone where the platform has modes.
#pragma once

#include <string>

#include "history/history_store.h"

namespace kestrin::history {

// Makes the folder of `path` (UTF-8) when missing and, on Linux, creates the file with mode
// 0600 (the folder 0700) or narrows an existing file to 0600. Fault::cannot_open with the
// system's reason when it cannot.
[[nodiscard]] StoreFailure prepare_store_file(const std::string& path);

}  // namespace kestrin::history
