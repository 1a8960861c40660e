/*
 * Does exact decimal arithmetic on an integer mantissa and a scale, where the number is mantissa /
 * 10^scale. Parsing and arithmetic build their results through Access::make, which strips trailing
 * fraction zeros; equality and hashing depend on that single form. Addition and comparison first
 * bring both mantissas to the larger scale, while division chooses a scale that yields 38 digits.
 * The big integer lives in raw bytes inside Decimal, so constructors create it in place and the
 * destructor ends it explicitly.
 */
#include "Decimal.h"

#include <QLocale>

#include <boost/multiprecision/cpp_int.hpp>

#include <cmath>
#include <new>
#include <stdexcept>

namespace obrel {

namespace {

using Int = boost::multiprecision::cpp_int;

// An exponent of zero or less gives 1, so equal scales need no special case in the callers.
Int powerOfTen(int exponent)
{
    Int result = 1;
    for (int i = 0; i < exponent; ++i) {
        result *= 10;
    }
    return result;
}

// Takes its argument by value because the loop consumes it. Zero counts as one digit.
int digitCount(Int value)
{
    if (value < 0) {
        value = -value;
    }
    int digits = 1;
    while (value >= 10) {
        value /= 10;
        ++digits;
    }
    return digits;
}

// Integer quotient rounded half away from zero.
Int divideRounded(const Int &numerator, const Int &denominator)
{
    Int quotient = numerator / denominator;
    Int remainder = numerator % denominator;
    if (remainder != 0) {
        Int twice = remainder < 0 ? Int(-remainder * 2) : Int(remainder * 2);
        Int absDenominator = denominator < 0 ? Int(-denominator) : denominator;
        if (twice >= absDenominator) {
            // The sign comes from the operands because the truncated quotient may be 0: -1 / 2
            // truncates to 0 but must round to -1.
            bool negative = (numerator < 0) != (denominator < 0);
            quotient += negative ? -1 : 1;
        }
    }
    return quotient;
}

} // namespace

struct Decimal::Access {
    static_assert(sizeof(Int) == sizeof(Decimal::m_mantissa), "Decimal's storage must hold the big integer exactly");
    static_assert(alignof(Int) <= alignof(Decimal), "Decimal's storage must be aligned for the big integer");

    // Valid only while an Int is alive in the bytes, so constructors use placement new before
    // anything calls this.
    static Int &of(Decimal &value) { return *std::launder(reinterpret_cast<Int *>(value.m_mantissa)); }
    static const Int &of(const Decimal &value)
    {
        return *std::launder(reinterpret_cast<const Int *>(value.m_mantissa));
    }

    // Equal numbers get one representation: no trailing fraction zeros.
    static Decimal make(Int mantissa, int scale)
    {
        Decimal result;
        Int &m = of(result);
        m = std::move(mantissa);
        // Zero returns with scale 0, so 0.00 and 0 are the same value.
        if (m.is_zero()) {
            return result;
        }
        // Mantissa 150 with scale 2 becomes 15 with scale 1. Stopping at scale 0 leaves the zeros
        // of a whole number such as 1200 alone.
        while (scale > 0 && m % 10 == 0) {
            m /= 10;
            --scale;
        }
        result.m_scale = scale;
        return result;
    }
};

Decimal::Decimal() noexcept
{
    new (m_mantissa) Int();
}

Decimal::Decimal(int value)
{
    new (m_mantissa) Int(value);
}

Decimal::Decimal(long long value)
{
    new (m_mantissa) Int(value);
}

Decimal::Decimal(const Decimal &other) : m_scale(other.m_scale)
{
    new (m_mantissa) Int(Access::of(other));
}

// The moved-from integer still exists and is destroyed by its own Decimal.
Decimal::Decimal(Decimal &&other) noexcept : m_scale(other.m_scale)
{
    new (m_mantissa) Int(std::move(Access::of(other)));
}

Decimal &Decimal::operator=(const Decimal &other)
{
    Access::of(*this) = Access::of(other);
    m_scale = other.m_scale;
    return *this;
}

Decimal &Decimal::operator=(Decimal &&other) noexcept
{
    Access::of(*this) = std::move(Access::of(other));
    m_scale = other.m_scale;
    return *this;
}

// A byte array has no destructor of its own, so without this call any heap memory of a large
// integer would leak.
Decimal::~Decimal()
{
    Access::of(*this).~Int();
}

bool Decimal::isZero() const
{
    return Access::of(*this).is_zero();
}

bool Decimal::isNegative() const
{
    return Access::of(*this).sign() < 0;
}

// Comparing the fields is enough only because make keeps values normalized.
bool operator==(const Decimal &a, const Decimal &b)
{
    return a.m_scale == b.m_scale && Decimal::Access::of(a) == Decimal::Access::of(b);
}

// Gathers the digits without the point and counts those after it: "-4.99" gives 499, scale 2, then
// the sign. One digit anywhere is enough, so ".5" and "5." are accepted, while empty text, "-" and
// "1.2.3" are not.
std::optional<Decimal> Decimal::parse(QStringView text)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && text[i] == u'-') {
        negative = true;
        ++i;
    }
    std::string digits;
    int scale = 0;
    bool seenPoint = false;
    bool seenDigit = false;
    for (; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c >= u'0' && c <= u'9') {
            digits.push_back(char(c.unicode()));
            seenDigit = true;
            if (seenPoint) {
                ++scale;
            }
        } else if (c == u'.' && !seenPoint) {
            seenPoint = true;
        } else {
            return std::nullopt;
        }
    }
    if (!seenDigit) {
        return std::nullopt;
    }
    // cpp_int reads a leading 0 as octal.
    const auto firstNonZero = digits.find_first_not_of('0');
    // "007" becomes "7"; "000" becomes empty, which the next line turns into 0.
    digits.erase(0, firstNonZero == std::string::npos ? digits.size() : firstNonZero);
    Int mantissa = digits.empty() ? Int(0) : Int(digits);
    if (negative) {
        mantissa = -mantissa;
    }
    return Decimal::Access::make(std::move(mantissa), scale);
}

std::optional<Decimal> Decimal::fromDouble(double value)
{
    if (!std::isfinite(value)) {
        return std::nullopt;
    }
    // The 'f' format matters because parse refuses exponents: 1e-7 arrives as 0.0000001.
    return parse(QString::number(value, 'f', QLocale::FloatingPointShortest));
}

QString Decimal::toString() const
{
    const bool negative = Access::of(*this) < 0;
    std::string digits = (negative ? Int(-Access::of(*this)) : Access::of(*this)).str();
    if (m_scale > 0) {
        // Pads so that one digit stands before the point: mantissa 5 with scale 2 becomes "005",
        // then "0.05".
        if (int(digits.size()) <= m_scale) {
            digits.insert(0, std::string(size_t(m_scale - int(digits.size()) + 1), '0'));
        }
        digits.insert(digits.size() - size_t(m_scale), 1, '.');
    }
    if (negative) {
        digits.insert(0, 1, '-');
    }
    return QString::fromLatin1(digits.data(), qsizetype(digits.size()));
}

double Decimal::toDouble() const
{
    return toString().toDouble();
}

Decimal Decimal::rounded(int places) const
{
    if (places < 0) {
        places = 0;
    }
    if (m_scale <= places) {
        return *this;
    }
    // Divides away the surplus digits: 2.345 to 2 places is 2345 / 10, which rounds to 235, so
    // 2.35.
    return Decimal::Access::make(divideRounded(Access::of(*this), powerOfTen(m_scale - places)), places);
}

Decimal Decimal::operator-() const
{
    return Decimal::Access::make(-Access::of(*this), m_scale);
}

Decimal operator+(const Decimal &a, const Decimal &b)
{
    const int scale = std::max(a.m_scale, b.m_scale);
    using Access = Decimal::Access;
    // 1.5 + 0.25 becomes 150 + 25 = 175 at scale 2, so 1.75.
    return Access::make(Access::of(a) * powerOfTen(scale - a.m_scale) + Access::of(b) * powerOfTen(scale - b.m_scale),
                        scale);
}

Decimal operator-(const Decimal &a, const Decimal &b)
{
    return a + (-b);
}

Decimal operator*(const Decimal &a, const Decimal &b)
{
    // Scales add up: 1.5 * 0.2 is 30 at scale 2, which make reduces to 0.3.
    return Decimal::Access::make(Decimal::Access::of(a) * Decimal::Access::of(b), a.m_scale + b.m_scale);
}

Decimal operator/(const Decimal &a, const Decimal &b)
{
    if (b.isZero()) {
        throw std::domain_error("decimal division by zero");
    }
    if (a.isZero()) {
        return Decimal();
    }
    // Carry 38 significant digits: find the quotient's magnitude with a
    // truncated division first, then divide once more with rounding, so no
    // value is rounded twice.
    const auto quotientAtScale = [&](int resultScale, bool round) {
        // a/b = (ma / mb) * 10^(sb - sa); scale the numerator to reach resultScale.
        const int shift = resultScale + b.m_scale - a.m_scale;
        Int numerator = Decimal::Access::of(a);
        Int denominator = Decimal::Access::of(b);
        if (shift >= 0) {
            numerator *= powerOfTen(shift);
        } else {
            // A negative shift enlarges the denominator instead, since the numerator cannot be cut
            // without losing digits.
            denominator *= powerOfTen(-shift);
        }
        return round ? divideRounded(numerator, denominator) : Int(numerator / denominator);
    };
    // Estimates the quotient's integer digits, at most one too high, so the trial has 39 or 40
    // digits unless the scale is held at 0. For 1 / 3 the estimate is 1, the trial scale 39 and
    // the trial 39 digits long, so the final scale is 38.
    const int estimate =
        (digitCount(Decimal::Access::of(a)) - a.m_scale) - (digitCount(Decimal::Access::of(b)) - b.m_scale) + 1;
    int resultScale = std::max(0, 40 - estimate);
    const int digits = digitCount(quotientAtScale(resultScale, false));
    if (digits > 38) {
        // The scale stops at 0, so a quotient with more than 38 integer digits keeps them all.
        resultScale = std::max(0, resultScale - (digits - 38));
    }
    return Decimal::Access::make(quotientAtScale(resultScale, true), resultScale);
}

std::strong_ordering operator<=>(const Decimal &a, const Decimal &b)
{
    // Mantissas compare only at a common scale: 1.5 against 1.25 is 150 against 125.
    const int scale = std::max(a.m_scale, b.m_scale);
    const Int left = Decimal::Access::of(a) * powerOfTen(scale - a.m_scale);
    const Int right = Decimal::Access::of(b) * powerOfTen(scale - b.m_scale);
    if (left < right) {
        return std::strong_ordering::less;
    }
    if (left > right) {
        return std::strong_ordering::greater;
    }
    return std::strong_ordering::equal;
}

size_t qHash(const Decimal &value, size_t seed)
{
    return qHash(value.toString(), seed);
}

} // namespace obrel
