#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <ctime>

namespace obrel::test {

// Sets the process's time zone (TZ) for a scope and restores the one before.
// QTimeZone::systemTimeZone() and local-time conversions follow at once.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char *ianaID)
        : m_hadPrevious(qEnvironmentVariableIsSet("TZ")), m_previous(qgetenv("TZ"))
    {
        qputenv("TZ", ianaID);
        tzset();
    }
    ~ScopedTimeZone()
    {
        if (m_hadPrevious) {
            qputenv("TZ", m_previous);
        } else {
            qunsetenv("TZ");
        }
        tzset();
    }
    ScopedTimeZone(const ScopedTimeZone &) = delete;
    ScopedTimeZone &operator=(const ScopedTimeZone &) = delete;

private:
    bool m_hadPrevious;
    QByteArray m_previous;
};

} // namespace obrel::test
