/*
 * Sends events to the caller's client, or else to a process-wide one.
 */
#include "AnalyticsClient.h"

namespace obrel {

namespace {
AnalyticsClient *sharedClient = nullptr;
}

AnalyticsClient *AnalyticsClient::shared()
{
    return sharedClient;
}

void AnalyticsClient::setShared(AnalyticsClient *client)
{
    // The previous client is not deleted.
    sharedClient = client;
}

void trackAnalyticsEvent(const QString &event, const AnalyticsProperties &properties, AnalyticsClient *client)
{
    if (!client) {
        client = AnalyticsClient::shared();
    }
    // With neither client set, the event is dropped.
    if (client) {
        client->track(event, properties);
    }
}

} // namespace obrel
