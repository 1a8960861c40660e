#pragma once

#include <QHashFunctions>
#include <QString>
#include <QStringView>

#include <compare>
#include <optional>

namespace obrel {

// Exact decimal number for money and purchasing-power factors. Kept as an
// integer mantissa and a count of fraction digits, normalized so that equal
// numbers have one representation (1.5 and 1.50 are the same value and hash).
class Decimal {
public:
    Decimal() noexcept;
    Decimal(int value);        // NOLINT(google-explicit-constructor)
    Decimal(long long value);  // NOLINT(google-explicit-constructor)
    Decimal(const Decimal &other);
    Decimal(Decimal &&other) noexcept;
    Decimal &operator=(const Decimal &other);
    Decimal &operator=(Decimal &&other) noexcept;
    ~Decimal();

    // Plain decimal text: optional "-", digits, optional "." and digits.
    // No exponent, grouping, blanks or sign "+".
    static std::optional<Decimal> parse(QStringView text);
    // The shortest text that reads back as `value` (no exponent), then parsed.
    static std::optional<Decimal> fromDouble(double value);

    // Plain text: "4.99", "0.5", "12", "-3.25"; never an exponent or trailing zeros.
    QString toString() const;
    double toDouble() const;

    bool isZero() const;
    bool isNegative() const;
    int scale() const { return m_scale; }

    // Rounds to `places` fraction digits, halves away from zero.
    Decimal rounded(int places) const;

    Decimal operator-() const;
    friend Decimal operator+(const Decimal &a, const Decimal &b);
    friend Decimal operator-(const Decimal &a, const Decimal &b);
    friend Decimal operator*(const Decimal &a, const Decimal &b);
    // Quotient to 38 significant digits, halves away from zero. Throws
    // std::domain_error on division by zero.
    friend Decimal operator/(const Decimal &a, const Decimal &b);
    Decimal &operator+=(const Decimal &o) { return *this = *this + o; }
    Decimal &operator-=(const Decimal &o) { return *this = *this - o; }
    Decimal &operator*=(const Decimal &o) { return *this = *this * o; }
    Decimal &operator/=(const Decimal &o) { return *this = *this / o; }

    friend bool operator==(const Decimal &a, const Decimal &b);
    friend std::strong_ordering operator<=>(const Decimal &a, const Decimal &b);

private:
    // The mantissa is a big integer whose template stays inside Decimal.cpp
    // (it would cost every file that names a price its compile time); these
    // bytes hold it, and Decimal.cpp checks that they fit.
    struct Access;
    alignas(16) unsigned char m_mantissa[32];
    int m_scale = 0;  // number of fraction digits, never negative
};

size_t qHash(const Decimal &value, size_t seed = 0);

} // namespace obrel
