#pragma once

#include "JsonFwd.h"

#include <QList>
#include <QString>
#include <QStringView>

namespace obrel {

// One App Store country. Equality is exact on all three texts: a storefront
// whose code is "us" has the United States' id but is not the listed entry.
struct Storefront {
    QString code;  // upper case as listed, e.g. "US"
    QString name;  // English country name
    QString flag;  // regional indicator pair of the code

    // The code in lower case; rows are keyed by it.
    QString id() const;

    // The 85 supported storefronts sorted by name under the current locale's
    // case-insensitive collation; built once, on first use.
    static const QList<Storefront> &all();
    // The listed entry whose code matches, letter case ignored; otherwise the
    // United States. The text is not trimmed.
    static Storefront forCode(QStringView code);
    static Storefront unitedStates();

    bool operator==(const Storefront &) const = default;

    Json toJson() const;
    static Storefront fromJson(const Json &json);
};

size_t qHash(const Storefront &value, size_t seed = 0);

} // namespace obrel
