/*
 * Checks the order of names under different locales and the switch to numeric comparison. The
 * table compares only the sign of the result.
 */
#include "Model/TextCollator.h"

#include <gtest/gtest.h>

using namespace obrel;

TEST(TextCollator, SortsNamesInTheLocaleIgnoringCaseAndFallsBackToTheRootRules)
{
    struct Case {
        const char *name;
        QLocale locale;
        QString a;
        QString b;
        int expected;  // sign of compare(a, b)
    };
    const QLocale c = QLocale::c();
    const Case cases[] = {
        {"accented capital among its letter", c, u"Éire"_qs, u"Zambia"_qs, -1},
        {"accent after the base letter", c, u"Cote"_qs, u"Côte"_qs, -1},
        {"umlaut as its base letter", c, u"Österreich"_qs, u"Peru"_qs, -1},
        {"case ignored", c, u"congo"_qs, u"CONGO"_qs, 0},
        {"letters before code points", c, u"zebra"_qs, u"Ångström"_qs, 1},
        {"Swedish Å after Z", QLocale(QLocale::Swedish, QLocale::Sweden), u"Zambia"_qs, u"Åland"_qs, -1},
        {"German ö with o", QLocale(QLocale::German, QLocale::Germany), u"Öl"_qs, u"Pa"_qs, -1},
    };
    for (const Case &t : cases) {
        SCOPED_TRACE(t.name);
        const int result = TextCollator(t.locale).compare(t.a, t.b);
        // Reduces the result to -1, 0 or 1, since its size carries no meaning here.
        EXPECT_EQ((result > 0) - (result < 0), t.expected);
    }

    // Character by character "5" beats the "4" of "40"; in numeric mode 5 is less than 40. The
    // call operator answers whether the first text sorts before the second.
    TextCollator numeric(c);
    EXPECT_GT(numeric.compare(u"gpt-5", u"gpt-40"), 0);
    numeric.setNumericMode(true);
    EXPECT_LT(numeric.compare(u"gpt-5", u"gpt-40"), 0);
    EXPECT_TRUE(numeric(u"Éire", u"Zambia"));
}
