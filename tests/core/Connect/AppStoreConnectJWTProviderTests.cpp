#include "Connect/AppStoreConnectJWTProvider.h"
#include "Model/Json.h"

#include "ConnectTestSupport.h"
#include "Python.h"
#include "RunSync.h"

#include <gtest/gtest.h>

using namespace obrel;
using namespace obrel::test;
using namespace std::chrono_literals;

TEST(AppStoreConnectJWTProvider, TokensVerifyWithAnIndependentImplementation)
{
    KeyTable keys;
    const AppStoreConnectAccount account = testAccount();
    keys.keys.insert(account.id, QString::fromUtf8(testKey("p256.p8")));
    AppStoreConnectJWTProvider provider(keys);  // the system clock: python checks exp against now
    const QString token = runSync(provider.token(account));

    const QStringList segments = token.split(QLatin1Char('.'));
    ASSERT_EQ(segments.size(), 3);
    for (const QString &segment : segments) {
        EXPECT_FALSE(segment.contains(QLatin1Char('=')) || segment.contains(QLatin1Char('+'))
                     || segment.contains(QLatin1Char('/')));
    }
    EXPECT_EQ(QByteArray::fromBase64(segments[2].toLatin1(), QByteArray::Base64UrlEncoding).size(), 64);

    const auto result = runPython(QStringLiteral(R"(
import sys, jwt
token, public_path, issuer, key_id = sys.argv[1:5]
public = open(public_path, 'rb').read()
header = jwt.get_unverified_header(token)
claims = jwt.decode(token, public, algorithms=['ES256'], audience='appstoreconnect-v1', issuer=issuer)
assert header == {'alg': 'ES256', 'kid': key_id, 'typ': 'JWT'}, header
assert set(claims) == {'iss', 'iat', 'exp', 'aud'}, claims
assert type(claims['iat']) is int and type(claims['exp']) is int, claims
assert claims['exp'] - claims['iat'] == 600, claims
print('ok')
)"),
                                  {}, {token, testKeyPath("p256-public.pem"), account.issuerID, account.keyID});
    EXPECT_EQ(result.exitCode, 0) << result.errors.toStdString();
    EXPECT_EQ(result.output.trimmed(), "ok");

    // Signed with another key, the same checks fail: the verification is real.
    const QString foreign = makeJWT(account.issuerID, account.keyID, testKey("p256-other.p8"),
                                    QDateTime::currentDateTimeUtc(), QDateTime::currentDateTimeUtc().addSecs(600));
    const auto refused = runPython(QStringLiteral(R"(
import sys, jwt
jwt.decode(sys.argv[1], open(sys.argv[2], 'rb').read(), algorithms=['ES256'], audience='appstoreconnect-v1')
)"),
                                   {}, {foreign, testKeyPath("p256-public.pem")});
    EXPECT_NE(refused.exitCode, 0);
}

TEST(AppStoreConnectJWTProvider, ClaimsUseWholeSecondsTruncated)
{
    const QDateTime issued = QDateTime::fromMSecsSinceEpoch(1'741'064'767'999, Qt::UTC);
    const QString token = makeJWT(QStringLiteral("iss"), QStringLiteral("kid"), testKey("p256.p8"), issued, issued.addSecs(600));
    const QByteArray claims = QByteArray::fromBase64(token.split(QLatin1Char('.'))[1].toLatin1(), QByteArray::Base64UrlEncoding);
    const Json json = json::parse(claims);
    EXPECT_EQ(json["iat"].get<qint64>(), 1'741'064'767);
    EXPECT_EQ(json["exp"].get<qint64>(), 1'741'065'367);
    EXPECT_FALSE(claims.contains(' '));
}

TEST(AppStoreConnectJWTProvider, ReusesTheTokenWhileMoreThanAMinuteRemains)
{
    KeyTable keys;
    const AppStoreConnectAccount first = testAccount();
    const AppStoreConnectAccount second = testAccount();
    keys.keys.insert(first.id, QString::fromUtf8(testKey("p256.p8")));
    keys.keys.insert(second.id, QString::fromUtf8(testKey("p256-other.p8")));
    ManualClock clock;
    AppStoreConnectJWTProvider provider(keys, clock);

    const QString token = runSync(provider.token(first));
    clock.advance(5s);
    EXPECT_EQ(runSync(provider.token(first)), token);
    EXPECT_EQ(keys.reads, 1);

    clock.advance(600s - 5s - 61s);  // 61 s left: reused
    EXPECT_EQ(runSync(provider.token(first)), token);
    EXPECT_EQ(keys.reads, 1);
    clock.advance(1s);  // exactly 60 s left: signed anew
    const QString renewed = runSync(provider.token(first));
    EXPECT_NE(renewed, token);
    EXPECT_EQ(keys.reads, 2);

    // Another account replaces the cached token; the first then signs again.
    EXPECT_NE(runSync(provider.token(second)), renewed);
    EXPECT_EQ(keys.reads, 3);
    runSync(provider.token(first));
    EXPECT_EQ(keys.reads, 4);

    provider.invalidate();
    runSync(provider.token(first));
    EXPECT_EQ(keys.reads, 5);
}

TEST(AppStoreConnectJWTProvider, AKeyFailureLeavesTheCacheAsItWas)
{
    KeyTable keys;
    const AppStoreConnectAccount withKey = testAccount();
    const AppStoreConnectAccount withoutKey = testAccount();
    keys.keys.insert(withKey.id, QString::fromUtf8(testKey("p256.p8")));
    ManualClock clock;
    AppStoreConnectJWTProvider provider(keys, clock);
    const QString token = runSync(provider.token(withKey));
    try {
        runSync(provider.token(withoutKey));
        ADD_FAILURE() << "signed without a key";
    } catch (const AppStoreConnectError &error) {
        EXPECT_EQ(error.errorCase(), AppStoreConnectError::Case::privateKeyUnavailable);
    }
    ASSERT_TRUE(provider.cached().has_value());
    EXPECT_EQ(provider.cached()->accountID, withKey.id);
    EXPECT_EQ(runSync(provider.token(withKey)), token);
}
