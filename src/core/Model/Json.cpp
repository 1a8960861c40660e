#include "Json.h"

#include "JsonText.h"

namespace obrel::json {

Json parse(QByteArrayView text)
{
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
