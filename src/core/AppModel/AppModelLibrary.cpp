#include "AppModel.h"

#include "Connect/AppStoreConnectError.h"

namespace obrel {

QCoro::Task<void> AppModel::reloadLibraryAsync(Cancellation cancellation)
{
    if (!storeStep([&] { setFolders(m_database->loadFolders()); })
        || !storeStep([&] { setApps(m_database->loadApps()); })) {
        co_return;
    }

    if (m_selectedAppID && !selectedApp()) {
        setSelectedAppID(std::nullopt);
    }
    co_await loadWorkspaceAsync(cancellation);
}

QCoro::Task<void> AppModel::createFolderAsync(QString name, FolderColor color, Cancellation cancellation)
{
    const bool written = co_await storeWrite([&] { m_database->createFolder(name, color); }, cancellation);
    if (written) {
        storeStep([&] { setFolders(m_database->loadFolders()); });
    }
}

QCoro::Task<void> AppModel::updateFolderAsync(AppFolder folder, Cancellation cancellation)
{
    const bool written = co_await storeWrite([&] { m_database->updateFolder(folder); }, cancellation);
    if (written) {
        storeStep([&] { setFolders(m_database->loadFolders()); });
    }
}

QCoro::Task<void> AppModel::deleteFolderAsync(QUuid folderID, Cancellation cancellation)
{
    const bool written = co_await storeWrite([&] { m_database->deleteFolder(folderID); }, cancellation);
    if (!written) {
        co_return;
    }
    co_await reloadLibraryAsync(cancellation);
}

QCoro::Task<void> AppModel::moveAppAsync(QUuid appID, std::optional<QUuid> folderID, Cancellation cancellation)
{
    const bool written = co_await storeWrite([&] { m_database->moveApp(appID, folderID); }, cancellation);
    if (written) {
        storeStep([&] { setApps(m_database->loadApps()); });
    }
}

namespace {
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
    TrackedApp app;
    if (!storeStep([&] { app = m_database->createTemporaryApp(platform, storefront); })) {
        co_return std::nullopt;
    }
    co_await reloadLibraryAsync(cancellation);
    co_await selectAppAsync(app.id, cancellation);
    trackEvent(QStringLiteral("App Added"), appAddedProperties("temporary", platform, storefront));
    co_return app;
}

QCoro::Task<std::optional<TrackedApp>> AppModel::addAppAsync(AppleApp result, ApplePlatform platform,
                                                             Storefront storefront, Cancellation cancellation)
{
    TrackedApp app;
    try {
        app = m_database->addApp(result, platform, storefront);
        const auto rating = result.averageRating ? result.averageRating : result.currentVersionAverageRating;
        if (rating && *rating > 0) {
            m_database->saveRatingSnapshot(app, app.storefront, m_clock->now(), result);
        }
    } catch (...) {
        present(std::current_exception());
        co_return std::nullopt;
    }
    co_await reloadLibraryAsync(cancellation);
    co_await selectAppAsync(app.id, cancellation);
    trackEvent(QStringLiteral("App Added"), appAddedProperties("real", platform, storefront));
    co_return app;
}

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

QCoro::Task<std::optional<TrackedApp>> AppModel::addAppFromAppStoreConnectAsync(AppStoreConnectOwnedApp ownedApp,
                                                                                ApplePlatform platform,
                                                                                Storefront storefront,
                                                                                Cancellation cancellation)
{
    if (!m_appStoreConnectAccount) {
        present(AppStoreConnectError::accountNotConfigured());
        co_return std::nullopt;
    }
    const AppStoreConnectAccount account = *m_appStoreConnectAccount;
    QUuid appID;
    try {
        const auto stored = m_database->loadApps();
        std::optional<TrackedApp> match;
        for (const auto &app : stored) {
            if (app.bundleID && app.bundleID->compare(ownedApp.bundleID, Qt::CaseInsensitive) == 0
                && app.platform == platform && app.storefront == storefront) {
                match = app;
                break;
            }
        }
        if (!match) {
            match = m_database->createTemporaryApp(platform, storefront);
            m_database->updateAppDetails(match->id, ownedApp.name, ownedApp.bundleID);
        }
        appID = match->id;
        m_database->linkApp(appID, account.id, ownedApp);
        m_database->updateVerificationStatus(account.id, true);
    } catch (...) {
        const auto failure = std::current_exception();
        try {
            m_database->updateVerificationStatus(account.id, false);
        } catch (...) {
        }
        present(failure);
        co_return std::nullopt;
    }
    co_await reloadLibraryAsync(cancellation);
    co_await selectAppAsync(appID, cancellation);
    for (const auto &app : m_apps) {
        if (app.id == appID) {
            co_return app;
        }
    }
    co_return std::nullopt;
}

QCoro::Task<void> AppModel::deleteAppAsync(QUuid appID, Cancellation cancellation)
{
    const bool wasSelected = m_selectedAppID && *m_selectedAppID == appID;
    if (m_automaticRefreshTask) {
        m_automaticRefreshTask->cancel();
    }
    if (wasSelected) {
        if (m_priceValidationTask) {
            m_priceValidationTask->cancel();
        }
        setRefreshStates({});
    }
    // Another app's keywords may be queued or under refresh: their states go
    // with them, so nothing shows a refresh that will never end.
    QList<QUuid> keywordIDs;
    if (!wasSelected) {
        try {
            keywordIDs = m_database->keywordIDs(appID);
        } catch (...) {
        }
    }
    try {
        m_database->deleteApp(appID);
    } catch (...) {
        startAutomaticRefresh();
        present(std::current_exception());
        co_return;
    }
    endKeywordSearches([&](const KeywordSearch &entry) { return entry.appID == appID; });
    removeRefreshStates(keywordIDs);
    if (wasSelected) {
        setSelectedAppID(std::nullopt);
    }
    co_await reloadLibraryAsync(cancellation);
    startAutomaticRefresh();
}

} // namespace obrel
