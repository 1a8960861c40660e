#pragma once

// What the OpenAI client tests share: a loopback API, an in-memory keychain
// and the helpers that read what the client sent and threw.
#include "Generation/KeychainOpenAICredentialStore.h"
#include "Generation/LiveOpenAIMetadataGenerator.h"
#include "Generation/OpenAIServiceError.h"
#include "LoopbackServer.h"
#include "Platform/Clock.h"
#include "Platform/SecretStore.h"
#include "RunSync.h"

#include <QStringList>

#include <functional>
#include <stdexcept>

namespace obrel::test {

inline const QString service = QStringLiteral("com.tesmora.obrel.openai");

struct OpenAIFixture {
    LoopbackServer server;
    InMemorySecretStore secrets;
    ManualClock clock;
    KeychainOpenAICredentialStore store{secrets, std::nullopt, clock};
    LiveOpenAIMetadataGenerator generator{store, HttpTransport::shared(), server.baseUrl()};

    void saveKey(const char *key = "sk-test-key-0001")
    {
        runSync(store.saveKey(QString::fromLatin1(key), OpenAIModel(QStringLiteral("gpt-5.4"))));
    }
};

// The headers the request carried beyond those the HTTP stack itself adds.
inline QStringList ownHeaders(const RecordedRequest &request)
{
    static const QList<QByteArray> transportHeaders = {"host", "connection", "accept-encoding", "accept-language",
                                                       "content-length"};
    QStringList names;
    for (const auto &[name, value] : request.headers) {
        const QByteArray lower = name.toLower();
        if (transportHeaders.contains(lower)) {
            continue;
        }
        // Qt's own default agent is the stack's, not ours.
        if (lower == "user-agent" && value == "Mozilla/5.0") {
            continue;
        }
        names << QString::fromLatin1(lower + ": " + value);
    }
    names.sort();
    return names;
}

inline OpenAIServiceError serviceErrorOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const OpenAIServiceError &error) {
        return error;
    }
    throw std::runtime_error("no OpenAIServiceError was thrown");
}

} // namespace obrel::test
