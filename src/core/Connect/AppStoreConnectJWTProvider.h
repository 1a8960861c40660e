#pragma once

#include "Connect/AppStoreConnectAccount.h"
#include "Connect/AppStoreConnectCredentialStoring.h"
#include "Platform/Clock.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <optional>

namespace obrel {

// Bearer tokens for App Store Connect requests.
class AppStoreConnectTokenProviding {
public:
    virtual ~AppStoreConnectTokenProviding() = default;
    // The token text, without "Bearer ".
    virtual QCoro::Task<QString> token(AppStoreConnectAccount account, Cancellation cancellation = {}) = 0;
    // Drops the cached token; the next request signs a new one.
    virtual void invalidate() = 0;
};

// ES256 JSON Web Token of the account's key: header {alg, kid, typ}, claims
// {iss, iat, exp, aud} with whole seconds since 1970. Throws the key parser's
// CryptoError for a key that is not an unencrypted P-256 private key.
QString makeJWT(const QString &issuerID, const QString &keyID, QByteArrayView privateKeyPEM, const QDateTime &issuedAt,
                const QDateTime &expiresAt);

// Signs tokens with the saved key and keeps the last one: it is reused for the
// same account while more than 60 seconds of its 600 remain.
class AppStoreConnectJWTProvider final : public AppStoreConnectTokenProviding {
public:
    static constexpr qint64 lifetimeSeconds = 600;
    static constexpr qint64 reuseMarginSeconds = 60;

    explicit AppStoreConnectJWTProvider(AppStoreConnectCredentialStoring &credentials,
                                        Clock &clock = SystemClock::shared());

    QCoro::Task<QString> token(AppStoreConnectAccount account, Cancellation cancellation = {}) override;
    void invalidate() override { m_cached.reset(); }

    struct Cached {
        QUuid accountID;
        QString token;
        QDateTime expiry;
    };
    const std::optional<Cached> &cached() const { return m_cached; }

private:
    AppStoreConnectCredentialStoring &m_credentials;
    Clock &m_clock;
    std::optional<Cached> m_cached;
};

} // namespace obrel
