#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace obrel {

// The App Store page texts compare as canonically equivalent Unicode: a
// precomposed accented letter equals its decomposed form. Hashes go through
// the NFC form so that equal texts hash alike.
inline QString canonicalText(const QString &text)
{
    return text.normalized(QString::NormalizationForm_C);
}

inline bool sameText(const QString &a, const QString &b)
{
    return a == b || canonicalText(a) == canonicalText(b);
}

inline bool sameText(const std::optional<QString> &a, const std::optional<QString> &b)
{
    return a.has_value() == b.has_value() && (!a || sameText(*a, *b));
}

inline bool sameText(const QList<QString> &a, const QList<QString> &b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (!sameText(a[i], b[i])) {
            return false;
        }
    }
    return true;
}

inline std::optional<QString> canonicalText(const std::optional<QString> &text)
{
    return text ? std::optional<QString>(canonicalText(*text)) : std::nullopt;
}

inline QList<QString> canonicalText(const QList<QString> &texts)
{
    QList<QString> result;
    result.reserve(texts.size());
    for (const QString &text : texts) {
        result.append(canonicalText(text));
    }
    return result;
}

} // namespace obrel
