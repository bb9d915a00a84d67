/*
 * Wraps the shared texts of session/site_text.h for Qt by converting the host and path to UTF-8
 * std::string and each result back to QString.
 */
#include "ui/site.h"

#include "session/site_text.h"

namespace kestrin {
namespace {

QString from_utf8(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string to_utf8(const QString& text) { return text.toStdString(); }

}  // namespace

QString product_site_url(const QString& host, const QString& path) {
  return from_utf8(session::product_site_url(to_utf8(host), to_utf8(path)));
}

QString main_window_title(const QString& host) { return from_utf8(session::main_window_title(to_utf8(host))); }

QString usage_text(const QString& host) {
  QString text = from_utf8(session::usage_text(to_utf8(host)));
  // Each "\r\n" in the shared text becomes the box's single "\n"; a lone "\n" is left as it is.
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return text;
}

QString product_description() { return from_utf8(session::product_description()); }

QString contact_line() { return from_utf8(session::contact_line()); }

}  // namespace kestrin
