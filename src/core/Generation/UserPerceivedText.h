#pragma once

#include <QList>
#include <QString>
#include <QStringView>

namespace obrel {

// Counting as the App Store counts: a character is a user-perceived character
// (an extended grapheme cluster, so a flag or an emoji with a skin tone is
// one), the keyword field is measured in UTF-8 bytes.
qsizetype userPerceivedLength(QStringView text);
// The text cut into its user-perceived characters, in order.
QList<QStringView> userPerceivedCharacters(QStringView text);
// The last `count` user-perceived characters (all of them when fewer).
QString lastUserPerceivedCharacters(const QString &text, qsizetype count);
qsizetype utf8ByteCount(QStringView text);

// White space and line breaks in the Unicode sense (separators, tab, LF, VT,
// FF, CR, NEL), as trimmed from typed keys.
bool isWhiteSpaceOrLineBreak(char32_t codePoint);
QString trimmedWhiteSpaceAndLineBreaks(const QString &text);

} // namespace obrel
