/*
 * Gives the page sync tests a ready client that talks to a loopback server, signing with a key
 * from the test data. The client asks the token provider for a token, which reads the key from the
 * fake store; the store counts these reads, so tests can tell a reused token from a new one.
 */
#pragma once

#include "LoopbackServer.h"
#include "RunSync.h"
#include "ServiceReplies.h"

#include "Connect/AppStoreConnectCredentialStoring.h"
#include "Connect/AppStoreConnectError.h"
#include "Connect/AppStoreConnectJWTProvider.h"
#include "PageSync/LiveAppStorePageClient.h"
#include "Platform/Clock.h"

#include <QFile>
#include <QUrlQuery>

#include <functional>

namespace obrel::test {

// The credential store as the token provider sees it: one saved key.
class FixedKeyCredentialStore final : public AppStoreConnectCredentialStoring {
public:
    QCoro::Task<AppStoreConnectAccount> saveCredentials(AppStoreConnectCredentialInput, Cancellation) override
    {
        co_return AppStoreConnectAccount{};
    }
    QCoro::Task<QString> privateKeyPEM(QUuid, Cancellation) override
    {
        // Counted before the missing check, so a failed read counts too.
        ++keyReads;
        if (missing) {
            throw AppStoreConnectError::privateKeyUnavailable();
        }
        QFile file(QStringLiteral(OBREL_TEST_DATA_DIR "/pagesync/signing-key.p8"));
        file.open(QIODevice::ReadOnly);
        co_return QString::fromLatin1(file.readAll());
    }
    QCoro::Task<void> deleteCredentials(QUuid, Cancellation) override { co_return; }

    int keyReads = 0;
    // Set to true, this makes the key read throw, as if no key had been saved.
    bool missing = false;
};

inline AppStoreConnectAccount pageSyncAccount()
{
    AppStoreConnectAccount account;
    account.id = QUuid(QStringLiteral("{6f1c2b7e-3a4d-4e5f-8a9b-0c1d2e3f4a5b}"));
    account.label = QStringLiteral("Team key");
    account.issuerID = QStringLiteral("69a6de70-03db-47e3-e053-5b8c7c11a4d1");
    account.keyID = QStringLiteral("2X9R4HXF34");
    return account;
}

// The order of the members matters: tokens is built from credentials and clock, and client from
// tokens, the server's address and clock. Members are built in the order declared, so those used
// must come first.
struct PageClientFixture {
    LoopbackServer server;
    ManualClock clock;
    FixedKeyCredentialStore credentials;
    AppStoreConnectJWTProvider tokens{credentials, clock};
    LiveAppStorePageClient client{tokens, HttpTransport::shared(), QUrl(server.baseUrl().toString() + "/"), clock};
    AppStoreConnectAccount account = pageSyncAccount();

    // Requests as "METHOD /path".
    QStringList trail() const
    {
        QStringList lines;
        for (const auto &request : server.requests()) {
            lines.append(QString::fromLatin1(request.method) + u' ' + request.path());
        }
        return lines;
    }
};

} // namespace obrel::test
