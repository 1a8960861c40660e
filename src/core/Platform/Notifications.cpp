/*
 * Relays each posted name as a signal, from one centre never deleted.
 */
#include "Notifications.h"

namespace obrel {

Notifications &Notifications::defaultCenter()
{
    static Notifications *center = new Notifications();
    return *center;
}

void Notifications::post(const QString &name)
{
    emit posted(name);
}

} // namespace obrel
