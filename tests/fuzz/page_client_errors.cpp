// Error bodies of the App Store page service.
#include "FuzzInput.h"
#include "PageSync/LiveAppStorePageClient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    (void)obrel::LiveAppStorePageClient::ascErrorMessage(obrel::fuzz::bytes(data, size).toByteArray());
    return 0;
}
