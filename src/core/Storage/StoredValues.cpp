/*
 * Carries values between the program's types and SQLite columns: the bindValue overloads set a
 * statement's parameters, and the readers take a column of the current row by name. UUIDs,
 * instants and decimals travel as text, so their readers go through text or optionalText and then
 * parse. A plain reader throws UnreadableRow when it has no value to give, except instant, which
 * falls back to a date; an optional one returns nothing instead.
 */
#include "StoredValues.h"

#include "Model/Utf8Text.h"

#include <SQLiteCpp/Column.h>

#include <QUrl>

namespace obrel::sql {

void bindValue(SQLite::Statement &statement, int index, std::nullptr_t)
{
    // Binding an index without a value sets the parameter to NULL.
    statement.bind(index);
}

void bindValue(SQLite::Statement &statement, int index, const QString &value)
{
    // Bound from the converted bytes, which SQLite copies; a text with a
    // NUL in it goes with its length.
    const QByteArray utf8 = value.toUtf8();
    // A char pointer is read up to its first NUL, so "a\0b" would be stored as "a"; the
    // std::string carries all three bytes. A null QString is bound as empty text, not as NULL.
    if (utf8.contains('\0')) {
        statement.bind(index, utf8.toStdString());
    } else {
        statement.bind(index, utf8.constData());
    }
}

// A string literal converts to bool more readily than to QString, so it needs this overload to be
// stored as text.
void bindValue(SQLite::Statement &statement, int index, const char *value)
{
    statement.bind(index, value);
}

void bindValue(SQLite::Statement &statement, int index, const QUuid &value)
{
    // The lowercase text of uuidLower, without its way through UTF-16.
    statement.bind(index, value.toByteArray(QUuid::WithoutBraces).constData());
}

void bindValue(SQLite::Statement &statement, int index, const QDateTime &value)
{
    // Room for 24 characters and the terminator set below, which spares the usual case a QString;
    // when formatInstantInto returns false, formatInstant makes the text.
    char text[25];
    if (formatInstantInto(value, text)) {
        text[24] = '\0';
        statement.bind(index, static_cast<const char *>(text));
    } else {
        bindValue(statement, index, formatInstant(value));
    }
}

// Kept as text, since a REAL column would round a value such as 0.1 to binary.
void bindValue(SQLite::Statement &statement, int index, const Decimal &value)
{
    bindValue(statement, index, value.toString());
}

// The length goes along, so zero bytes inside are kept; an empty array is stored as a blob of no
// bytes, not as NULL.
void bindValue(SQLite::Statement &statement, int index, const QByteArray &value)
{
    statement.bind(index, value.constData(), int(value.size()));
}

void bindValue(SQLite::Statement &statement, int index, double value)
{
    statement.bind(index, value);
}

void bindValue(SQLite::Statement &statement, int index, bool value)
{
    statement.bind(index, int64_t(value ? 1 : 0));
}

void bindValue(SQLite::Statement &statement, int index, const Storefront &value)
{
    bindValue(statement, index, value.id());
}

Storefront storefront(const SQLite::Statement &row, const char *column)
{
    return Storefront::forCode(text(row, column));
}

bool isNull(const SQLite::Statement &row, const char *column)
{
    return row.getColumn(column).isNull();
}

QString text(const SQLite::Statement &row, const char *column)
{
    if (auto value = optionalText(row, column)) {
        return *value;
    }
    throw UnreadableRow{};
}

std::optional<QString> optionalText(const SQLite::Statement &row, const char *column)
{
    const SQLite::Column value = row.getColumn(column);
    if (value.isNull()) {
        return std::nullopt;
    }
    // getText comes before getBytes, in a statement of its own: it may convert the column to
    // UTF-8, and the length must be that of the converted text. Argument order within one call
    // isn't fixed.
    const char *data = value.getText();
    return textFromUtf8(QByteArrayView(data, value.getBytes()));
}

QUuid uuid(const SQLite::Statement &row, const char *column)
{
    if (auto id = parseUuid(text(row, column))) {
        return *id;
    }
    throw UnreadableRow{};
}

// NULL and text that doesn't parse both come back as nothing; isNull tells them apart.
std::optional<QUuid> optionalUuid(const SQLite::Statement &row, const char *column)
{
    const auto stored = optionalText(row, column);
    return stored ? parseUuid(*stored) : std::nullopt;
}

// Unlike uuid and decimal, doesn't throw: a missing or unreadable instant counts as distantPast.
QDateTime instant(const SQLite::Statement &row, const char *column)
{
    return optionalInstant(row, column).value_or(distantPast());
}

std::optional<QDateTime> optionalInstant(const SQLite::Statement &row, const char *column)
{
    const auto stored = optionalText(row, column);
    return stored ? parseInstant(*stored) : std::nullopt;
}

Decimal decimal(const SQLite::Statement &row, const char *column)
{
    if (auto value = Decimal::parse(text(row, column))) {
        return *value;
    }
    throw UnreadableRow{};
}

std::optional<Decimal> optionalDecimal(const SQLite::Statement &row, const char *column)
{
    const auto stored = optionalText(row, column);
    return stored ? Decimal::parse(*stored) : std::nullopt;
}

qint64 integer(const SQLite::Statement &row, const char *column)
{
    if (auto value = optionalInteger(row, column)) {
        return *value;
    }
    throw UnreadableRow{};
}

std::optional<qint64> optionalInteger(const SQLite::Statement &row, const char *column)
{
    const SQLite::Column value = row.getColumn(column);
    if (value.isNull()) {
        return std::nullopt;
    }
    // Only NULL is caught. SQLite converts other types itself, so the text "abc" reads as 0;
    // optionalReal does the same.
    return value.getInt64();
}

double real(const SQLite::Statement &row, const char *column)
{
    if (auto value = optionalReal(row, column)) {
        return *value;
    }
    throw UnreadableRow{};
}

std::optional<double> optionalReal(const SQLite::Statement &row, const char *column)
{
    const SQLite::Column value = row.getColumn(column);
    if (value.isNull()) {
        return std::nullopt;
    }
    return value.getDouble();
}

bool boolean(const SQLite::Statement &row, const char *column)
{
    // Any number but 0 is true, so 2 is too; NULL throws in integer.
    return integer(row, column) != 0;
}

QByteArray blob(const SQLite::Statement &row, const char *column)
{
    const SQLite::Column value = row.getColumn(column);
    // NULL is asked for directly because SQLite also gives a null pointer for a blob of no bytes,
    // which is a value and returns an empty array. The bytes are copied, so the result outlives
    // the row.
    if (value.isNull()) {
        throw UnreadableRow{};
    }
    const auto *data = static_cast<const char *>(value.getBlob());
    return QByteArray(data, value.getBytes());
}

std::optional<QString> optionalUrl(const SQLite::Statement &row, const char *column)
{
    auto stored = optionalText(row, column);
    // Strict parsing turns away text QUrl would otherwise mend, but a relative "a/b" passes. The
    // stored text itself is returned, not QUrl's form of it.
    if (!stored || stored->isEmpty() || !QUrl(*stored, QUrl::StrictMode).isValid()) {
        return std::nullopt;
    }
    return stored;
}

} // namespace obrel::sql
