/*
 * Checks what a new marketing context takes from its app and which fields decide whether it is
 * complete. A helper builds a context that passes; the completeness test then spoils one field at
 * a time on a fresh copy, so a failure points to that field alone.
 */
#include "Generation/AppMarketingContext.h"
#include "Model/Storefront.h"
#include "Model/TrackedApp.h"

#include <gtest/gtest.h>

using namespace obrel;

namespace {

AppMarketingContext completeContext()
{
    TrackedApp app;
    app.id = QUuid::createUuid();
    app.name = QStringLiteral("Focus Timer");
    app.storefront = Storefront::forCode(QStringLiteral("de"));
    auto context = AppMarketingContext::makeDefaultContext(app, QDateTime::currentDateTimeUtc());
    context.productIdea = QStringLiteral("A timer");
    context.targetAudience = QStringLiteral("Students");
    context.problemSolved = QStringLiteral("Distraction");
    context.primaryBenefit = QStringLiteral("Focus");
    // One filled slot between two null ones is enough, so the usable feature need not come first.
    context.features = {QString(), QStringLiteral("Widgets"), QString()};
    return context;
}

} // namespace

TEST(MarketingContext, DefaultContextStartsIncompleteWithTheAppsFacts)
{
    TrackedApp app;
    app.id = QUuid::createUuid();
    app.name = QStringLiteral("Focus Timer");
    app.storefront = Storefront::forCode(QStringLiteral("DE"));
    const QDateTime now(QDate(2025, 3, 4), QTime(5, 6, 7), Qt::UTC);
    const auto context = AppMarketingContext::makeDefaultContext(app, now);
    EXPECT_EQ(context.appID, app.id);
    EXPECT_EQ(context.appName, app.name);
    // QString compares null and empty as equal, so this pins three slots without text, not their
    // nullness.
    EXPECT_EQ(context.features, (QList<QString>{QString(), QString(), QString()}));
    EXPECT_EQ(context.positioning, AppStoreBrandPositioning::balanced);
    EXPECT_EQ(context.tone, AppStoreTone::friendly);
    EXPECT_EQ(context.sourceLocale, QStringLiteral("en-US"));
    EXPECT_EQ(context.targetMarket, QStringLiteral("Germany"));
    EXPECT_FALSE(context.additionalNote.has_value());
    EXPECT_EQ(context.updatedAt, now);
    EXPECT_FALSE(context.isComplete());
}

TEST(MarketingContext, CompletenessNeedsFiveTextsAndOneFeature)
{
    EXPECT_TRUE(completeContext().isComplete());
    // Tab, newline, the U+2028 line separator and the U+00A0 no-break space must all count as
    // blank, not only the plain space.
    const QString blank = QStringLiteral(" \t\n\u2028\u00a0");
    // The first five cases each blank one required text. The last two cover features separately: a
    // list with only blank entries, and an empty list.
    const std::function<void(AppMarketingContext &)> breakers[] = {
        [&](AppMarketingContext &c) { c.appName = blank; },
        [&](AppMarketingContext &c) { c.productIdea = QString(); },
        [&](AppMarketingContext &c) { c.targetAudience = blank; },
        [&](AppMarketingContext &c) { c.problemSolved = blank; },
        [&](AppMarketingContext &c) { c.primaryBenefit = QStringLiteral("\n"); },
        [&](AppMarketingContext &c) { c.features = {blank, QString(), QStringLiteral("  ")}; },
        [&](AppMarketingContext &c) { c.features.clear(); },
    };
    for (size_t i = 0; i < std::size(breakers); ++i) {
        auto context = completeContext();
        breakers[i](context);
        EXPECT_FALSE(context.isComplete()) << "case " << i;
    }
    auto optionalOnesEmpty = completeContext();
    // These three may be empty without making the context incomplete.
    optionalOnesEmpty.differentiator.clear();
    optionalOnesEmpty.targetMarket.clear();
    optionalOnesEmpty.sourceLocale.clear();
    EXPECT_TRUE(optionalOnesEmpty.isComplete());
}
