#include "SkillMetadataAuditor.h"

#include <QChar>

namespace obrel {

namespace {

bool isAlphanumeric(char32_t codePoint)
{
    switch (QChar::category(codePoint)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
        return true;
    default:
        return false;
    }
}

} // namespace

QSet<QString> SkillMetadataAuditor::indexTokens(const QString &text)
{
    // QString::toLower applies the full, locale-independent mapping.
    const QString lower = text.toLower();
    QSet<QString> tokens;
    QString piece;
    for (const char32_t codePoint : lower.toUcs4()) {
        if (isAlphanumeric(codePoint)) {
            piece.append(QChar::fromUcs4(codePoint));
        } else if (!piece.isEmpty()) {
            tokens.insert(piece);
            piece.clear();
        }
    }
    if (!piece.isEmpty()) {
        tokens.insert(piece);
    }
    return tokens;
}

} // namespace obrel
