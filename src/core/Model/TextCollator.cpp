/*
 * Wraps an ICU collator for sorting names and prepares text for searching. The constructor settles
 * the rules once, trying the given locale and then the root rules; compare uses them on each call
 * and drops to Qt's case-insensitive comparison when there is no collator or ICU reports an error.
 */
#include "TextCollator.h"

#include <unicode/coll.h>
#include <unicode/locid.h>

namespace obrel {

namespace {

icu::Locale icuLocale(const QLocale &locale)
{
    if (locale.language() == QLocale::C) {
        return icu::Locale::getRoot();
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale result = icu::Locale::forLanguageTag(locale.bcp47Name().toStdString(), status);
    return U_SUCCESS(status) ? result : icu::Locale::getRoot();
}

} // namespace

TextCollator::TextCollator(const QLocale &locale)
{
    UErrorCode status = U_ZERO_ERROR;
    m_collator.reset(icu::Collator::createInstance(icuLocale(locale), status));
    if (U_FAILURE(status) || !m_collator) {
        status = U_ZERO_ERROR;
        m_collator.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    }
    if (m_collator) {
        // Secondary strength: accents count, case does not.
        m_collator->setStrength(icu::Collator::SECONDARY);
    }
}

// Defined here, where icu::Collator is a complete type, because unique_ptr has to be able to
// delete it.
TextCollator::~TextCollator() = default;
TextCollator::TextCollator(TextCollator &&) noexcept = default;
TextCollator &TextCollator::operator=(TextCollator &&) noexcept = default;

void TextCollator::setNumericMode(bool on)
{
    if (m_collator) {
        UErrorCode status = U_ZERO_ERROR;
        m_collator->setAttribute(UCOL_NUMERIC_COLLATION, on ? UCOL_ON : UCOL_OFF, status);
    }
}

int TextCollator::compare(QStringView a, QStringView b) const
{
    if (!m_collator) {
        return a.compare(b, Qt::CaseInsensitive);
    }
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult result =
        m_collator->compare(reinterpret_cast<const UChar *>(a.utf16()), int32_t(a.size()),
                            reinterpret_cast<const UChar *>(b.utf16()), int32_t(b.size()), status);
    if (U_FAILURE(status)) {
        return a.compare(b, Qt::CaseInsensitive);
    }
    // -1, 0 or 1, the values of UCOL_LESS, UCOL_EQUAL and UCOL_GREATER; operator() relies on the
    // sign only.
    return int(result);
}

QString foldForSearch(const QString &text)
{
    // Composing comes first, so an E followed by U+0301 becomes É and then é, as a typed É does.
    return QLocale().toLower(text.normalized(QString::NormalizationForm_C));
}

} // namespace obrel
