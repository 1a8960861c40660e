#pragma once

#include <QLocale>
#include <QString>
#include <QStringView>

#include <unicode/uversion.h>

#include <memory>

U_NAMESPACE_BEGIN
class Collator;
U_NAMESPACE_END

namespace obrel {

// Sorts names for people: the locale's collation, ignoring case. A locale
// with no collation of its own (C, POSIX) gets the language-neutral root
// rules rather than code-point order, so "Éire" sorts among the E's.
class TextCollator {
public:
    explicit TextCollator(const QLocale &locale = QLocale());
    ~TextCollator();
    TextCollator(TextCollator &&) noexcept;
    TextCollator &operator=(TextCollator &&) noexcept;

    // Runs of digits compare by their value ("gpt-5" before "gpt-40").
    void setNumericMode(bool on);

    int compare(QStringView a, QStringView b) const;
    bool operator()(QStringView a, QStringView b) const { return compare(a, b) < 0; }

private:
    std::unique_ptr<icu::Collator> m_collator;
};

// A text prepared for a search as people type it: case folded under the
// current locale and canonically composed, so that a typed "é" finds a stored
// decomposed one; accents stay significant. Search by testing whether the
// folded text contains the folded query.
QString foldForSearch(const QString &text);

} // namespace obrel
