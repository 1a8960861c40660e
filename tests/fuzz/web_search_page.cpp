// The App Store web search page read when the search service fails.
#include "Catalogue/AppleServiceError.h"
#include "Catalogue/LiveAppleStoreClient.h"
#include "FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    try {
        (void)obrel::LiveAppleStoreClient::parseWebSearchPage(obrel::fuzz::bytes(data, size), 200);
    } catch (const obrel::AppleServiceError &) {
    }
    return 0;
}
