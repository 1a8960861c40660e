#pragma once

#include <QSet>
#include <QString>

namespace obrel {

// Checks one locale's App Store metadata against the store's limits and the
// copywriting rules. Pure and stateless.
class SkillMetadataAuditor {
public:
    // The lower-cased pieces of a text split at every character that is not a
    // letter, mark or number; no stemming, no stop words.
    static QSet<QString> indexTokens(const QString &text);
};

} // namespace obrel
