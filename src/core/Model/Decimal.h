#pragma once

#include <QHashFunctions>
#include <QString>
#include <QStringView>

#include <boost/multiprecision/cpp_int.hpp>

#include <compare>
#include <optional>

namespace obrel {

// Exact decimal number for money and purchasing-power factors. Kept as an
// integer mantissa and a count of fraction digits, normalized so that equal
// numbers have one representation (1.5 and 1.50 are the same value and hash).
class Decimal {
public:
    Decimal() = default;
    Decimal(int value);        // NOLINT(google-explicit-constructor)
    Decimal(long long value);  // NOLINT(google-explicit-constructor)

    // Plain decimal text: optional "-", digits, optional "." and digits.
    // No exponent, grouping, blanks or sign "+".
    static std::optional<Decimal> parse(QStringView text);
    // The shortest text that reads back as `value` (no exponent), then parsed.
    static std::optional<Decimal> fromDouble(double value);

    // Plain text: "4.99", "0.5", "12", "-3.25"; never an exponent or trailing zeros.
    QString toString() const;
    double toDouble() const;

    bool isZero() const { return m_mantissa.is_zero(); }
    bool isNegative() const { return m_mantissa.sign() < 0; }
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

    friend bool operator==(const Decimal &a, const Decimal &b)
    {
        return a.m_scale == b.m_scale && a.m_mantissa == b.m_mantissa;
    }
    friend std::strong_ordering operator<=>(const Decimal &a, const Decimal &b);

private:
    using Int = boost::multiprecision::cpp_int;
    Decimal(Int mantissa, int scale);
    void normalize();

    Int m_mantissa = 0;
    int m_scale = 0;  // number of fraction digits, never negative
};

size_t qHash(const Decimal &value, size_t seed = 0);

} // namespace obrel
