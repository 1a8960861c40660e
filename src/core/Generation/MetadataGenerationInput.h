#pragma once

#include "AppMarketingContext.h"
#include "AppStoreMetadata.h"

#include "Model/TrackedKeyword.h"

#include <QList>
#include <QString>

namespace obrel {

// The input of one metadata generation; in memory only.
struct MetadataGenerationInput {
    AppMarketingContext context;
    AppStoreMetadata current;  // the target locale's draft as it stands
    QString targetLocale;
    QList<TrackedKeyword> keywords;  // with their latest snapshots, as evidence
};

} // namespace obrel
