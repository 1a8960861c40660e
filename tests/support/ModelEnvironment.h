#pragma once

#include "AppModel/AppModel.h"

#include <QString>
#include <QUrl>

namespace obrel::test {

// Every service of the model on one loopback stand-in at `base`, on the test's
// clock, transport and secret store; the purchasing-power cache in `supportFolder`.
inline AppModelEnvironment loopbackEnvironment(Clock &clock, HttpTransport &transport, SecretStore &secrets,
                                               const QUrl &base, const QString &supportFolder)
{
    AppModelEnvironment environment;
    environment.clock = &clock;
    environment.transport = &transport;
    environment.secrets = &secrets;
    environment.appleServiceBaseUrl = base;
    environment.appleWebBaseUrl = base;
    environment.appStoreConnectBaseUrl = base;
    environment.openAIBaseUrl = base;
    environment.backendUrl = base;
    environment.supportDirectories = [supportFolder] { return QStringList{supportFolder}; };
    return environment;
}

} // namespace obrel::test
