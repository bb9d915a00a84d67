// What both entries of kestrinseo (the Qt one and the Win32 one) do alike: read the
// configuration from the environment, and run a clean-up on every way out.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "rewrite/config.h"

namespace kestrin::app {

// Exit status of a configuration the program cannot run with.
inline constexpr int kBadConfiguration = 2;

// The configuration from the process's environment: the one place the program reads it. Its
// error says which variable is unusable; empty when the configuration is good.
[[nodiscard]] inline ConfigResult configuration_from_environment() {
  return config_from_environment([](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  });
}

// Runs the clean-up once, on every way out of the entry.
template <typename CleanUp>
class AtExit {
 public:
  explicit AtExit(CleanUp clean_up) : clean_up_(std::move(clean_up)) {}
  ~AtExit() { clean_up_(); }
  AtExit(const AtExit&) = delete;
  AtExit& operator=(const AtExit&) = delete;

 private:
  CleanUp clean_up_;
};

}  // namespace kestrin::app
