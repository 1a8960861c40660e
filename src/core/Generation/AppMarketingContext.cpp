/*
 * Compares, hashes, stores and builds the product facts of one app, and decides whether they
 * suffice to generate metadata. Equality and hashing treat texts as canonically equivalent
 * Unicode, whereas JSON keeps each text exactly as entered. A new app starts with
 * makeDefaultContext, whose result does not yet pass isComplete because most of its core texts are
 * empty.
 */
#include "AppMarketingContext.h"

#include "Model/Json.h"
#include "Model/TrackedApp.h"

#include <algorithm>

#include "CanonicalText.h"

#include "Model/Hashing.h"

namespace obrel {

bool AppMarketingContext::operator==(const AppMarketingContext &o) const
{
    // Written by hand because a defaulted comparison would tell a precomposed "é" (U+00E9) from
    // "e" plus U+0301, which sameText treats as equal. Features are compared in order, so the same
    // entries rearranged are unequal. An absent additionalNote differs from an empty one, and two
    // contexts with the same facts but different updatedAt values are unequal.
    return appID == o.appID && sameText(appName, o.appName) && sameText(productIdea, o.productIdea)
        && sameText(targetAudience, o.targetAudience) && sameText(problemSolved, o.problemSolved)
        && sameText(primaryBenefit, o.primaryBenefit) && sameText(features, o.features)
        && sameText(differentiator, o.differentiator) && positioning == o.positioning && tone == o.tone
        && sameText(monetization, o.monetization) && sameText(verifiedProof, o.verifiedProof)
        && sameText(additionalNote, o.additionalNote) && sameText(sourceLocale, o.sourceLocale)
        && sameText(targetMarket, o.targetMarket) && updatedAt == o.updatedAt;
}

Json AppMarketingContext::toJson() const
{
    Json json = Json::object();
    json::put(json, "appID", appID);
    json::put(json, "appName", appName);
    json::put(json, "productIdea", productIdea);
    json::put(json, "targetAudience", targetAudience);
    json::put(json, "problemSolved", problemSolved);
    json::put(json, "primaryBenefit", primaryBenefit);
    json::put(json, "features", features);
    json::put(json, "differentiator", differentiator);
    json::put(json, "positioning", positioning);
    json::put(json, "tone", tone);
    json::put(json, "monetization", monetization);
    json::put(json, "verifiedProof", verifiedProof);
    json::put(json, "additionalNote", additionalNote);
    json::put(json, "sourceLocale", sourceLocale);
    json::put(json, "targetMarket", targetMarket);
    json::put(json, "updatedAt", updatedAt);
    return json;
}

AppMarketingContext AppMarketingContext::fromJson(const Json &json)
{
    // Follows the member order of the struct. Many neighbours are QString, so a misplaced line
    // would compile and put, say, the audience into the problem text.
    return AppMarketingContext{
        json::get<QUuid>(json, "appID"),
        json::get<QString>(json, "appName"),
        json::get<QString>(json, "productIdea"),
        json::get<QString>(json, "targetAudience"),
        json::get<QString>(json, "problemSolved"),
        json::get<QString>(json, "primaryBenefit"),
        json::get<QList<QString>>(json, "features"),
        json::get<QString>(json, "differentiator"),
        json::get<AppStoreBrandPositioning>(json, "positioning"),
        json::get<AppStoreTone>(json, "tone"),
        json::get<QString>(json, "monetization"),
        json::get<QString>(json, "verifiedProof"),
        json::getOptional<QString>(json, "additionalNote"),
        json::get<QString>(json, "sourceLocale"),
        json::get<QString>(json, "targetMarket"),
        json::get<QDateTime>(json, "updatedAt"),
    };
}

size_t qHash(const AppMarketingContext &v, size_t seed)
{
    // Each text that operator== compares with sameText is normalized here first. Hashing the raw
    // text would give different hashes to two spellings of "é" that compare equal, and a QHash
    // lookup could then miss the entry.
    return hashFields(seed, v.appID, canonicalText(v.appName), canonicalText(v.productIdea),
                      canonicalText(v.targetAudience), canonicalText(v.problemSolved),
                      canonicalText(v.primaryBenefit), canonicalText(v.features), canonicalText(v.differentiator),
                      v.positioning, v.tone, canonicalText(v.monetization), canonicalText(v.verifiedProof),
                      canonicalText(v.additionalNote), canonicalText(v.sourceLocale),
                      canonicalText(v.targetMarket), v.updatedAt);
}

AppMarketingContext AppMarketingContext::makeDefaultContext(const TrackedApp &app, const QDateTime &now)
{
    AppMarketingContext context;
    context.appID = app.id;
    context.appName = app.name;
    // Three empty entries count as no feature at all in isComplete, which looks for one with
    // visible text.
    context.features = {QString(), QString(), QString()};
    context.positioning = AppStoreBrandPositioning::balanced;
    context.tone = AppStoreTone::friendly;
    context.sourceLocale = QStringLiteral("en-US");
    context.targetMarket = app.storefront.name;
    context.updatedAt = now;
    return context;
}

bool AppMarketingContext::isComplete() const
{
    // QString::trimmed removes Unicode white space and line breaks.
    for (const QString *text : {&appName, &productIdea, &targetAudience, &problemSolved, &primaryBenefit}) {
        // One blank core text is enough to fail: "   " trims to an empty string and returns false
        // whatever the features hold.
        if (text->trimmed().isEmpty()) {
            return false;
        }
    }
    // The features {"", " ", "Widgets"} pass thanks to the third entry. An empty list gives false,
    // since any_of finds no match in an empty range.
    return std::any_of(features.cbegin(), features.cend(), [](const QString &f) { return !f.trimmed().isEmpty(); });
}

} // namespace obrel
