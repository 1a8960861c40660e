#pragma once

#include <QList>
#include <QString>

#include <utility>
#include <variant>

namespace obrel {

// A usage-analytics property value: text or a Boolean, nothing else.
using AnalyticsValue = std::variant<QString, bool>;
// Properties in the order they were given.
using AnalyticsProperties = QList<std::pair<QString, AnalyticsValue>>;

// The usage-analytics client. The shell plugs the live one in; until it does,
// tracking does nothing.
class AnalyticsClient {
public:
    virtual ~AnalyticsClient() = default;

    virtual void initialize(const QString &projectToken, const AnalyticsProperties &superProperties) = 0;
    virtual void optIn() = 0;
    virtual void optOut() = 0;
    virtual void track(const QString &event, const AnalyticsProperties &properties) = 0;

    // The process-wide client, or null while none is configured. The caller
    // keeps ownership and clears it before the client goes away.
    static AnalyticsClient *shared();
    static void setShared(AnalyticsClient *client);
};

// Sends the event to `client`, or to the process-wide client when `client`
// is null; does nothing when neither exists.
void trackAnalyticsEvent(const QString &event, const AnalyticsProperties &properties,
                         AnalyticsClient *client = nullptr);

} // namespace obrel
