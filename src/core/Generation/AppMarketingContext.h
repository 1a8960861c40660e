#pragma once

#include "AppStoreBrandPositioning.h"
#include "AppStoreTone.h"

#include "Model/Instant.h"
#include "Model/JsonFwd.h"
#include "Model/Uuid.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace obrel {

struct TrackedApp;

// The confirmed product facts of one app, from which metadata is generated.
// Stored whole as record JSON, keyed by `appID`.
struct AppMarketingContext {
    QUuid appID;
    QString appName;
    QString productIdea;
    QString targetAudience;
    QString problemSolved;
    QString primaryBenefit;
    QList<QString> features;
    QString differentiator;
    AppStoreBrandPositioning positioning = AppStoreBrandPositioning::balanced;
    AppStoreTone tone = AppStoreTone::friendly;
    QString monetization;
    QString verifiedProof;
    std::optional<QString> additionalNote;
    QString sourceLocale;
    QString targetMarket;
    QDateTime updatedAt;

    bool operator==(const AppMarketingContext &other) const;

    // The starting context of an app that has none: its name, three empty
    // features, balanced and friendly, "en-US", its storefront's English name.
    static AppMarketingContext makeDefaultContext(const TrackedApp &app, const QDateTime &now);
    // Enough confirmed facts to generate from: the five core texts and at
    // least one feature hold more than white space.
    bool isComplete() const;

    Json toJson() const;
    static AppMarketingContext fromJson(const Json &json);
};

size_t qHash(const AppMarketingContext &value, size_t seed = 0);

} // namespace obrel
