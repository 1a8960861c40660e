#include "Json.h"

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
    const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::strict);
    return QByteArray(text.data(), qsizetype(text.size()));
}

} // namespace obrel::json
