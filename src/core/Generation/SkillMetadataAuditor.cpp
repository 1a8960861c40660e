/*
 * Audits one locale's metadata by measuring its fields, splitting them into word sets and
 * comparing those sets. The counts feed the limit rules and the sets feed the repetition rules; a
 * broken rule appends its message. Last, the tracked keywords are matched against the combined
 * title, subtitle and keyword field. The rules run in a fixed order and none stops the next, so
 * one audit can report several issues.
 */
#include "SkillMetadataAuditor.h"

#include "Generation/UserPerceivedText.h"

#include <QChar>

#include <algorithm>

namespace obrel {

namespace {

// Marks count as part of a word, so a letter followed by a separate combining accent stays in one
// token.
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
    // Walking code points keeps a letter stored as a surrogate pair whole; its halves taken alone
    // would be classed as surrogates and split the word.
    for (const char32_t codePoint : lower.toUcs4()) {
        if (isAlphanumeric(codePoint)) {
            piece.append(QChar::fromUcs4(codePoint));
        } else if (!piece.isEmpty()) {
            tokens.insert(piece);
            piece.clear();
        }
    }
    // The loop stores a piece only at a separator, so after "photo editor" the word "editor" is
    // still waiting here.
    if (!piece.isEmpty()) {
        tokens.insert(piece);
    }
    return tokens;
}

MetadataAuditResult SkillMetadataAuditor::audit(const AppStoreMetadata &metadata, const QString &appName,
                                                const QStringList &trackedKeywords) const
{
    MetadataAuditResult result;
    result.titleCount = int(userPerceivedLength(metadata.title));
    result.subtitleCount = int(userPerceivedLength(metadata.subtitle));
    result.keywordByteCount = int(utf8ByteCount(metadata.keywords));
    const qsizetype descriptionCount = userPerceivedLength(metadata.description);
    const qsizetype promotionalCount = userPerceivedLength(metadata.promotionalText);

    const QSet<QString> titleTokens = indexTokens(metadata.title);
    const QSet<QString> subtitleTokens = indexTokens(metadata.subtitle);
    const QSet<QString> keywordTokens = indexTokens(metadata.keywords);
    QSet<QString> brandTokens = indexTokens(appName);
    brandTokens << QStringLiteral("app") << QStringLiteral("free");

    QStringList &issues = result.issues;
    // Both ends are allowed: 2 and 30 pass, 1 and 31 fail, and an empty title fails with 0.
    if (result.titleCount < 2 || result.titleCount > 30) {
        issues << QStringLiteral("Title must contain 2\u201330 characters.");
    }
    if (result.subtitleCount > 30) {
        issues << QStringLiteral("Subtitle must contain no more than 30 characters.");
    }
    // Bytes, not characters: 51 two-byte letters such as é make 102 and break the rule.
    if (result.keywordByteCount > 100) {
        issues << QStringLiteral("Keywords exceed Apple\u2019s 100-byte limit.");
    }
    if (descriptionCount > 4000) {
        issues << QStringLiteral("Description exceeds 4,000 characters.");
    }
    if (promotionalCount > 170) {
        issues << QStringLiteral("Promotional text exceeds 170 characters.");
    }
    if (metadata.keywords.contains(QLatin1String(", "))) {
        issues << QStringLiteral("Remove spaces after commas in the keyword field.");
    }
    if (metadata.description.toLower().startsWith(QLatin1String("welcome to"))) {
        issues << QStringLiteral("Replace the weak \u201cWelcome to\u201d description hook.");
    }
    // One shared token is enough: "Budget Planner" and "Planner for Trips" meet in "planner".
    if (titleTokens.intersects(subtitleTokens)) {
        issues << QStringLiteral("Title and subtitle repeat indexed words.");
    }
    if (keywordTokens.intersects(titleTokens) || keywordTokens.intersects(subtitleTokens)) {
        issues << QStringLiteral("The keyword field repeats words already indexed in title or subtitle.");
    }
    if (keywordTokens.intersects(brandTokens)) {
        issues << QStringLiteral("Remove the app name, \u201capp,\u201d and \u201cfree\u201d from the keyword field.");
    }

    // The spaces keep neighbouring fields apart; without them "Photo" and "Editor" would merge
    // into "photoeditor".
    const QSet<QString> indexed = indexTokens(metadata.title + QLatin1Char(' ') + metadata.subtitle
                                              + QLatin1Char(' ') + metadata.keywords);
    for (const QString &keyword : trackedKeywords) {
        // The words may come from different fields: "photo editor" is covered by "Photo" in the
        // title and "editor" in the keywords.
        const QSet<QString> tokens = indexTokens(keyword);
        // A keyword without tokens is trivially covered.
        if (std::all_of(tokens.cbegin(), tokens.cend(), [&](const QString &token) { return indexed.contains(token); })) {
            result.coveredKeywords << keyword;
        }
    }
    return result;
}

} // namespace obrel
