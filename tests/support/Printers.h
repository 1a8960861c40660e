/*
 * gtest finds these overloads by argument-dependent lookup, so each sits in the namespace of its
 * type: global for the Qt values, obrel for Decimal.
 */
#pragma once

// Readable gtest failure messages for Qt and obrel values.
#include "Model/Decimal.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUuid>

#include <optional>
#include <ostream>

inline void PrintTo(const QString &value, std::ostream *os) { *os << '"' << value.toStdString() << '"'; }
inline void PrintTo(const QByteArray &value, std::ostream *os) { *os << '"' << value.toStdString() << '"'; }
// Milliseconds are printed so that two times within one second differ in the message.
inline void PrintTo(const QDateTime &value, std::ostream *os)
{
    *os << value.toString(Qt::ISODateWithMs).toStdString();
}
inline void PrintTo(const QUuid &value, std::ostream *os) { *os << value.toString().toStdString(); }

namespace obrel {
inline void PrintTo(const Decimal &value, std::ostream *os) { *os << value.toString().toStdString(); }
} // namespace obrel
