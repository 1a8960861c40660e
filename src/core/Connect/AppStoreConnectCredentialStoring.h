#pragma once

#include "Connect/AppStoreConnectAccount.h"
#include "Platform/Cancellation.h"

#include <QString>
#include <QUuid>

#include <optional>

#include <qcoro/qcorotask.h>

namespace obrel {

// What the user entered for the Team API key.
struct AppStoreConnectCredentialInput {
    QString label;
    QString issuerID;
    QString keyID;
    QString privateKeyPEM;  // the whole text of the .p8 file
    QString privateKeyFilename;
    // The account as the form showed it, if any: of the label, issuer ID and
    // key ID only what differs from it is written, over the account as it is
    // stored when the write's turn comes.
    std::optional<AppStoreConnectAccount> shown;
};

// Saves the one Team API key with its private key sealed, gives the key back
// for signing, and deletes it. A cancellation ends a call's waits (the
// keyring's, the database queue's) with CancelledError; a write then stored
// nothing.
class AppStoreConnectCredentialStoring {
public:
    virtual ~AppStoreConnectCredentialStoring() = default;
    virtual QCoro::Task<AppStoreConnectAccount> saveCredentials(AppStoreConnectCredentialInput input,
                                                                Cancellation cancellation = {}) = 0;
    // The private key text of the account; AppStoreConnectError::privateKeyUnavailable
    // when there is none or it cannot be opened.
    virtual QCoro::Task<QString> privateKeyPEM(QUuid accountID, Cancellation cancellation = {}) = 0;
    virtual QCoro::Task<void> deleteCredentials(QUuid accountID, Cancellation cancellation = {}) = 0;
};

} // namespace obrel
