#pragma once

#include "Connect/AppStoreConnectAccount.h"
#include "Connect/AppStoreConnectCredentialStoring.h"
#include "Connect/AppStoreConnectError.h"

#include <QFile>
#include <QHash>
#include <QUuid>

#include <stdexcept>

namespace obrel::test {

inline QByteArray testKey(const char *name)
{
    QFile file(QStringLiteral(OBREL_TEST_DATA_DIR "/keys/") + QString::fromLatin1(name));
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error(std::string("missing test key ") + name);
    }
    return file.readAll();
}

inline QString testKeyPath(const char *name)
{
    return QStringLiteral(OBREL_TEST_DATA_DIR "/keys/") + QString::fromLatin1(name);
}

inline AppStoreConnectAccount testAccount(QUuid id = QUuid::createUuid())
{
    const QDateTime at(QDate(2025, 3, 1), QTime(9, 0), Qt::UTC);
    return AppStoreConnectAccount{id,
                                  QStringLiteral("App Store Connect"),
                                  QStringLiteral("69a6de7e-0000-47e3-e053-5b8c7c11a4d1"),
                                  QStringLiteral("2X9R4HXF34"),
                                  QStringLiteral("AuthKey_2X9R4HXF34.p8"),
                                  QStringLiteral("0123456789abcdef"),
                                  AppStoreConnectVerificationStatus::unverified,
                                  std::nullopt,
                                  at,
                                  at};
}

// Private keys by account, counting reads; an account without a key gives
// privateKeyUnavailable like the real store.
class KeyTable final : public AppStoreConnectCredentialStoring {
public:
    QHash<QUuid, QString> keys;
    int reads = 0;

    QCoro::Task<AppStoreConnectAccount> saveCredentials(AppStoreConnectCredentialInput, Cancellation) override
    {
        throw std::logic_error("not used");
    }
    QCoro::Task<QString> privateKeyPEM(QUuid accountID, Cancellation) override
    {
        ++reads;
        if (!keys.contains(accountID)) {
            throw AppStoreConnectError::privateKeyUnavailable();
        }
        co_return keys.value(accountID);
    }
    QCoro::Task<void> deleteCredentials(QUuid accountID, Cancellation) override
    {
        keys.remove(accountID);
        co_return;
    }
};

} // namespace obrel::test
