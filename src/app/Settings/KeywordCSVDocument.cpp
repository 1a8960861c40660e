/*
 * Turns a keyword export's text into UTF-8 bytes in a file and back, and builds the default name
 * for that file from the date.
 */
#include "Settings/KeywordCSVDocument.h"

#include "Storage/FileReplacement.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace obrel {

KeywordCSVDocument KeywordCSVDocument::read(const QString &path)
{
    if (!QFileInfo(path).isFile()) {
        return {};
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray bytes = file.readAll();
    // Stateless makes a multi-byte sequence cut off at the end count as an error, not as input to
    // be continued.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        return {};
    }
    return {std::move(text)};
}

std::optional<QString> KeywordCSVDocument::write(const QString &path) const
{
    return replaceFileContents(path, csv.toUtf8());
}

QString KeywordCSVDocument::defaultFileName(const QDateTime &now)
{
    return QStringLiteral("obrel-keywords-") + now.toUTC().date().toString(Qt::ISODate);
}

} // namespace obrel
