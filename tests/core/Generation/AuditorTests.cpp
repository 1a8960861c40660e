/*
 * Checks the metadata auditor and the text functions under it. Lengths are measured in characters
 * as a reader sees them, except for the keyword field, which is measured in UTF-8 bytes. Title,
 * subtitle and keywords are also split into lower-case tokens, which drive the repetition rules
 * and decide which tracked keywords are covered. The audit returns its issues as a list in rule
 * order, and the tests compare that list whole, so an extra or misplaced message fails.
 */
#include "Generation/SkillMetadataAuditor.h"
#include "Generation/UserPerceivedText.h"

#include <gtest/gtest.h>

using namespace obrel;

namespace {

// The messages are compared letter for letter, including the en dash and curly quotes, so a change
// of wording in the auditor has to be repeated here.
const QString rule1 = QStringLiteral("Title must contain 2\u201330 characters.");
const QString rule2 = QStringLiteral("Subtitle must contain no more than 30 characters.");
const QString rule3 = QStringLiteral("Keywords exceed Apple\u2019s 100-byte limit.");
const QString rule4 = QStringLiteral("Description exceeds 4,000 characters.");
const QString rule5 = QStringLiteral("Promotional text exceeds 170 characters.");
const QString rule6 = QStringLiteral("Remove spaces after commas in the keyword field.");
const QString rule7 = QStringLiteral("Replace the weak \u201cWelcome to\u201d description hook.");
const QString rule8 = QStringLiteral("Title and subtitle repeat indexed words.");
const QString rule9 = QStringLiteral("The keyword field repeats words already indexed in title or subtitle.");
const QString rule10 = QStringLiteral("Remove the app name, \u201capp,\u201d and \u201cfree\u201d from the keyword field.");

// Each of these four samples is one character to a reader but several UTF-16 code units: 4 for the
// flag, 4 for the thumb, 8 for the family and 2 for the accented letter. A count based on
// QString::size() would fail on them.
const QString flag = QStringLiteral("\U0001F1E9\U0001F1EA");                  // DE
const QString thumbsUp = QStringLiteral("\U0001F44D\U0001F3FD");              // with a skin tone
const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");  // joined by ZWJ
const QString accented = QStringLiteral("e\u0301");                           // combining accent

AppStoreMetadata withTitle(const QString &title)
{
    AppStoreMetadata metadata;
    metadata.title = title;
    return metadata;
}

// Passes no tracked keywords, as they affect the covered list and not the issues looked at here.
QStringList issuesOf(const AppStoreMetadata &metadata, const QString &appName = {})
{
    return SkillMetadataAuditor().audit(metadata, appName, {}).issues;
}

} // namespace

TEST(MetadataAuditor, CountsUserPerceivedCharactersAndUtf8Bytes)
{
    struct Case {
        QString text;
        qsizetype characters;
        qsizetype bytes;
    };
    // Bytes and characters are independent: the family is three emoji of 4 bytes and two joiners
    // of 3, so 18 bytes, yet one character. Regional indicators pair up from the start of their
    // run, so three flags in a row are three characters and not one long cluster.
    const Case cases[] = {
        {QString(), 0, 0},
        {QStringLiteral("abc"), 3, 3},
        {flag, 1, 8},
        {thumbsUp, 1, 8},
        {family, 1, 18},
        {accented, 1, 3},
        {QStringLiteral("\u00fc"), 1, 2},
        {QStringLiteral("\u0915\u094D\u0937"), 1, 9},  // Devanagari conjunct
        {QStringLiteral("\r\n"), 1, 2},
        {QStringLiteral("\u65E5\u672C"), 2, 6},
        // A flag right after an emoji or after letters of a script with marks
        // is a character of its own.
        {QStringLiteral("\U0001F600\U0001F1EB\U0001F1F7"), 2, 12},
        {QStringLiteral("Paris \U0001F5FC\U0001F1EB\U0001F1F7"), 8, 18},
        {thumbsUp + flag, 2, 16},
        {flag + flag + flag, 3, 24},
        {QStringLiteral("\u092D\u093E\u0930\u0924\U0001F1EE\U0001F1F3"), 4, 20},  // Devanagari
        {QStringLiteral("\u0E44\u0E17\u0E22\U0001F1F9\U0001F1ED"), 4, 17},         // Thai
        {QStringLiteral("\u0DBD\u0D82\u0D9A\u0DCF\U0001F1F1\U0001F1F0"), 3, 20},   // Sinhala
        {QStringLiteral("\u0F56\u0F7C\u0F51\U0001F600"), 3, 13},                      // Tibetan
        // Myanmar; the vowel sign AA is a character of its own by the Unicode rules.
        {QStringLiteral("\u1019\u103C\u1014\u103A\u1019\u102C\U0001F1F2\U0001F1F2"), 5, 26},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(userPerceivedLength(c.text), c.characters) << c.text.toStdString();
        EXPECT_EQ(userPerceivedCharacters(c.text).size(), c.characters) << c.text.toStdString();
        // Putting the pieces together again must give the input, which shows that no code unit is
        // lost, repeated or moved at a boundary.
        QString joined;
        for (const QStringView character : userPerceivedCharacters(c.text)) {
            joined += character;
        }
        EXPECT_EQ(joined, c.text) << c.text.toStdString();
        EXPECT_EQ(utf8ByteCount(c.text), c.bytes) << c.text.toStdString();
    }
}

TEST(MetadataAuditor, CutsUserPerceivedCharactersFromEitherEnd)
{
    const QString paris = QStringLiteral("Paris \U0001F5FC\U0001F1EB\U0001F1F7");
    // Index 5 is the space after the five letters, so three characters remain: space, tower and
    // flag. The views own no text, so paris must outlive the list.
    EXPECT_EQ(userPerceivedCharacters(paris).mid(5),
              (QList<QStringView>{u" ", u"\U0001F5FC", u"\U0001F1EB\U0001F1F7"}));
    struct Case {
        QString text;
        qsizetype count;
        QString last;
    };
    // A count larger than the text returns all of it, as with 4 characters asked of a single one,
    // and a count of 0 returns nothing. The cut never falls inside a cluster: the last two
    // characters of the Devanagari text are one letter and the whole flag.
    const Case cases[] = {
        {paris, 2, QStringLiteral("\U0001F5FC\U0001F1EB\U0001F1F7")},
        {QStringLiteral("\u092D\u093E\u0930\u0924\U0001F1EE\U0001F1F3"), 2, QStringLiteral("\u0924\U0001F1EE\U0001F1F3")},
        {QStringLiteral("key-") + family + thumbsUp, 3, QStringLiteral("-") + family + thumbsUp},
        {accented, 4, accented},
        {QStringLiteral("abc"), 0, QString()},
        {QString(), 2, QString()},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(lastUserPerceivedCharacters(c.text, c.count), c.last) << c.text.toStdString();
    }
}

TEST(MetadataAuditor, LimitsAtTheirEdges)
{
    struct Case {
        const char *name;
        AppStoreMetadata metadata;
        QStringList issues;
    };
    // This helper and the three after it use "Ok" as the title. It meets the minimum of 2
    // characters, so rule 1 stays out of the expected issues.
    auto keywords = [](const QString &text) {
        AppStoreMetadata metadata = withTitle(QStringLiteral("Ok"));
        metadata.keywords = text;
        return metadata;
    };
    auto subtitle = [](const QString &text) {
        AppStoreMetadata metadata = withTitle(QStringLiteral("Ok"));
        metadata.subtitle = text;
        return metadata;
    };
    auto description = [](const QString &text) {
        AppStoreMetadata metadata = withTitle(QStringLiteral("Ok"));
        metadata.description = text;
        return metadata;
    };
    auto promotional = [](const QString &text) {
        AppStoreMetadata metadata = withTitle(QStringLiteral("Ok"));
        metadata.promotionalText = text;
        return metadata;
    };
    const QString x = QStringLiteral("x");
    // Limits are inclusive, so most come in pairs just inside and just outside. The mixed titles
    // have 26 or 27 letters plus four clusters, giving 30 or 31. For keywords the bytes decide: 50
    // two-byte letters make 100 and pass, 51 make 102 and fail; 33 three-byte letters make 99, 34
    // make 102. The family title is one character despite its 8 code units, so it is too short.
    const Case cases[] = {
        {"empty title", withTitle({}), {rule1}},
        {"1-character title", withTitle(x), {rule1}},
        {"2-character title", withTitle(x.repeated(2)), {}},
        {"30-character title", withTitle(x.repeated(30)), {}},
        {"31-character title", withTitle(x.repeated(31)), {rule1}},
        {"30 characters with a flag, a skin tone, a family and an accent",
         withTitle(x.repeated(26) + flag + thumbsUp + family + accented), {}},
        {"31 characters with emoji", withTitle(x.repeated(27) + flag + thumbsUp + family + accented), {rule1}},
        {"2 characters in 4 code units", withTitle(flag + flag), {}},
        {"1 character in 8 code units", withTitle(family), {rule1}},
        {"30-character subtitle", subtitle(QStringLiteral("\u00e9").repeated(30)), {}},
        {"31-character subtitle", subtitle(QStringLiteral("y").repeated(31)), {rule2}},
        {"30-character subtitle of flags", subtitle(flag.repeated(30)), {}},
        {"100 ASCII bytes", keywords(x.repeated(100)), {}},
        {"101 ASCII bytes", keywords(x.repeated(101)), {rule3}},
        {"50 two-byte letters", keywords(QStringLiteral("\u00fc").repeated(50)), {}},
        {"51 two-byte letters", keywords(QStringLiteral("\u00fc").repeated(51)), {rule3}},
        {"33 three-byte letters", keywords(QStringLiteral("\u3042").repeated(33)), {}},
        {"34 three-byte letters", keywords(QStringLiteral("\u3042").repeated(34)), {rule3}},
        {"25 four-byte letters", keywords(QStringLiteral("\U00020000").repeated(25)), {}},
        {"26 four-byte letters", keywords(QStringLiteral("\U00020000").repeated(26)), {rule3}},
        {"4000-character description", description(x.repeated(3999) + family), {}},
        {"4001-character description", description(x.repeated(4001)), {rule4}},
        {"170-character promotional text", promotional(accented.repeated(170)), {}},
        {"171-character promotional text", promotional(x.repeated(171)), {rule5}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(issuesOf(c.metadata), c.issues) << c.name;
    }
}

TEST(MetadataAuditor, CopywritingRules)
{
    struct Case {
        const char *title;
        const char *subtitle;
        const char *keywords;
        const char *description;
        const char *appName;
        QStringList issues;
    };
    // Words are compared whole and without stemming: "photos" does not repeat "photo", and "apps"
    // is not "app". The comma rule looks for an ordinary space only, so a tab or no-break space
    // passes. The "Welcome to" rule is a plain prefix test that ignores case: "Welcome tomorrow"
    // is caught, while a leading space or line break avoids it. One word of the app name is enough
    // for rule 10. Case is lowered, not folded, so "Straße" and "STRASSE" differ.
    const Case cases[] = {
        {"Photo Editor", "Edit photos fast", "photography", "", "", {}},
        {"Photo Editor", "", "filters, collage", "", "", {rule6}},
        {"Photo Editor", "", "filters,collage", "", "", {}},
        {"Photo Editor", "", "filters,\tcollage", "", "", {}},
        {"Photo Editor", "", "filters,\u00a0collage", "", "", {}},
        {"Photo Editor", "", "", "WELCOME TO the best editor", "", {rule7}},
        {"Photo Editor", "", "", "Welcome tomorrow", "", {rule7}},
        {"Photo Editor", "", "", " Welcome to", "", {}},
        {"Photo Editor", "", "", "\nwelcome to", "", {}},
        {"Photo Editor", "Photo fixes", "", "", "", {rule8}},
        {"Photo-Editor", "EDITOR tools", "", "", "", {rule8}},
        {"To-do list", "Do more", "", "", "", {rule8}},
        {"Photo Editor", "Fast fixes", "fixes", "", "", {rule9}},
        {"Photo Editor", "", "collage,photo", "", "", {rule9}},
        {"Photo Editor", "", "collage,App", "", "", {rule10}},
        {"Photo Editor", "", "FREE,collage", "", "", {rule10}},
        {"Photo Editor", "", "pixel,collage", "", "Pixel Studio", {rule10}},
        {"Photo Editor", "", "pixel,collage", "", "", {}},
        {"Photo Editor", "", "apps,freebie", "", "", {}},
        {"Caf\u00e9 Finder", "", "CAF\u00c9,map", "", "", {rule9}},
        {"Stra\u00dfe", "", "STRASSE", "", "", {}},
        // Several at once, in rule order.
        {"Photo Editor", "A subtitle much longer than thirty characters", "editor, app", "Welcome to it", "",
         {rule2, rule6, rule7, rule9, rule10}},
    };
    for (const auto &c : cases) {
        AppStoreMetadata metadata;
        // The table holds narrow literals, so letters such as é depend on being stored and decoded
        // as UTF-8.
        metadata.title = QString::fromUtf8(c.title);
        metadata.subtitle = QString::fromUtf8(c.subtitle);
        metadata.keywords = QString::fromUtf8(c.keywords);
        metadata.description = QString::fromUtf8(c.description);
        EXPECT_EQ(issuesOf(metadata, QString::fromUtf8(c.appName)), c.issues)
            << c.title << " | " << c.subtitle << " | " << c.keywords << " | " << c.description;
    }
    // What's new and the addresses are not examined.
    AppStoreMetadata metadata = withTitle(QStringLiteral("Photo Editor"));
    // 5,500 characters that begin with the weak hook would break several rules in an examined
    // field. The address likewise holds "app", "free", a comma with a space, and a word from the
    // title.
    metadata.whatsNew = QStringLiteral("Welcome to ").repeated(500);
    metadata.supportURL = QStringLiteral("https://example.com/app/free, photo");
    EXPECT_TRUE(issuesOf(metadata).isEmpty());
}

TEST(MetadataAuditor, IndexTokens)
{
    struct Case {
        QString text;
        QStringList tokens;
    };
    // Anything that is not a letter, mark or number separates tokens, so "it's" gives "it" and
    // "s". Text is not normalised: é as one code point and as e with a combining accent stay two
    // tokens. A fraction such as ½ counts as a number, and a letter made of two surrogates stays
    // in one piece.
    const Case cases[] = {
        {QStringLiteral("Photo Editor"), {"photo", "editor"}},
        {QStringLiteral("to-do, TO DO"), {"to", "do"}},
        {QStringLiteral("photos 2024! it's"), {"photos", "2024", "it", "s"}},
        {QStringLiteral("caf\u00e9 cafe\u0301"), {QStringLiteral("caf\u00e9"), QStringLiteral("cafe\u0301")}},
        {QStringLiteral("\u0130stanbul"), {QStringLiteral("i\u0307stanbul")}},  // full lower-case mapping
        {QStringLiteral("\u041C\u043E\u0441\u043A\u0432\u0430 \u00bd"), {QStringLiteral("\u043C\u043E\u0441\u043A\u0432\u0430"), QStringLiteral("\u00bd")}},
        {QStringLiteral("\u65E5\u672C\u8A9E\u3001\u30C6\u30B9\u30C8"), {QStringLiteral("\u65E5\u672C\u8A9E"), QStringLiteral("\u30C6\u30B9\u30C8")}},
        {QStringLiteral("\U0001D400bc"), {QStringLiteral("\U0001D400bc")}},  // a letter outside the BMP
        {QStringLiteral("a\U0001F44Db"), {"a", "b"}},
        {QStringLiteral(" ,.-!? "), {}},
        {QString(), {}},
    };
    for (const auto &c : cases) {
        // Tokens form a set, so order and repeats vanish: "to-do, TO DO" leaves just "to" and
        // "do".
        const QSet<QString> expected(c.tokens.cbegin(), c.tokens.cend());
        EXPECT_EQ(SkillMetadataAuditor::indexTokens(c.text), expected) << c.text.toStdString();
    }
}

TEST(MetadataAuditor, CountsAndCoveredKeywords)
{
    AppStoreMetadata metadata;
    metadata.title = QStringLiteral("Photo Editor ") + flag;
    metadata.subtitle = QStringLiteral("Fast\u00a0fixes");
    metadata.keywords = QStringLiteral("collage,filter,s\u00fc\u00df");
    metadata.description = QStringLiteral("retouch");  // not indexed
    // A keyword is covered when each of its tokens occurs in the title, subtitle or keyword field,
    // not necessarily in the same one: "fast-fixes collage" draws on two. "photo editing" fails on
    // "editing", and "retouch" occurs only in the description. "!!!" and the empty string have no
    // tokens, so nothing is lacking and they count as covered.
    const QStringList tracked = {QStringLiteral("photo editor"), QStringLiteral("photo editing"),
                                 QStringLiteral("Editor"),       QStringLiteral("!!!"),
                                 QStringLiteral("collage filter"), QStringLiteral("retouch"),
                                 QStringLiteral("S\u00dc\u00df"), QStringLiteral("photo editor"),
                                 QString(),                      QStringLiteral("fast-fixes collage")};
    const MetadataAuditResult result = SkillMetadataAuditor().audit(metadata, QStringLiteral("Pixel"), tracked);
    // "Photo Editor" and a space make 13 characters, and the flag is the 14th.
    EXPECT_EQ(result.titleCount, 14);
    EXPECT_EQ(result.subtitleCount, 10);
    // 7 for "collage", 6 for "filter", 5 for "süß" with its two two-byte letters, and 2 commas.
    EXPECT_EQ(result.keywordByteCount, 20);
    // Covered keywords keep their order, spelling and repeats; the tokens serve only for the
    // comparison.
    EXPECT_EQ(result.coveredKeywords,
              QStringList({"photo editor", "Editor", "!!!", "collage filter", QStringLiteral("S\u00dc\u00df"),
                           "photo editor", "", "fast-fixes collage"}));
    EXPECT_TRUE(result.issues.isEmpty());

    // Everything empty: rule 1 only, zero counts, only token-less keywords covered.
    const MetadataAuditResult empty = SkillMetadataAuditor().audit({}, {}, {QStringLiteral("photo"), QStringLiteral("-")});
    // Compares the whole result at once. Only the title has a minimum length, so the other empty
    // fields raise no issue.
    EXPECT_EQ(empty, (MetadataAuditResult{{rule1}, 0, 0, 0, {QStringLiteral("-")}}));
}
