#include "UserPerceivedText.h"

#include <QChar>

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <memory>

namespace obrel {

namespace {

// ICU's character break iterator: extended grapheme clusters by the Unicode
// rules of the ICU in use (emoji sequences and flags included), which Qt's
// own grapheme finder does not follow. One per thread, as ICU iterators are
// not shareable.
class Boundaries {
public:
    explicit Boundaries(QStringView text)
        : m_size(text.size())
    {
        static thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
            UErrorCode status = U_ZERO_ERROR;
            std::unique_ptr<icu::BreakIterator> created(
                icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
            return U_SUCCESS(status) ? std::move(created) : nullptr;
        }();
        m_iterator = iterator.get();
        if (m_iterator) {
            UErrorCode status = U_ZERO_ERROR;
            utext_openUChars(&m_text, reinterpret_cast<const UChar *>(text.utf16()), int64_t(text.size()), &status);
            m_iterator->setText(&m_text, status);
            if (U_FAILURE(status)) {
                m_iterator = nullptr;
            }
        }
    }
    ~Boundaries() { utext_close(&m_text); }
    Boundaries(const Boundaries &) = delete;
    Boundaries &operator=(const Boundaries &) = delete;

    // The end of the next character, or -1 after the last. Without ICU every
    // UTF-16 unit counts alone.
    qsizetype next()
    {
        if (!m_iterator) {
            return m_position < m_size ? ++m_position : -1;
        }
        const int32_t end = m_iterator->next();
        return end == icu::BreakIterator::DONE ? -1 : qsizetype(end);
    }
    // The start of the previous character, or -1 before the first.
    qsizetype previousFromEnd()
    {
        if (!m_iterator) {
            if (!m_fromEnd) {
                m_fromEnd = true;
                m_position = m_size;
            }
            return m_position > 0 ? --m_position : -1;
        }
        if (!m_fromEnd) {
            m_fromEnd = true;
            m_iterator->last();
        }
        const int32_t start = m_iterator->previous();
        return start == icu::BreakIterator::DONE ? -1 : qsizetype(start);
    }

private:
    UText m_text = UTEXT_INITIALIZER;
    icu::BreakIterator *m_iterator = nullptr;
    qsizetype m_size = 0;
    qsizetype m_position = 0;
    bool m_fromEnd = false;
};

} // namespace

qsizetype userPerceivedLength(QStringView text)
{
    if (text.isEmpty()) {
        return 0;
    }
    Boundaries boundaries(text);
    qsizetype count = 0;
    while (boundaries.next() != -1) {
        ++count;
    }
    return count;
}

QList<QStringView> userPerceivedCharacters(QStringView text)
{
    QList<QStringView> characters;
    if (text.isEmpty()) {
        return characters;
    }
    Boundaries boundaries(text);
    qsizetype start = 0;
    for (qsizetype end = boundaries.next(); end != -1; end = boundaries.next()) {
        characters.append(text.sliced(start, end - start));
        start = end;
    }
    return characters;
}

QString lastUserPerceivedCharacters(const QString &text, qsizetype count)
{
    if (count <= 0 || text.isEmpty()) {
        return {};
    }
    Boundaries boundaries(text);
    qsizetype start = text.size();
    for (qsizetype i = 0; i < count; ++i) {
        const qsizetype previous = boundaries.previousFromEnd();
        if (previous == -1) {
            break;
        }
        start = previous;
    }
    return text.mid(start);
}

qsizetype utf8ByteCount(QStringView text)
{
    return text.toUtf8().size();
}

bool isWhiteSpaceOrLineBreak(char32_t codePoint)
{
    return QChar::isSpace(codePoint);
}

QString trimmedWhiteSpaceAndLineBreaks(const QString &text)
{
    // QString::trimmed strips exactly the QChar::isSpace characters.
    return text.trimmed();
}

} // namespace obrel
