// The remembered choices on Linux: QSettings in its usual place for the user
// (~/.config/KestrinSEO/KestrinSEO.conf).
#pragma once

#include <QString>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "session/settings_store.h"

class QSettings;

namespace kestrin {

class QtSettingsStore final : public session::SettingsStore {
 public:
  // The store at QSettings' usual place for KestrinSEO, or in `file` when one is given. A
  // store that cannot be read or is damaged is set aside (removed) and started afresh, so
  // its choices read as missing and the first write makes it anew; nothing fails.
  explicit QtSettingsStore(const QString& file = {});
  ~QtSettingsStore() override;
  QtSettingsStore(const QtSettingsStore&) = delete;
  QtSettingsStore& operator=(const QtSettingsStore&) = delete;

  [[nodiscard]] std::optional<std::string> read(std::string_view key) const override;
  // Written through at once; false when the file cannot be written.
  bool write(std::string_view key, std::string_view value) override;
  // The file the store reads and writes.
  [[nodiscard]] QString file_name() const;
  // True when the store found at start could not be read and was started afresh.
  [[nodiscard]] bool was_reset() const noexcept { return was_reset_; }

 private:
  std::unique_ptr<QSettings> settings_;
  bool was_reset_ = false;
};

}  // namespace kestrin
