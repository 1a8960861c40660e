/*
 * Stores and removes the App Store Connect key, edits the selected app's name and bundle ID, and
 * links that app to the one Apple returns for its bundle ID. The TaskRef methods start a coroutine
 * through launch and pass its result to the completion; the coroutines do the work. A change is
 * written to the store first, and the model's own state is set after the write has succeeded. The
 * selection can move during a co_await, so detail edits and linking compare the app's ID with it
 * again before they publish app state. Linking needs a stored bundle ID and an account, so both
 * have to be saved before it.
 */
#include "AppModel.h"

#include "AppModel/AppModelStoreSteps.h"
#include "Connect/AppStoreConnectError.h"
#include "Connect/AppStoreConnectJWTProvider.h"
#include "Connect/LiveAppStoreConnectClient.h"
#include "Connect/LiveAppStoreConnectCredentialStore.h"
#include "Storage/DatabaseStore.h"

// The App Store Connect connection: the shared Team API key and the link of
// the selected app to its App Store Connect app.

namespace obrel {

namespace {

// Gives false for an empty text, so the caller tests for that separately. It receives a trimmed
// bundle ID, which leaves inner spaces, tabs or line breaks to find.
bool hasWhiteSpace(const QString &text)
{
    for (const QChar c : text) {
        if (c.isSpace()) {
            return true;
        }
    }
    return false;
}

} // namespace

TaskRef AppModel::saveAppStoreConnectCredentials(const AppStoreConnectCredentialInput &input,
                                                 Completion<SaveResult> done)
{
    // The lambda is not a coroutine itself. It copies the input into the coroutine's by-value
    // parameter, so the running task refers neither to the caller's object nor to the lambda's
    // captures.
    return launch<SaveResult>(
        [this, input](Cancellation c) { return saveAppStoreConnectCredentialsTellingAsync(input, c); },
        std::move(done));
}

// Reduces the full result to a bool. A cancelled save and a failed one both give false, so callers
// that must tell them apart use the Telling form.
QCoro::Task<bool> AppModel::saveAppStoreConnectCredentialsAsync(AppStoreConnectCredentialInput input,
                                                                  Cancellation cancellation)
{
    try {
        co_return (co_await saveAppStoreConnectCredentialsTellingAsync(std::move(input), std::move(cancellation)))
            .stored();
    } catch (const CancelledError &) {
        co_return false;
    }
}

// A failed save is presented and also returned, as the error text with the name of the change.
// Cancellation leaves as an exception instead.
QCoro::Task<SaveResult> AppModel::saveAppStoreConnectCredentialsTellingAsync(AppStoreConnectCredentialInput input,
                                                                             Cancellation cancellation)
{
    // Copied before the account is replaced below: the comparison of keys and the tracked event
    // both need the old value.
    const std::optional<AppStoreConnectAccount> previous = m_appStoreConnectAccount;
    AppStoreConnectAccount account;
    try {
        account = co_await m_appStoreConnectCredentialStore->saveCredentials(input, cancellation);
    } catch (const CancelledError &) {
        // Taken back by its form: nothing was stored, nothing to say.
        throw;
    } catch (...) {
        const QString change = QStringLiteral("the App Store Connect key");
        presentChange(change, std::current_exception());
        co_return SaveResult{errorDescription(std::current_exception()), change};
    }
    setAppStoreConnectAccount(account);
    // Tokens made with the former key must not be used for the new one.
    m_appStoreConnectTokenProvider->invalidate();

    // One differing part is enough: the same issuer and key ID with another private key
    // fingerprint counts as a new key. Saving an identical key again keeps the link and the plan,
    // and a first key has nothing to drop.
    if (previous
        && (previous->issuerID != account.issuerID || previous->keyID != account.keyID
            || previous->privateKeyFingerprint != account.privateKeyFingerprint)) {
        // The store dropped the links and Apple mappings of the old key.
        setAppStoreConnectAppLink(std::nullopt);
        if (m_selectedPricingTargetID) {
            try {
                setPricingPlan(m_database->pricingPlan(*m_selectedPricingTargetID));
            } catch (...) {
                // The key is stored; only the plan shown could not be read again.
                present(std::current_exception());
            }
        }
    }
    // True whenever an account existed before, even if the same key was entered again.
    trackEvent(QStringLiteral("App Store Connect Credentials Saved"),
               {{QStringLiteral("is_replacement"), previous.has_value()}});
    co_return SaveResult{};
}

TaskRef AppModel::updateSelectedAppDetails(const QString &name, const QString &bundleID, Completion<bool> done)
{
    return launch<bool>(
        [this, name, bundleID](Cancellation c) { return updateSelectedAppDetailsAsync(name, bundleID, c); },
        std::move(done));
}

TaskRef AppModel::updateSelectedAppDetails(const QString &name, const QString &bundleID, const TrackedApp &shown,
                                           Completion<SaveResult> done)
{
    return launch<SaveResult>([this, name, bundleID, shown](Cancellation c) {
        return updateSelectedAppDetailsTellingAsync(name, bundleID, shown, c);
    }, std::move(done));
}

QCoro::Task<bool> AppModel::updateSelectedAppDetailsAsync(QString name, QString bundleID, Cancellation cancellation)
{
    // Without a shown app there is nothing to compare with, so both fields are written as entered.
    return updateSelectedAppDetailsAsync(std::move(name), std::move(bundleID), std::nullopt, std::move(cancellation));
}

QCoro::Task<bool> AppModel::updateSelectedAppDetailsAsync(QString name, QString bundleID,
                                                          std::optional<TrackedApp> shown, Cancellation cancellation)
{
    try {
        co_return (co_await updateSelectedAppDetailsTellingAsync(std::move(name), std::move(bundleID),
                                                                 std::move(shown), std::move(cancellation)))
            .stored();
    } catch (const CancelledError &) {
        co_return false;
    }
}

// Checks the input, writes it in one store step, then reads the state back and publishes it.
// Refused input is both set as the error message and returned, and nothing is written.
QCoro::Task<SaveResult> AppModel::updateSelectedAppDetailsTellingAsync(QString name, QString bundleID,
                                                                      std::optional<TrackedApp> shown,
                                                                      Cancellation cancellation)
{
    const auto refused = [this](const QString &message) {
        setErrorMessage(message);
        return SaveResult{message, {}};
    };
    const auto app = selectedApp();
    if (!app) {
        co_return refused(QStringLiteral("Select an app before linking App Store Connect."));
    }
    const QString trimmedName = name.trimmed();
    const QString trimmedBundleID = bundleID.trimmed();
    if (trimmedName.isEmpty()) {
        co_return refused(QStringLiteral("Enter a local app name."));
    }
    // Outer spaces are already trimmed, so " com.example.app " passes while "com.example app" is
    // refused. The name may contain inner spaces.
    if (trimmedBundleID.isEmpty() || hasWhiteSpace(trimmedBundleID)) {
        co_return refused(QStringLiteral("Enter a valid bundle ID without spaces."));
    }
    const QUuid appID = app->id;
    // Carries what the store step found back to the coroutine, which reads it after the co_await.
    struct Written {
        bool deleted = false;
        QList<PricingTarget> targets;
    };
    // Shared between the coroutine and the store step, so it lives as long as either of them still
    // holds it.
    const auto out = std::make_shared<Written>();
    // Looks for the app again, because it may have been deleted between the check above and the
    // moment this runs.
    const auto toStore = [store = m_database.get(), out, appID, trimmedName, trimmedBundleID, shown] {
        out->deleted = !store->hasApp(appID);
        if (!out->deleted) {
            QString writtenName = trimmedName;
            QString writtenBundleID = trimmedBundleID;
            // A field left as the sheet showed it keeps what is stored now.
            if (shown && shown->id == appID) {
                for (const auto &stored : store->loadApps()) {
                    if (stored.id != appID) {
                        continue;
                    }
                    // Example: the sheet showed "Notes" and the stored name has since become
                    // "Notes Pro". An untouched "Notes" writes "Notes Pro" back, while an entered
                    // "Memo" replaces it.
                    if (trimmedName == shown->name.trimmed()) {
                        writtenName = stored.name;
                    }
                    // An app shown without a bundle ID compares as empty text, which the entered
                    // one cannot equal, so the entered one is written.
                    if (stored.bundleID && trimmedBundleID == shown->bundleID.value_or(QString()).trimmed()) {
                        writtenBundleID = *stored.bundleID;
                    }
                }
            }
            store->updateAppDetails(appID, writtenName, writtenBundleID);
            // Read in the same step as the update, so the targets match what was just written.
            out->targets = store->pricingTargets(appID);
        }
    };
    const SaveResult written = co_await storeChange(
        toStore, cancellation, QStringLiteral("the name and bundle ID of ") + quotedName(app->name));
    if (!written.stored()) {
        co_return written;
    }
    // Deleted while the change waited: nothing to show it on, nothing to say.
    if (out->deleted) {
        co_return SaveResult{QString(), {}};
    }
    try {
        // The list covers all apps, so it is refreshed even when another app is selected by now.
        setApps(m_database->loadApps());
        // The rest is the app's own state: published only while it is shown.
        auto link = m_database->appLink(appID);
        if (isSelectedApp(appID)) {
            setAppStoreConnectAppLink(std::move(link));
            setPricingTargets(std::move(out->targets));
            if (m_selectedPricingTargetID) {
                setPricingPlan(m_database->pricingPlan(*m_selectedPricingTargetID));
            }
        }
    } catch (...) {
        // What was stored could not be read back: the link test does not start.
        const std::exception_ptr failure = std::current_exception();
        present(failure);
        co_return SaveResult{errorDescription(failure), {}};
    }
    co_return SaveResult{};
}

TaskRef AppModel::linkSelectedApp(Completion<bool> done)
{
    return launch<bool>([this](Cancellation c) { return linkSelectedAppAsync(c); }, std::move(done));
}

QCoro::Task<bool> AppModel::linkSelectedAppAsync(Cancellation cancellation)
{
    const auto app = selectedApp();
    if (!app || !app->bundleID || app->bundleID->isEmpty() || !m_appStoreConnectAccount) {
        setErrorMessage(QStringLiteral("Enter a bundle ID and configure App Store Connect credentials before linking."));
        co_return false;
    }
    const QString bundleID = *app->bundleID;
    // The request and the later checks use this copy, since the member can change during the waits
    // below.
    const AppStoreConnectAccount account = *m_appStoreConnectAccount;
    // Read before the link step marks the account verified; the events at the end depend on the
    // earlier state.
    const bool wasVerified = account.verificationStatus == AppStoreConnectVerificationStatus::verified;

    // C++ does not allow co_await inside a catch handler, so the exception is kept and handled
    // after the try block.
    std::exception_ptr failure;
    try {
        const auto owned = co_await m_appStoreConnectClient->findOwnedApp(bundleID, account, cancellation);
        if (!owned) {
            // Thrown so that a missing app takes the same path as a failed request.
            throw AppStoreConnectError::appNotFound(bundleID);
        }
        const auto toStore = [store = m_database.get(), appID = app->id, account,
                              owned = *owned]() -> std::optional<AppStoreConnectAppLink> {
            const auto current = store->currentAccount();
            if (!store->hasApp(appID) || !current || current->id != account.id) {
                return std::nullopt;
            }
            // The link comes first: if linkApp throws, the account is not marked verified here.
            auto made = store->linkApp(appID, account.id, owned);
            store->updateVerificationStatus(account.id, true);
            return made;
        };
        // The app or the account may have gone while Apple was asked.
        // None when either is gone.
        std::optional<AppStoreConnectAppLink> link = co_await m_database->queued(
            toStore, cancellation, WriteOwner::userChange(QStringLiteral("the link of ") + quotedName(app->name)));
        if (!link) {
            co_return false;
        }
        // The link belongs to one app and is published while that app is selected. The app list
        // and the account below are not tied to the selection.
        if (isSelectedApp(app->id)) {
            setAppStoreConnectAppLink(std::move(link));
        }
        setApps(m_database->loadApps());
        setAppStoreConnectAccount(m_database->currentAccount());
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        try {
            const auto toStore = [store = m_database.get(), accountID = account.id] {
                const auto current = store->currentAccount();
                // An account that has taken the place of the one used for the request keeps its
                // own status.
                if (current && current->id == accountID) {
                    store->updateVerificationStatus(accountID, false);
                }
            };
            co_await m_database->queued(toStore, cancellation, WriteOwner::program());
        } catch (...) {
        }
        try {
            setAppStoreConnectAccount(m_database->currentAccount());
        } catch (...) {
            // If the account cannot be read back, the model shows none.
            setAppStoreConnectAccount(std::nullopt);
        }
        present(failure);
        co_return false;
    }

    // Its result is its own business: it reports its failures itself. It
    // works on the selection, so it only runs while the linked app is shown.
    // A view may have started one as the link appeared: that one brings the
    // subscriptions, and a second would only be refused with a message.
    if (isSelectedApp(app->id) && !m_isSynchronizingSubscriptions) {
        co_await synchronizeSubscriptionsAsync(cancellation);
    }
    // Linking a second app with an already verified account sends just the "App Linked" event.
    if (!wasVerified) {
        trackEvent(QStringLiteral("App Store Connect Connected"), {});
    }
    trackEvent(QStringLiteral("App Store Connect App Linked"), {});
    co_return true;
}

TaskRef AppModel::disconnectAppStoreConnect(Completion<void> done)
{
    return launch<void>([this](Cancellation c) { return disconnectAppStoreConnectAsync(c); }, std::move(done));
}

// Does nothing without an account. Otherwise it deletes the account from the store first and
// clears the model's state after that.
QCoro::Task<void> AppModel::disconnectAppStoreConnectAsync(Cancellation cancellation)
{
    if (!m_appStoreConnectAccount) {
        co_return;
    }
    const AppStoreConnectAccount account = *m_appStoreConnectAccount;
    // The task clears its own field when it ends.
    if (m_priceValidationTask) {
        // This requests the stop; the removal below does not wait for the task to end.
        m_priceValidationTask->cancel();
    }
    const auto toStore = [store = m_database.get(), accountID = account.id] { store->deleteAccount(accountID); };
    // When the write does not go through, the account, the link and the tokens stay as they are.
    if (!co_await storeWrite(toStore, cancellation,
                             WriteOwner::userChange(QStringLiteral("the removal of the App Store Connect key")))) {
        co_return;
    }
    m_appStoreConnectTokenProvider->invalidate();
    setAppStoreConnectAccount(std::nullopt);
    setAppStoreConnectAppLink(std::nullopt);
    if (m_selectedPricingTargetID) {
        try {
            // The plan on screen was read while the account still existed, so it is read again.
            setPricingPlan(m_database->pricingPlan(*m_selectedPricingTargetID));
        } catch (...) {
            present(std::current_exception());
            co_return;
        }
    }
    trackEvent(QStringLiteral("App Store Connect Disconnected"), {});
}

} // namespace obrel
