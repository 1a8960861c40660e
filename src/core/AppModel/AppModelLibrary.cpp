/*
 * Changes the stored library of folders and tracked apps, then brings the model's lists in line
 * with the store. Each write is packed into a lambda holding the store pointer and copies of its
 * values, queued and awaited, and a reload follows once it has been stored. Folder edits and moves
 * reload just the list they touch, while adding or deleting an app goes through the full reload,
 * which also repairs the selection. Code that adds an app notes the selection before it waits, so
 * that a choice the user makes meanwhile is respected.
 */
#include "AppModel.h"

#include "AppModel/AppModelStoreSteps.h"
#include "Connect/AppStoreConnectError.h"
#include "Connect/LiveAppStoreConnectClient.h"
#include "Storage/DatabaseStore.h"

namespace obrel {

// Reads folders first, then apps. The short-circuit skips the apps when the folders fail, and
// either failure ends the reload before the selection or the workspace is touched.
QCoro::Task<void> AppModel::reloadLibraryAsync(Cancellation cancellation)
{
    if (!storeStep([&] { setFolders(m_database->loadFolders()); })
        || !storeStep([&] { setApps(m_database->loadApps()); })) {
        co_return;
    }

    // A selected ID that no longer resolves to an app is cleared before the workspace loads, so
    // that nothing is loaded for an app that is gone.
    if (m_selectedAppID && !selectedApp()) {
        setSelectedAppID(std::nullopt);
    }
    co_await loadWorkspaceAsync(cancellation);
}

// The result is that of the write itself. A failed reload of the folder list afterwards does not
// change it.
QCoro::Task<SaveResult> AppModel::createFolderAsync(QString name, FolderColor color, Cancellation cancellation)
{
    // Captured by value, because the lambda runs when its turn in the queue comes; the store must
    // still exist then.
    const auto toStore = [store = m_database.get(), name, color] { store->createFolder(name, color); };
    const SaveResult result = co_await storeChange(toStore, cancellation,
                                                   QStringLiteral("the new folder ") + quotedName(name));
    if (result.stored()) {
        storeStep([&] { setFolders(m_database->loadFolders()); });
    }
    co_return result;
}

// Hands the store the folder exactly as the caller holds it, without comparing it to the stored
// one; saveFolderEditAsync does compare.
QCoro::Task<void> AppModel::updateFolderAsync(AppFolder folder, Cancellation cancellation)
{
    const auto toStore = [store = m_database.get(), folder] { store->updateFolder(folder); };
    const bool written = co_await storeWrite(toStore, cancellation,
                                             WriteOwner::userChange(QStringLiteral("the folder ") + quotedName(folder.name)));
    if (written) {
        storeStep([&] { setFolders(m_database->loadFolders()); });
    }
}

// Merges field by field: a field replaces the stored one only if it differs from what the user was
// shown. If a red folder "Work" is renamed to "Job" while another write turns it blue, the outcome
// is "Job" in blue.
QCoro::Task<SaveResult> AppModel::saveFolderEditAsync(AppFolder shown, QString name, FolderColor color,
                                                     Cancellation cancellation)
{
    // The folder is read inside the queued step, so the merge starts from what is stored at that
    // moment and not from the caller's copy.
    const auto toStore = [store = m_database.get(), shown, name, color] {
        std::optional<AppFolder> stored;
        for (const auto &folder : store->loadFolders()) {
            if (folder.id == shown.id) {
                stored = folder;
            }
        }
        // Deleted meanwhile: nothing to edit.
        if (!stored) {
            return;
        }
        if (name != shown.name) {
            stored->name = name;
        }
        if (color != shown.color) {
            stored->color = color;
        }
        store->updateFolder(*stored);
    };
    const SaveResult result = co_await storeChange(
        toStore, cancellation, QStringLiteral("the folder ") + quotedName(shown.name));
    if (result.stored()) {
        storeStep([&] { setFolders(m_database->loadFolders()); });
    }
    co_return result;
}

// Ends with the full reload, so that the app list also reflects what the deletion did to apps in
// that folder.
QCoro::Task<void> AppModel::deleteFolderAsync(QUuid folderID, Cancellation cancellation)
{
    // The general wording stays when the ID is not among the loaded folders. The name is looked up
    // now, while the folder is still in the list.
    QString change = QStringLiteral("the deletion of a folder");
    for (const AppFolder &folder : std::as_const(m_folders)) {
        if (folder.id == folderID) {
            change = QStringLiteral("the deletion of the folder ") + quotedName(folder.name);
        }
    }
    const auto toStore = [store = m_database.get(), folderID] { store->deleteFolder(folderID); };
    const bool written = co_await storeWrite(toStore, cancellation,
                                             WriteOwner::userChange(change));
    if (!written) {
        co_return;
    }
    co_await reloadLibraryAsync(cancellation);
}

// Reloads just the apps, since a move leaves the folders themselves as they were and calls for no
// new selection.
QCoro::Task<void> AppModel::moveAppAsync(QUuid appID, std::optional<QUuid> folderID, Cancellation cancellation)
{
    const auto toStore = [store = m_database.get(), appID, folderID] { store->moveApp(appID, folderID); };
    const bool written = co_await storeWrite(toStore, cancellation,
                                             WriteOwner::userChange(QStringLiteral("the folder of ") + quotedAppName(appID)));
    if (written) {
        storeStep([&] { setApps(m_database->loadApps()); });
    }
}

namespace {
// Shared by addTemporaryAppAsync and addAppAsync, so both report the same keys and differ in the
// kind.
AnalyticsProperties appAddedProperties(const char *kind, ApplePlatform platform, const Storefront &storefront)
{
    return {{QStringLiteral("kind"), QString::fromLatin1(kind)},
            {QStringLiteral("platform"), rawValue(platform)},
            {QStringLiteral("storefront"), storefront.code}};
}
} // namespace

QCoro::Task<std::optional<TrackedApp>> AppModel::addTemporaryAppAsync(ApplePlatform platform, Storefront storefront,
                                                                      Cancellation cancellation)
{
    const std::optional<QUuid> selectedBefore = m_selectedAppID;
    // The queued lambda hands its result back through this object and co-owns it, so the target
    // stays alive even if this coroutine ends first. It holds the new app only after a successful
    // write.
    const auto made = std::make_shared<TrackedApp>();
    const auto toStore = [store = m_database.get(), made, platform, storefront] {
        *made = store->createTemporaryApp(platform, storefront);
    };
    if (!co_await storeWrite(toStore, cancellation, WriteOwner::userChange(QStringLiteral("the new app")))) {
        co_return std::nullopt;
    }
    const TrackedApp app = *made;
    co_await showAddedApp(app.id, selectedBefore, cancellation);
    trackEvent(QStringLiteral("App Added"), appAddedProperties("temporary", platform, storefront));
    co_return app;
}

// selectedBefore must be read before the write is awaited. If A was selected then and still is
// after the reload, the new app gets selected; if the user moved to B meanwhile, B stays.
QCoro::Task<void> AppModel::showAddedApp(QUuid appID, std::optional<QUuid> selectedBefore, Cancellation cancellation)
{
    co_await reloadLibraryAsync(cancellation);
    // An app the user chose while the new one waited to be stored stays chosen.
    if (m_selectedAppID == selectedBefore) {
        co_await selectAppAsync(appID, cancellation);
    }
}

QCoro::Task<std::optional<TrackedApp>> AppModel::addAppAsync(AppleApp result, ApplePlatform platform,
                                                             Storefront storefront, Cancellation cancellation)
{
    const std::optional<QUuid> selectedBefore = m_selectedAppID;
    const auto added = std::make_shared<TrackedApp>();
    // The time is taken when the lambda is built, so the snapshot carries the moment of the
    // request, not that of its turn in the queue.
    const auto toStore = [store = m_database.get(), added, result, platform, storefront, now = m_clock->now()] {
        *added = store->addApp(result, platform, storefront);
        // The overall average wins, and the current version's counts only when the former is
        // absent. An overall 0 is not replaced: with 0 overall and 4.5 for the current version, no
        // snapshot is saved.
        const auto rating = result.averageRating ? result.averageRating : result.currentVersionAverageRating;
        if (rating && *rating > 0) {
            store->saveRatingSnapshot(*added, added->storefront, now, result);
        }
    };
    const bool written = co_await storeWrite(
        toStore, cancellation, WriteOwner::userChange(QStringLiteral("the new app ") + quotedName(result.name)));
    if (!written) {
        co_return std::nullopt;
    }
    const TrackedApp app = *added;
    co_await showAddedApp(app.id, selectedBefore, cancellation);
    trackEvent(QStringLiteral("App Added"), appAddedProperties("real", platform, storefront));
    co_return app;
}

// Reports by exception and presents nothing itself, so the caller has to catch a missing account,
// an unknown bundle ID and the client's own errors.
QCoro::Task<AppStoreConnectOwnedApp> AppModel::findAppStoreConnectAppAsync(QString bundleID,
                                                                           Cancellation cancellation)
{
    if (!m_appStoreConnectAccount) {
        throw AppStoreConnectError::accountNotConfigured();
    }
    const auto found = co_await m_appStoreConnectClient->findOwnedApp(bundleID, *m_appStoreConnectAccount,
                                                                      cancellation);
    if (!found) {
        throw AppStoreConnectError::appNotFound(bundleID);
    }
    co_return *found;
}

// Links an app already tracked under the same bundle ID, platform and storefront, or makes one
// first. A failure is presented and gives nullopt; an account that went or changed while the write
// waited gives nullopt silently.
QCoro::Task<std::optional<TrackedApp>> AppModel::addAppFromAppStoreConnectAsync(AppStoreConnectOwnedApp ownedApp,
                                                                                ApplePlatform platform,
                                                                                Storefront storefront,
                                                                                Cancellation cancellation)
{
    if (!m_appStoreConnectAccount) {
        present(AppStoreConnectError::accountNotConfigured());
        co_return std::nullopt;
    }
    // A copy, because the member can change during the waits, and the queued step compares the
    // stored account with the one this call began with.
    const AppStoreConnectAccount account = *m_appStoreConnectAccount;
    const std::optional<QUuid> selectedBefore = m_selectedAppID;
    // The app made or found; none when the account went meanwhile.
    std::optional<QUuid> madeID;
    std::exception_ptr failure;
    try {
        const auto toStore = [store = m_database.get(), account, ownedApp, platform,
                              storefront]() -> std::optional<QUuid> {
            // Disconnected while this waited: nothing is made for it.
            const auto current = store->currentAccount();
            if (!current || current->id != account.id) {
                return std::nullopt;
            }
            const auto stored = store->loadApps();
            std::optional<TrackedApp> match;
            for (const auto &app : stored) {
                // Case is ignored, so "Demo.App" matches "demo.app". An app without a bundle ID is
                // passed over, and the first match wins.
                if (app.bundleID && app.bundleID->compare(ownedApp.bundleID, Qt::CaseInsensitive) == 0
                    && app.platform == platform && app.storefront == storefront) {
                    match = app;
                    break;
                }
            }
            if (!match) {
                // createTemporaryApp is given neither name nor bundle ID, so they are written
                // before the link is made. An app that was found skips this.
                match = store->createTemporaryApp(platform, storefront);
                store->updateAppDetails(match->id, ownedApp.name, ownedApp.bundleID);
            }
            store->linkApp(match->id, account.id, ownedApp);
            store->updateVerificationStatus(account.id, true);
            return match->id;
        };
        madeID = co_await m_database->queued(
            toStore, cancellation, WriteOwner::userChange(QStringLiteral("the new app ") + quotedName(ownedApp.name)));
    } catch (...) {
        // co_await is not allowed inside a catch block, so the exception is kept and dealt with
        // after it.
        failure = std::current_exception();
    }
    if (failure) {
        // Best effort: an error while recording the failed verification is dropped, so that the
        // original one is what the user sees.
        try {
            const auto toStore = [store = m_database.get(), accountID = account.id] {
                store->updateVerificationStatus(accountID, false);
            };
            co_await m_database->queued(toStore, cancellation, WriteOwner::program());
        } catch (...) {
        }
        present(failure);
        co_return std::nullopt;
    }
    if (!madeID) {
        co_return std::nullopt;
    }
    const QUuid appID = *madeID;
    co_await showAddedApp(appID, selectedBefore, cancellation);
    // Looked up in the reloaded list, so the caller gets the app as it stands after linking, or
    // nullopt if the list does not hold it.
    for (const auto &app : m_apps) {
        if (app.id == appID) {
            co_return app;
        }
    }
    co_return std::nullopt;
}

// Running work is stopped only after the deletion is stored, so a failed deletion leaves
// refreshes, searches and selection as they were.
QCoro::Task<void> AppModel::deleteAppAsync(QUuid appID, Cancellation cancellation)
{
    // Its keywords, read as it goes: their states go with them, so nothing
    // shows a refresh that will never end.
    const auto itsKeywords = std::make_shared<QList<QUuid>>();
    // The IDs have to be read before deleteApp, while the app's keywords can still be found.
    const auto toStore = [store = m_database.get(), itsKeywords, appID] {
        *itsKeywords = store->keywordIDs(appID);
        store->deleteApp(appID);
    };
    const bool deleted = co_await storeWrite(
        toStore, cancellation, WriteOwner::userChange(QStringLiteral("the deletion of ") + quotedAppName(appID)));
    if (!deleted) {
        co_return;
    }
    const QList<QUuid> keywordIDs = *itsKeywords;
    // Work on it ends here, with the selection as it is now.
    if (m_automaticRefreshTask) {
        // Cancelled whichever app is deleted; startAutomaticRefresh begins anew once the library
        // has been reloaded.
        m_automaticRefreshTask->cancel();
    }
    endKeywordSearches([&](const KeywordSearch &entry) { return entry.appID == appID; });
    // For the selected app the whole set of refresh states goes, and the selection is cleared
    // before the reload. For another app just its own keywords' states go, so those on screen
    // stay.
    if (isSelectedApp(appID)) {
        if (m_priceValidationTask) {
            m_priceValidationTask->cancel();
        }
        setRefreshStates({});
        setSelectedAppID(std::nullopt);
    } else {
        removeRefreshStates(keywordIDs);
    }
    co_await reloadLibraryAsync(cancellation);
    startAutomaticRefresh();
}

} // namespace obrel
