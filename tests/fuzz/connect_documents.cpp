// App Store Connect replies, one document shape per call.
#include "Connect/AppStoreConnectDocuments.h"
#include "FuzzInput.h"

namespace {

template <class Document>
void decode(QByteArrayView body)
{
    try {
        (void)obrel::ascdocs::decodeDocument<Document>(body);
    } catch (const obrel::JsonDecodeError &) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace obrel::ascdocs;
    const QByteArrayView body = obrel::fuzz::bytes(data, size);
    decode<AppListResponse>(body);
    decode<SubscriptionGroupsResponse>(body);
    decode<SubscriptionsResponse>(body);
    decode<SubscriptionPricesResponse>(body);
    decode<PricePointResponse>(body);
    decode<PriceScheduleResponse>(body);
    decode<AppStoreConnectErrorResponse>(body);
    return 0;
}
