#pragma once

#include <QStringList>

namespace obrel {

// The outcome of auditing one locale's metadata.
struct MetadataAuditResult {
    // Messages of the broken rules, in rule order.
    QStringList issues;
    // User-perceived characters of the title and the subtitle.
    int titleCount = 0;
    int subtitleCount = 0;
    // UTF-8 bytes of the keyword field.
    int keywordByteCount = 0;
    // The tracked keywords the indexed text covers, as given and in order.
    QStringList coveredKeywords;

    bool operator==(const MetadataAuditResult &) const = default;
};

} // namespace obrel
