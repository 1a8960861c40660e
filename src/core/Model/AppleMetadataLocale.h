#pragma once

#include <QList>
#include <QString>

namespace obrel {

// The languages an App Store page can be localized into, with the code App
// Store Connect uses, an English name and a flag.
namespace AppleMetadataLocale {

struct Item {
    QString code;
    QString name;
    QString flag;

    const QString &id() const { return code; }
};

// Sorted by name (plain text order); built once, read-only afterwards.
const QList<Item> &all();

// The table's name for an exact code; the code itself when the table has none.
QString displayName(const QString &code);
// The table's flag for an exact code; a globe when the table has none.
QString flag(const QString &code);

} // namespace AppleMetadataLocale

} // namespace obrel
