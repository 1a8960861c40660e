/*
 * Exercises a credential store that keeps an API key and a JSON settings record as two items of a
 * secret store. The tests drive it over an in-memory secret store, at times behind a wrapper that
 * answers late, and compare the raw items left behind as well as the values returned. Tasks are
 * run to their end with runSync, except where a test needs several in flight at once. Those tests
 * show that operations queue in the order they were started, and what cancelling a call or
 * destroying the store does to waits still open.
 */
#include "Generation/KeychainOpenAICredentialStore.h"
#include "Generation/OpenAIServiceError.h"
#include "Model/Json.h"
#include "Platform/Clock.h"
#include "Platform/SecretStore.h"
#include "RunSync.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <qcoro/qcorotimer.h>

using namespace obrel;
using namespace obrel::test;
using namespace std::chrono_literals;

namespace {

// The bundle identifier given to the store plus ".openai". It has to match the identifier Fixture
// passes, because Fixture::item looks here by default.
const QString customService = QStringLiteral("org.example.obrel.openai");
const QString keyAccount = QStringLiteral("shared-api-key");
const QString settingsAccount = QStringLiteral("shared-settings");
// Differs from both service names the store itself writes to; deleteCredentials clears its items
// as well.
const QString legacyService = QStringLiteral("com.tesmora.quorvane.openai");

// Answers every call only after a turn of the event loop, as a real secret
// service does, and can refuse calls for one service.
class AsyncSecretStore final : public SecretStore {
public:
    // Keeps a reference, so the inner store must outlive the wrapper; the tests declare the inner
    // one first.
    explicit AsyncSecretStore(InMemorySecretStore &inner) : m_inner(inner) {}
    QString refusedService;

    // The arguments are taken by value because the coroutine suspends before using them.
    // References to a caller's temporaries could be gone by the time it resumes.
    QCoro::Task<std::optional<QByteArray>> read(QString s, QString a, Cancellation c) override
    {
        // Pausing first means a refused service throws before the inner store is touched, so a
        // refused call changes nothing. The other three operations keep the same order.
        co_await pause(s);
        co_return co_await m_inner.read(s, a, c);
    }
    QCoro::Task<void> add(QString s, QString a, QByteArray d, Cancellation c) override
    {
        co_await pause(s);
        co_await m_inner.add(s, a, d, c);
    }
    QCoro::Task<void> update(QString s, QString a, QByteArray d, Cancellation c) override
    {
        co_await pause(s);
        co_await m_inner.update(s, a, d, c);
    }
    QCoro::Task<bool> remove(QString s, QString a, Cancellation c) override
    {
        co_await pause(s);
        co_return co_await m_inner.remove(s, a, c);
    }

private:
    QCoro::Task<void> pause(QString s)
    {
        // The timer makes the call suspend, and it resumes from the event loop. Operations started
        // meanwhile get their chance to run, which is what exposes interleaving.
        co_await QCoro::sleepFor(1ms);
        // Compared after the wait, so the refusal reaches the caller as a late failure and not as
        // one thrown at the call.
        if (s == refusedService) {
            throw SecretStoreError(SecretStoreError::failure);
        }
    }
    InMemorySecretStore &m_inner;
};

struct Fixture {
    InMemorySecretStore secrets;
    ManualClock clock;
    // Members are built in the order declared and destroyed in reverse, so secrets and clock exist
    // before the store is built from them and outlast it. Keep the store last.
    KeychainOpenAICredentialStore store{secrets, QStringLiteral("org.example.obrel"), clock};

    // Looks into the secret store directly, bypassing the credential store under test. An absent
    // item gives no value, which stays distinct from an item that holds no bytes.
    std::optional<QByteArray> item(const QString &account, const QString &inService = customService) const
    {
        const auto it = secrets.items().constFind({inService, account});
        return it == secrets.items().constEnd() ? std::nullopt : std::optional<QByteArray>(*it);
    }
};

// Whether a task ended with CancelledError (no value: not ended yet).
template <class T>
QCoro::Task<void> noteEnd(QCoro::Task<T> task, std::optional<bool> *cancelled)
{
    try {
        // A QCoro task can be moved but not copied. The flag is written when this await ends,
        // possibly long after noteEnd has returned to its caller, so the optional it points to
        // must still be alive then.
        co_await std::move(task);
        *cancelled = false;
    } catch (const CancelledError &) {
        *cancelled = true;
    } catch (...) {
        *cancelled = false;
    }
}

// Runs the action and hands back the case of the service error it threw. An exception of another
// type passes through to the test framework, which reports it as a failure.
OpenAIServiceError::Case caseOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const OpenAIServiceError &error) {
        return error.errorCase();
    }
    // ADD_FAILURE records the failure and goes on, which a function with a return value needs. The
    // value returned next merely completes the function: the test has failed already, even if a
    // caller expected that case.
    ADD_FAILURE() << "no OpenAIServiceError was thrown";
    return OpenAIServiceError::Case::malformedResponse;
}

} // namespace

TEST(OpenAICredentialStore, ServiceNameFollowsTheBundleIdentifier)
{
    InMemorySecretStore secrets;
    EXPECT_EQ(KeychainOpenAICredentialStore(secrets, QStringLiteral("org.example.obrel")).service(), customService);
    // Having no bundle identifier is not an error; the store falls back to a built-in service
    // name.
    KeychainOpenAICredentialStore fallback(secrets, std::nullopt);
    EXPECT_EQ(fallback.service(), QStringLiteral("com.tesmora.obrel.openai"));
    // Saving through the fallback store shows that the name it reports is also the one its items
    // are filed under.
    runSync(fallback.saveKey(QStringLiteral("sk-12345678"), OpenAIModel::defaultModel()));
    EXPECT_TRUE(secrets.items().contains({QStringLiteral("com.tesmora.obrel.openai"), keyAccount}));
}

TEST(OpenAICredentialStore, SavesTheTrimmedKeyAndTheSettingsItem)
{
    Fixture f;
    // Trimming goes beyond ASCII blanks: U+2028 at the end is dropped along with the spaces, tab
    // and line breaks. Sixteen characters remain, and the last four, "wxyz", become the suffix.
    const OpenAIConnection saved =
        runSync(f.store.saveKey(QStringLiteral(" \n\tsk-proj-ABCDwxyz\u2028 \r\n"), OpenAIModel(QStringLiteral("gpt-5.4"))));
    EXPECT_EQ(saved, (OpenAIConnection{OpenAIModel(QStringLiteral("gpt-5.4")), QStringLiteral("wxyz"), std::nullopt}));
    EXPECT_EQ(f.item(keyAccount), QByteArray("sk-proj-ABCDwxyz"));
    // A key not yet verified has no stamp, and the record leaves that member out instead of
    // writing null. The comparison is byte for byte, so member order counts too.
    EXPECT_EQ(f.item(settingsAccount), QByteArray(R"({"model":"gpt-5.4","keySuffix":"wxyz"})"));
    EXPECT_EQ(f.secrets.items().size(), 2);
    EXPECT_EQ(runSync(f.store.readKey()), QStringLiteral("sk-proj-ABCDwxyz"));
    EXPECT_EQ(runSync(f.store.readConnection()), saved);

    // Saving over a verified key replaces both items in place and clears the stamp.
    ASSERT_TRUE(runSync(f.store.markVerified())->lastVerifiedAt.has_value());
    const OpenAIConnection replaced = runSync(f.store.saveKey(QStringLiteral("sk-other-9876"), OpenAIModel(QStringLiteral("o3"))));
    EXPECT_EQ(replaced.keySuffix, QStringLiteral("9876"));
    EXPECT_FALSE(replaced.lastVerifiedAt.has_value());
    EXPECT_EQ(f.secrets.items().size(), 2);
    EXPECT_EQ(f.item(keyAccount), QByteArray("sk-other-9876"));
    EXPECT_EQ(f.item(settingsAccount), QByteArray(R"({"model":"o3","keySuffix":"9876"})"));

    // The settings item is record JSON: slashes are written escaped, by every writer.
    runSync(f.store.saveKey(QStringLiteral("sk-proj-ab/cd"), OpenAIModel(QStringLiteral("ft:org/m"))));
    // The last four characters of the key are "b/cd", so the suffix carries a slash of its own
    // beside the one in the model name.
    EXPECT_EQ(f.item(settingsAccount), QByteArray(R"({"model":"ft:org\/m","keySuffix":"b\/cd"})"));
    // Changing the model decodes the record and encodes it anew. The suffix carried over must come
    // out escaped once, not twice, and must read back as plain "b/cd".
    runSync(f.store.updateModel(OpenAIModel(QStringLiteral("org/o3"))));
    EXPECT_EQ(f.item(settingsAccount), QByteArray(R"({"model":"org\/o3","keySuffix":"b\/cd"})"));
    EXPECT_EQ(runSync(f.store.readConnection())->keySuffix, QStringLiteral("b/cd"));
}

TEST(OpenAICredentialStore, KeyFormatIsCheckedInUserPerceivedCharacters)
{
    // Without a failure the save must succeed and return the given suffix; with one, the suffix is
    // not looked at.
    struct Case {
        QString key;
        std::optional<OpenAIServiceError::Case> failure;
        QString suffix;
    };
    using C = OpenAIServiceError::Case;
    // Blank input counts as a missing key, while seven characters are a wrong format. The count is
    // made after trimming: "  1234567  " has eleven characters but is judged as seven. Eight is
    // the shortest accepted length, and white space inside the key, Unicode kinds included, is
    // refused.
    const Case cases[] = {
        {QStringLiteral(""), C::missingKey, {}},
        {QStringLiteral(" \t\r\n\u00a0\u3000"), C::missingKey, {}},
        {QStringLiteral("1234567"), C::invalidCredentialFormat, {}},
        {QStringLiteral("  1234567  "), C::invalidCredentialFormat, {}},
        {QStringLiteral("12345678"), std::nullopt, QStringLiteral("5678")},
        // Seven characters, eight UTF-16 units: too short.
        {QStringLiteral("abcdefe\u0301"), C::invalidCredentialFormat, {}},
        // Eight characters in more units; the suffix keeps whole characters.
        {QStringLiteral("abcde\u0301\U0001F1E9\U0001F1EA\U0001F44D\U0001F3FDz"), std::nullopt,
         QStringLiteral("e\u0301\U0001F1E9\U0001F1EA\U0001F44D\U0001F3FDz")},
        {QStringLiteral("sk-abcd efgh"), C::invalidCredentialFormat, {}},
        {QStringLiteral("sk-abcd\tefgh"), C::invalidCredentialFormat, {}},
        {QStringLiteral("sk-abcd\nefgh"), C::invalidCredentialFormat, {}},
        {QStringLiteral("sk-abcd\u00a0efgh"), C::invalidCredentialFormat, {}},
        {QStringLiteral("sk-abcd\u2029efgh"), C::invalidCredentialFormat, {}},
    };
    for (const auto &c : cases) {
        Fixture f;
        // Both items are seeded so that a refused save can be seen to leave an earlier key and its
        // settings alone.
        f.secrets.setItem(customService, keyAccount, "previous-key");
        f.secrets.setItem(customService, settingsAccount, R"({"model":"o3","keySuffix":"-key"})");
        // A copy of the whole map, so the later comparison also catches items added or removed.
        const auto before = f.secrets.items();
        if (c.failure) {
            EXPECT_EQ(caseOf([&] { runSync(f.store.saveKey(c.key, OpenAIModel::defaultModel())); }), *c.failure)
                << c.key.toStdString();
            EXPECT_EQ(f.secrets.items(), before) << c.key.toStdString();
        } else {
            EXPECT_EQ(runSync(f.store.saveKey(c.key, OpenAIModel::defaultModel())).keySuffix, c.suffix)
                << c.key.toStdString();
        }
    }
}

TEST(OpenAICredentialStore, ModelChangesAndVerificationRewriteOnlyTheSettings)
{
    Fixture f;
    // Nothing stored: nothing returned, nothing created.
    EXPECT_EQ(runSync(f.store.updateModel(OpenAIModel(QStringLiteral("o3")))), std::nullopt);
    EXPECT_EQ(runSync(f.store.markVerified()), std::nullopt);
    EXPECT_TRUE(f.secrets.items().isEmpty());

    runSync(f.store.saveKey(QStringLiteral("sk-12345678"), OpenAIModel(QStringLiteral("gpt-5.4"))));
    const auto verified = runSync(f.store.markVerified());
    ASSERT_TRUE(verified.has_value());
    // The manual clock is not moved in this test, so the stamp can be compared for equality.
    EXPECT_EQ(verified->lastVerifiedAt, f.clock.now());
    const auto changed = runSync(f.store.updateModel(OpenAIModel(QStringLiteral("gpt-5.6-sol"))));
    // The stamp speaks of the key, not of the model, so a model change keeps it. Saving a key, by
    // contrast, clears it.
    EXPECT_EQ(changed, (OpenAIConnection{OpenAIModel(QStringLiteral("gpt-5.6-sol")), QStringLiteral("5678"),
                                         f.clock.now()}));
    EXPECT_EQ(runSync(f.store.readConnection()), changed);
    EXPECT_EQ(f.item(keyAccount), QByteArray("sk-12345678"));
}

TEST(OpenAICredentialStore, UnreadableItemsFailOrReadAsNone)
{
    Fixture f;
    // The record is valid JSON but lacks keySuffix, which makes it undecodable instead of giving a
    // connection with a blank suffix.
    f.secrets.setItem(customService, settingsAccount, R"({"model":"o3"})");
    EXPECT_THROW(runSync(f.store.readConnection()), JsonDecodeError);
    EXPECT_THROW(runSync(f.store.updateModel(OpenAIModel(QStringLiteral("gpt-5.4")))), JsonDecodeError);
    EXPECT_THROW(runSync(f.store.markVerified()), JsonDecodeError);
    // Both changes decode the old record before they write, so an unreadable one stops them and
    // stays as it was.
    EXPECT_EQ(f.item(settingsAccount), QByteArray(R"({"model":"o3"})"));

    EXPECT_EQ(runSync(f.store.readKey()), std::nullopt);
    // The bytes FF and FE cannot occur in UTF-8. Such a key reads as no key, not as text with
    // replacement characters.
    f.secrets.setItem(customService, keyAccount, QByteArray("sk-\xff\xfe-bytes"));
    EXPECT_EQ(runSync(f.store.readKey()), std::nullopt);
    // This item exists but holds no bytes, and that reads as an empty string, not as a missing
    // key.
    f.secrets.setItem(customService, keyAccount, QByteArray());
    EXPECT_EQ(runSync(f.store.readKey()), QString(""));
    // Reading gives the stored text back as it is, outer spaces included; trimming belongs to
    // saving. C3 A9 is the UTF-8 form of U+00E9.
    f.secrets.setItem(customService, keyAccount, QByteArray(" sk-\xc3\xa9 "));
    EXPECT_EQ(runSync(f.store.readKey()), QStringLiteral(" sk-\u00e9 "));
}

TEST(OpenAICredentialStore, SecretStoreFailuresBecomeKeychainErrors)
{
    Fixture f;
    // Arms one failure, which the next call to the secret store uses up. That is why the plain
    // save further down succeeds without any reset.
    f.secrets.failNext(SecretStoreError::interactionNotAllowed);
    try {
        runSync(f.store.readKey());
        FAIL() << "no error";
    } catch (const OpenAIServiceError &error) {
        EXPECT_EQ(error.errorCase(), OpenAIServiceError::Case::keychain);
        // The secret store's own status travels inside the service error, so a caller can tell a
        // locked keyring from other failures.
        EXPECT_EQ(error.keychainStatus(), SecretStoreError::interactionNotAllowed);
    }

    // A failed key write leaves both items as they were.
    f.secrets.setItem(customService, keyAccount, "old-key-1234");
    f.secrets.failNext(SecretStoreError::failure);
    EXPECT_EQ(caseOf([&] { runSync(f.store.saveKey(QStringLiteral("sk-12345678"), OpenAIModel::defaultModel())); }),
              OpenAIServiceError::Case::keychain);
    EXPECT_EQ(f.item(keyAccount), QByteArray("old-key-1234"));
    EXPECT_FALSE(f.item(settingsAccount).has_value());

    // A failed first delete stops before the settings item.
    runSync(f.store.saveKey(QStringLiteral("sk-12345678"), OpenAIModel::defaultModel()));
    f.secrets.failNext(SecretStoreError::failure);
    EXPECT_EQ(caseOf([&] { runSync(f.store.deleteCredentials()); }), OpenAIServiceError::Case::keychain);
    EXPECT_TRUE(f.item(settingsAccount).has_value());
}

TEST(OpenAICredentialStore, DeletingRemovesBothItemsHereAndUnderTheEarlierService)
{
    Fixture f;
    runSync(f.store.saveKey(QStringLiteral("sk-12345678"), OpenAIModel::defaultModel()));
    f.secrets.setItem(legacyService, keyAccount, "legacy");
    f.secrets.setItem(legacyService, settingsAccount, "{}");
    // Deletion under the earlier service goes by account name, so an unrelated account there must
    // survive.
    f.secrets.setItem(legacyService, QStringLiteral("other"), "kept");
    runSync(f.store.deleteCredentials());
    const QList<std::pair<QString, QString>> left = {{legacyService, QStringLiteral("other")}};
    EXPECT_EQ(f.secrets.items().keys(), left);
    // Nothing left to delete is no failure, twice over.
    runSync(f.store.deleteCredentials());
    runSync(f.store.deleteCredentials());

    // The earlier product's items are best effort only.
    InMemorySecretStore inner;
    AsyncSecretStore refusing(inner);
    refusing.refusedService = legacyService;
    KeychainOpenAICredentialStore store(refusing, QStringLiteral("org.example.obrel"));
    runSync(store.saveKey(QStringLiteral("sk-12345678"), OpenAIModel::defaultModel()));
    // The refusal for the earlier service is swallowed and the call returns normally. A failure
    // under the store's own service is reported, as the test before this one shows.
    runSync(store.deleteCredentials());
    EXPECT_TRUE(inner.items().isEmpty());
}

TEST(OpenAICredentialStore, OperationsDoNotInterleave)
{
    // With a secret store that answers asynchronously, two changes started
    // together must both land: neither may read before the other wrote.
    InMemorySecretStore inner;
    AsyncSecretStore secrets(inner);
    ManualClock clock;
    KeychainOpenAICredentialStore store(secrets, QStringLiteral("org.example.obrel"), clock);
    runSync(store.saveKey(QStringLiteral("sk-12345678"), OpenAIModel(QStringLiteral("gpt-5.4"))));

    // QCoro starts a task at the call, so these four queue in the order written before any is
    // awaited. If they overlapped, the model change and the verification could both read the first
    // record, and the later write would undo the earlier one.
    auto modelChange = store.updateModel(OpenAIModel(QStringLiteral("o3")));
    auto verification = store.markVerified();
    auto save = store.saveKey(QStringLiteral("sk-abcdefgh"), OpenAIModel(QStringLiteral("o4-mini")));
    auto read = store.readConnection();
    runSync(std::move(modelChange));
    runSync(std::move(verification));
    runSync(std::move(save));
    // Queued behind the save, the read sees its result.
    EXPECT_EQ(runSync(std::move(read)),
              (OpenAIConnection{OpenAIModel(QStringLiteral("o4-mini")), QStringLiteral("efgh"), std::nullopt}));

    // The save above overwrote whatever the first two changes left, so it would hide a lost
    // update. This pair has nothing after it: the final record must hold both the stamp and the
    // new model.
    auto second = store.markVerified();
    auto third = store.updateModel(OpenAIModel(QStringLiteral("o3")));
    runSync(std::move(second));
    runSync(std::move(third));
    EXPECT_EQ(runSync(store.readConnection()),
              (OpenAIConnection{OpenAIModel(QStringLiteral("o3")), QStringLiteral("efgh"), clock.now()}));
}

// A store ended while one operation waits for the keyring's answer and two
// for their turn: each ends at once with CancelledError and writes nothing,
// and the keyring's late answer finds nobody to resume. A caller's own
// cancellation ends only its wait: the store goes on serving the next.
TEST(OpenAICredentialStore, EndingTheStoreOrCancellingACallEndsItsWaitsAtOnce)
{
    InMemorySecretStore secrets;
    // Held by pointer so that the test can destroy the store while operations are pending, with
    // the secret store living on.
    auto store = std::make_unique<KeychainOpenAICredentialStore>(secrets, QStringLiteral("org.example.obrel"));
    runSync(store->saveKey(QStringLiteral("sk-12345678"), OpenAIModel(QStringLiteral("gpt-5.4"))));
    const auto itemsBefore = secrets.items();

    secrets.holdReads();
    Cancellation cancellation;
    std::optional<bool> cancelledRead;
    // The task runs at once up to the held read, so the read can be counted on the next line
    // without turning the event loop.
    auto cancelled = noteEnd(store->readConnection(cancellation), &cancelledRead);
    ASSERT_EQ(secrets.heldReads(), 1);
    cancellation.cancel();
    // Checked with no event loop turn in between: cancel() itself resumes the waiting call, and
    // its read is withdrawn from the secret store.
    EXPECT_EQ(cancelledRead, true);
    EXPECT_EQ(secrets.heldReads(), 0);

    std::optional<bool> read;
    std::optional<bool> change;
    std::optional<bool> removal;
    // The read takes the turn and the two changes queue behind it, which is why one held read is
    // expected, not several.
    auto reading = noteEnd(store->readConnection(), &read);
    auto changing = noteEnd(store->updateModel(OpenAIModel(QStringLiteral("o3"))), &change);
    auto removing = noteEnd(store->deleteCredentials(), &removal);
    // The cancelled read's turn passes on from the event loop.
    waitUntil([&] { return secrets.heldReads() == 1; });
    // These test whether the optionals are empty, meaning not ended yet; an operation that had
    // ended uncancelled would hold false and fail here.
    EXPECT_FALSE(read);
    EXPECT_FALSE(change);
    EXPECT_FALSE(removal);

    store.reset();
    // All three flags are set before the event loop runs again, so destroying the store ends the
    // waits during reset().
    EXPECT_EQ(read, true);
    EXPECT_EQ(change, true);
    EXPECT_EQ(removal, true);
    EXPECT_EQ(secrets.heldReads(), 0);
    secrets.releaseReads();
    // Gives a wrongly scheduled resumption the chance to run and do its damage before the items
    // are compared.
    drainEvents();
    EXPECT_EQ(secrets.items(), itemsBefore);
}
