/*
 * Backs the settings store with QSettings: the per-user KestrinSEO store, or a given file in
 * native format. The constructor reads the store once; if its status then shows an error, it
 * deletes the file, opens a fresh store and sets was_reset_.
 */
#include "ui/qt_settings.h"

#include <QFile>
#include <QSettings>
#include <QVariant>

namespace kestrin {
namespace {

QString from_utf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

std::unique_ptr<QSettings> open_settings(const QString& file) {
  if (file.isEmpty()) return std::make_unique<QSettings>(QStringLiteral("KestrinSEO"), QStringLiteral("KestrinSEO"));
  return std::make_unique<QSettings>(file, QSettings::NativeFormat);
}

}  // namespace

QtSettingsStore::QtSettingsStore(const QString& file) : settings_(open_settings(file)) {
  (void)settings_->allKeys();  // reads the file, so that its status says whether it could be
  if (settings_->status() != QSettings::NoError) {
    const QString name = settings_->fileName();
    // The old QSettings object is released before the file is removed, so nothing it writes as it
    // goes can outlast the removal.
    settings_.reset();
    QFile::remove(name);
    settings_ = open_settings(file);
    was_reset_ = true;
  }
}

QtSettingsStore::~QtSettingsStore() = default;

std::optional<std::string> QtSettingsStore::read(std::string_view key) const {
  const QVariant value = settings_->value(from_utf8(key));
  // Only string values count; a missing key or a value of another type reads as absent.
  if (!value.isValid() || value.typeId() != QMetaType::QString) return std::nullopt;
  const QByteArray utf8 = value.toString().toUtf8();
  return std::string(utf8.constData(), static_cast<std::size_t>(utf8.size()));
}

bool QtSettingsStore::write(std::string_view key, std::string_view value) {
  settings_->setValue(from_utf8(key), from_utf8(value));
  // Syncing at once makes the status below report this write.
  settings_->sync();
  return settings_->status() == QSettings::NoError;
}

QString QtSettingsStore::file_name() const { return settings_->fileName(); }

}  // namespace kestrin
