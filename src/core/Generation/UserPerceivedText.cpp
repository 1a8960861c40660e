#include "UserPerceivedText.h"

#include <QChar>
#include <QTextBoundaryFinder>

namespace obrel {

qsizetype userPerceivedLength(QStringView text)
{
    if (text.isEmpty()) {
        return 0;
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), text.size());
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1) {
        ++count;
    }
    return count;
}

QString lastUserPerceivedCharacters(const QString &text, qsizetype count)
{
    if (count <= 0 || text.isEmpty()) {
        return {};
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.toEnd();
    qsizetype start = text.size();
    for (qsizetype i = 0; i < count; ++i) {
        const qsizetype previous = finder.toPreviousBoundary();
        if (previous == -1) {
            break;
        }
        start = previous;
    }
    return text.mid(start);
}

qsizetype utf8ByteCount(QStringView text)
{
    return text.toUtf8().size();
}

bool isWhiteSpaceOrLineBreak(char32_t codePoint)
{
    return QChar::isSpace(codePoint);
}

QString trimmedWhiteSpaceAndLineBreaks(const QString &text)
{
    // QString::trimmed strips exactly the QChar::isSpace characters.
    return text.trimmed();
}

} // namespace obrel
