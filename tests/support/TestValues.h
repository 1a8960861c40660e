#pragma once

// Small value makers shared by the record and storage tests.
#include "Model/Decimal.h"
#include "Model/Json.h"

#include <QString>
#include <QUuid>

#include <stdexcept>
#include <string>

namespace obrel::test {

// A decimal from literal text; a typo in a test fails loudly.
inline Decimal dec(const char *text)
{
    const auto value = Decimal::parse(QString::fromLatin1(text));
    if (!value) {
        throw std::runtime_error(std::string("bad decimal in test: ") + text);
    }
    return *value;
}

// A distinct, readable id: 00000000-0000-4000-8000-00000000000n.
inline QUuid uuid(int n)
{
    return QUuid(QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0')));
}

// Encodes as record JSON and decodes again.
template <class T>
T roundTrip(const T &value)
{
    return json::decode<T>(json::encode(value));
}

} // namespace obrel::test
