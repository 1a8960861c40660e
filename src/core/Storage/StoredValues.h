#pragma once

#include "Model/Decimal.h"
#include "Model/Instant.h"
#include "Model/RawValue.h"
#include "Model/Storefront.h"
#include "Model/Uuid.h"

#include <SQLiteCpp/Statement.h>

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>
#include <type_traits>

// How values go into and come out of database columns: ids as lower-case
// UUID text, instants as ISO 8601 text, decimals as plain text, enumerations
// by raw value, booleans as 0 and 1, NULL for an absent value.
namespace obrel::sql {

// Thrown by the readers of required values when a row cannot become its
// record; list reads catch it and leave the row out.
struct UnreadableRow {};

void bindValue(SQLite::Statement &statement, int index, std::nullptr_t);
void bindValue(SQLite::Statement &statement, int index, const QString &value);
void bindValue(SQLite::Statement &statement, int index, const char *value);
void bindValue(SQLite::Statement &statement, int index, const QUuid &value);
void bindValue(SQLite::Statement &statement, int index, const QDateTime &value);
void bindValue(SQLite::Statement &statement, int index, const Decimal &value);
void bindValue(SQLite::Statement &statement, int index, const QByteArray &value);
void bindValue(SQLite::Statement &statement, int index, double value);
void bindValue(SQLite::Statement &statement, int index, bool value);
// A storefront by its id, the lower-case code.
void bindValue(SQLite::Statement &statement, int index, const Storefront &value);

template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
void bindValue(SQLite::Statement &statement, int index, I value)
{
    statement.bind(index, static_cast<int64_t>(value));
}

template <RawRepresentable E>
void bindValue(SQLite::Statement &statement, int index, E value)
{
    bindValue(statement, index, rawValue(value));
}

template <class T>
void bindValue(SQLite::Statement &statement, int index, const std::optional<T> &value)
{
    if (value) {
        bindValue(statement, index, *value);
    } else {
        statement.bind(index);
    }
}

// Binds the positional arguments ?1, ?2, ... in order.
template <class... Args>
void bindAll(SQLite::Statement &statement, const Args &...args)
{
    int index = 0;
    (bindValue(statement, ++index, args), ...);
}

// Resets a prepared statement for its next run with new arguments. The reset
// only repeats the error of a failed previous run, which was thrown then; a
// statement whose failure the caller handled stays usable.
template <class... Args>
void rebind(SQLite::Statement &statement, const Args &...args)
{
    statement.tryReset();
    statement.clearBindings();
    bindAll(statement, args...);
}

// Column readers by column name. Required readers throw UnreadableRow where
// the value does not convert (or is NULL); optional ones give no value.
bool isNull(const SQLite::Statement &row, const char *column);
QString text(const SQLite::Statement &row, const char *column);
std::optional<QString> optionalText(const SQLite::Statement &row, const char *column);
QUuid uuid(const SQLite::Statement &row, const char *column);
std::optional<QUuid> optionalUuid(const SQLite::Statement &row, const char *column);
// Unparsable text reads as the distant past.
QDateTime instant(const SQLite::Statement &row, const char *column);
std::optional<QDateTime> optionalInstant(const SQLite::Statement &row, const char *column);
Decimal decimal(const SQLite::Statement &row, const char *column);
std::optional<Decimal> optionalDecimal(const SQLite::Statement &row, const char *column);
qint64 integer(const SQLite::Statement &row, const char *column);
std::optional<qint64> optionalInteger(const SQLite::Statement &row, const char *column);
double real(const SQLite::Statement &row, const char *column);
std::optional<double> optionalReal(const SQLite::Statement &row, const char *column);
bool boolean(const SQLite::Statement &row, const char *column);
QByteArray blob(const SQLite::Statement &row, const char *column);
// Any code; one not in the storefront list reads as the United States.
Storefront storefront(const SQLite::Statement &row, const char *column);
// URL text that does not parse as a URL reads as absent.
std::optional<QString> optionalUrl(const SQLite::Statement &row, const char *column);

template <RawRepresentable E>
E enumeration(const SQLite::Statement &row, const char *column)
{
    if (auto value = fromRawValue<E>(text(row, column))) {
        return *value;
    }
    throw UnreadableRow{};
}

template <RawRepresentable E>
std::optional<E> optionalEnumeration(const SQLite::Statement &row, const char *column)
{
    const auto stored = optionalText(row, column);
    return stored ? fromRawValue<E>(*stored) : std::nullopt;
}

// The records of every row of a query; rows that do not convert are left out
// and the others keep the query's order.
template <class Decode>
auto readRows(SQLite::Statement &statement, Decode decode)
{
    QList<std::invoke_result_t<Decode, SQLite::Statement &>> rows;
    while (statement.executeStep()) {
        try {
            rows.append(decode(statement));
        } catch (const UnreadableRow &) {
        }
    }
    return rows;
}

// The record of the first row, or no value when there is none or it does not
// convert.
template <class Decode>
auto readFirst(SQLite::Statement &statement, Decode decode)
    -> std::optional<std::invoke_result_t<Decode, SQLite::Statement &>>
{
    if (!statement.executeStep()) {
        return std::nullopt;
    }
    try {
        return decode(statement);
    } catch (const UnreadableRow &) {
        return std::nullopt;
    }
}

} // namespace obrel::sql
