/*
 * Signs bearer tokens and reuses the last one. token() first looks at the single cache slot; on a
 * miss it fixes the times, awaits the private key from the credential store, lets makeJWT() sign
 * and then replaces the slot. As there is one slot, switching to another account signs anew and
 * drops the previous account's token.
 */
#include "AppStoreConnectJWTProvider.h"

#include "Model/Json.h"
#include "Platform/Crypto.h"

namespace obrel {

namespace {

// JWT segments use the URL alphabet of Base64 and carry no "=" padding.
QByteArray base64Url(QByteArrayView data)
{
    return data.toByteArray().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// Whole seconds since 1970, truncated toward zero.
qint64 unixSeconds(const QDateTime &instant) { return instant.toMSecsSinceEpoch() / 1000; }

} // namespace

QString makeJWT(const QString &issuerID, const QString &keyID, QByteArrayView privateKeyPEM, const QDateTime &issuedAt,
                const QDateTime &expiresAt)
{
    Json header = Json::object();
    header["alg"] = "ES256";
    header["kid"] = keyID.toStdString();
    header["typ"] = "JWT";
    Json claims = Json::object();
    claims["iss"] = issuerID.toStdString();
    claims["iat"] = unixSeconds(issuedAt);
    claims["exp"] = unixSeconds(expiresAt);
    claims["aud"] = "appstoreconnect-v1";
    // The signature covers exactly these bytes, so header and claims are serialised once and the
    // same text is signed and sent.
    const QByteArray signingInput = base64Url(json::dump(header)) + '.' + base64Url(json::dump(claims));
    const QByteArray signature = P256SigningKey::fromPem(privateKeyPEM).signEs256(signingInput);
    return QString::fromLatin1(signingInput + '.' + base64Url(signature));
}

AppStoreConnectJWTProvider::AppStoreConnectJWTProvider(AppStoreConnectCredentialStoring &credentials, Clock &clock)
    : m_credentials(credentials), m_clock(clock)
{
}

QCoro::Task<QString> AppStoreConnectJWTProvider::token(AppStoreConnectAccount account, Cancellation cancellation)
{
    // A token signed at second 0 expires at 600. At second 539 there are 61 000 ms left and it is
    // reused; at 540 exactly 60 000 remain, which is not more than the margin, so a new one is
    // signed.
    if (m_cached && m_cached->accountID == account.id
        && m_clock.now().msecsTo(m_cached->expiry) > reuseMarginSeconds * 1000) {
        // A copy: QCoro 0.8 moves from a non-const lvalue given to co_return.
        const QString token = m_cached->token;
        co_return token;
    }
    // Both times are fixed before the key is awaited, so a slow key lookup shortens the remaining
    // life and the cached expiry still equals the signed one.
    const QDateTime issuedAt = m_clock.now();
    const QDateTime expiry = issuedAt.addSecs(lifetimeSeconds);
    const QString pem = co_await m_credentials.privateKeyPEM(account.id, cancellation);
    const QString token = makeJWT(account.issuerID, account.keyID, pem.toUtf8(), issuedAt, expiry);
    m_cached = Cached{account.id, token, expiry};
    co_return token;
}

} // namespace obrel
