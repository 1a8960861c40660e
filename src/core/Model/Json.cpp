#include "Json.h"

#include "JsonText.h"

namespace obrel::json {

void requireBoundedNesting(QByteArrayView text)
{
    // Brackets count only outside strings. Up to the first error this agrees
    // with the parser, so the parser never gets deeper than measured here.
    int depth = 0;
    bool inString = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maximumNestingDepth) {
                throw JsonDecodeError("the data is nested too deeply");
            }
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
}

Json parse(QByteArrayView text)
{
    requireBoundedNesting(text);
    Json value = Json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded()) {
        throw JsonDecodeError("the data is not valid JSON");
    }
    return value;
}

QByteArray dump(const Json &value)
{
    // Raw numbers (exact decimals) need the own writer; nlohmann would write
    // them as binary objects.
    return write(value, {.escapeSlashes = false});
}

} // namespace obrel::json
