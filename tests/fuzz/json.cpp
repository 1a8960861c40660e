// Every JSON reply is read by these two, with or without exact numbers.
#include "FuzzInput.h"
#include "Model/Json.h"
#include "Model/JsonText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView text = obrel::fuzz::bytes(data, size);
    try {
        const obrel::Json value = obrel::json::parse(text);
        // What was read can be copied and written again.
        const obrel::Json copy = value;
        (void)obrel::json::write(copy);
    } catch (const obrel::JsonDecodeError &) {
    }
    try {
        (void)obrel::json::write(obrel::json::parseExact(text), {.pretty = true, .sortedKeys = true});
    } catch (const obrel::JsonDecodeError &) {
    }
    return 0;
}
