/*
 * Converts between the text of Qt edit boxes and the tool's GBK Text. Going out, the box string
 * loses its NUL characters, is encoded as UTF-8 with CR LF breaks and then passed to utf8_to_gbk.
 * Coming in, the result of gbk_to_utf8 is decoded into a QString and each CR LF becomes "\n".
 * box_string and write_box choose the widget kind with qobject_cast.
 */
#include "ui/box_text.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <string>

#include "text/codecs.h"

namespace kestrin {

namespace {

// The box text as UTF-8 with CR LF line breaks, zero characters dropped.
std::string crlf_utf8(const QString& shown) {
  QString cleaned = shown;
  cleaned.remove(QChar(u'\0'));
  const QByteArray utf8 = cleaned.toUtf8();
  std::string crlf;
  crlf.reserve(static_cast<std::size_t>(utf8.size()) + static_cast<std::size_t>(utf8.count('\n')));
  for (qsizetype i = 0; i < utf8.size(); ++i) {
    const char c = utf8[i];
    // A CR is added only before a "\n" that does not already follow one, so "a\r\nb" stays as it
    // is and "a\nb" becomes "a\r\nb".
    if (c == '\n' && (i == 0 || utf8[i - 1] != '\r')) crlf += '\r';
    crlf += c;
  }
  return crlf;
}

QString box_string(const QWidget* box) {
  if (const auto* multi = qobject_cast<const QPlainTextEdit*>(box)) return multi->toPlainText();
  if (const auto* single = qobject_cast<const QLineEdit*>(box)) return single->text();
  if (const auto* rich = qobject_cast<const QTextEdit*>(box)) return rich->toPlainText();
  return {};
}

}  // namespace

Text text_from_qstring(const QString& shown) { return utf8_to_gbk(Utf8Text(crlf_utf8(shown))); }

QString qstring_from_text(const Text& text) {
  const Utf8Text utf8 = gbk_to_utf8(text);
  QString shown = QString::fromUtf8(utf8.str().data(), static_cast<qsizetype>(utf8.size()));
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return shown;
}

Text read_box(const QWidget* box) { return text_from_qstring(box_string(box)); }

std::string read_box_utf8(const QWidget* box) { return crlf_utf8(box_string(box)); }

void write_box(QWidget* box, const Text& text) {
  if (auto* multi = qobject_cast<QPlainTextEdit*>(box)) {
    multi->setPlainText(qstring_from_text(text));
  } else if (auto* single = qobject_cast<QLineEdit*>(box)) {
    single->setText(qstring_from_text(text));
  } else if (auto* rich = qobject_cast<QTextEdit*>(box)) {
    rich->setPlainText(qstring_from_text(text));
  }
}

}  // namespace kestrin
