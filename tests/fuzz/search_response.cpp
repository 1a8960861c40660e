// Search and lookup replies of the public catalogue.
#include "Catalogue/SearchResponseDTO.h"
#include "FuzzInput.h"
#include "Model/Json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    try {
        (void)obrel::SearchResponseDTO::decode(obrel::fuzz::bytes(data, size));
    } catch (const obrel::JsonDecodeError &) {
    }
    return 0;
}
