#pragma once

#include <QString>
#include <QStringView>
#include <QUuid>

#include <optional>

namespace obrel {

// Strict 36-character form (8-4-4-4-12 hex digits, either case), nothing else.
std::optional<QUuid> parseUuid(QStringView text);

// Lower case, as the database writes ids.
QString uuidLower(const QUuid &id);
// Upper-case standard form, as record JSON and file names use.
QString uuidUpper(const QUuid &id);

} // namespace obrel
