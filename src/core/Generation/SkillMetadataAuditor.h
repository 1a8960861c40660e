#pragma once

#include "Generation/AppStoreMetadata.h"
#include "Generation/MetadataAuditResult.h"

#include <QSet>
#include <QString>
#include <QStringList>

namespace obrel {

class MetadataAuditing {
public:
    virtual ~MetadataAuditing() = default;
    virtual MetadataAuditResult audit(const AppStoreMetadata &metadata, const QString &appName,
                                      const QStringList &trackedKeywords) const = 0;
};

// Checks one locale's App Store metadata against the store's limits and the
// copywriting rules. Pure and stateless. The texts of the limit rules contain
// "must" or "exceed" (publishing is refused while one is present); the
// copywriting rules' texts contain neither.
class SkillMetadataAuditor final : public MetadataAuditing {
public:
    MetadataAuditResult audit(const AppStoreMetadata &metadata, const QString &appName,
                              const QStringList &trackedKeywords) const override;

    // The lower-cased pieces of a text split at every character that is not a
    // letter, mark or number; no stemming, no stop words.
    static QSet<QString> indexTokens(const QString &text);
};

} // namespace obrel
