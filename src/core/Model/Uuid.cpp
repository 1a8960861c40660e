/*
 * Parses UUID text strictly and writes UUIDs in lower or upper case without braces.
 */
#include "Uuid.h"

namespace obrel {

std::optional<QUuid> parseUuid(QStringView text)
{
    // The shape is checked here because QUuid::fromString also takes other forms, such as one in
    // braces.
    if (text.size() != 36) {
        return std::nullopt;
    }
    for (qsizetype i = 0; i < 36; ++i) {
        const QChar c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != u'-') {
                return std::nullopt;
            }
        } else if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) {
            return std::nullopt;
        }
    }
    const QUuid id = QUuid::fromString(text);
    // A null id also signals a failed parse, so only the all-zero text may yield one.
    if (id.isNull() && text != u"00000000-0000-0000-0000-000000000000") {
        return std::nullopt;
    }
    return id;
}

QString uuidLower(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces);
}

QString uuidUpper(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

} // namespace obrel
