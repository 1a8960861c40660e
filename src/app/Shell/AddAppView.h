#pragma once

#include "Connect/AppStoreConnectOwnedApp.h"
#include "Model/AppleApp.h"
#include "Model/ApplePlatform.h"
#include "Model/Storefront.h"
#include "Model/TrackedApp.h"
#include "Platform/Cancellation.h"

#include <QDialog>
#include <QPointer>
#include <QTimer>

#include <optional>

#include <qcoro/qcorotask.h>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace obrel {

class AppModel;
class CompactActivityIndicator;
class StorefrontPicker;
class WriteWaitNotice;

// What a search is for; a result is applied only while its key is current.
struct AddAppSearchKey {
    QString query;
    ApplePlatform platform = ApplePlatform::iPhone;
    Storefront storefront;
    bool operator==(const AddAppSearchKey &) const = default;
};

// Whether a trimmed query has the shape of a bundle ID: pieces between points,
// none empty, at least two, of letters, numbers, "." and "-" only.
bool looksLikeBundleID(const QString &trimmedQuery);

// The sheet in which the user finds an app in the App Store (or, by bundle
// ID, in their App Store Connect account) and adds it to the library. The
// search runs 0.35 s after the last change of text, platform or storefront.
class AddAppView : public QDialog {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds debounce{350};

    explicit AddAppView(AppModel *model, QWidget *parent = nullptr);
    ~AddAppView() override;

    QLineEdit *searchField() const { return m_query; }
    QPushButton *addTemporaryButton() const { return m_addTemporary; }
    QToolButton *platformButton() const { return m_platformButton; }
    StorefrontPicker *storefrontPicker() const { return m_storefrontPicker; }

    ApplePlatform platform() const { return m_platform; }
    void setPlatform(ApplePlatform platform);
    const QList<AppleApp> &results() const { return m_results; }
    // Whether a search waits for the pause in typing; endPauseNow() ends the
    // pause as its timer does.
    bool searchWaitsForPause() const { return m_debounce.isActive(); }
    void endPauseNow();
    const std::optional<AppStoreConnectOwnedApp> &appStoreConnectResult() const { return m_appStoreConnectResult; }
    bool isSearching() const { return m_isSearching; }
    const std::optional<QString> &searchError() const { return m_searchError; }
    AddAppSearchKey currentKey() const;
    // Whether the results area is shown, and what it holds.
    bool showsResultsArea() const;
    QWidget *resultsArea() const { return m_resultsArea; }

    // The add actions of the rows and of "Add Temporary App".
    // `pressed`: the "+" that asked for it, a spinner while the add waits.
    void addTemporaryApp();
    void addResult(const AppleApp &app, QAbstractButton *pressed = nullptr);
    void addAppStoreConnectResult(const AppStoreConnectOwnedApp &app, QAbstractButton *pressed = nullptr);
    // An add is under way (its write may wait for another program's lock).
    bool isAdding() const { return m_adding; }
    // Says the add waits for another program, while it does.
    WriteWaitNotice *addWaitNotice() const { return m_addWait; }

signals:
    // The state of the search changed (tests wait on it).
    void searchStateChanged();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void keyChanged();
    void startSearch();
    QCoro::Task<void> runSearch(AddAppSearchKey key, QString trimmed, Cancellation cancellation);
    void applyFailure(const AddAppSearchKey &key, const QString &message);
    void rebuildResults();
    void closeAfterAdd(const std::optional<TrackedApp> &app);
    QList<QAbstractButton *> addButtons() const;
    void lockAdds();
    void beginAdd(QAbstractButton *pressed);
    void endAdd();
    void updateAddWait();

    AppModel *m_model;
    QLineEdit *m_query = nullptr;
    CompactActivityIndicator *m_spinner = nullptr;
    QPushButton *m_addTemporary = nullptr;
    QToolButton *m_platformButton = nullptr;
    StorefrontPicker *m_storefrontPicker = nullptr;
    QWidget *m_resultsArea = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_resultsContent = nullptr;

    ApplePlatform m_platform = ApplePlatform::iPhone;
    QList<AppleApp> m_results;
    std::optional<AppStoreConnectOwnedApp> m_appStoreConnectResult;
    bool m_isSearching = false;
    std::optional<QString> m_searchError;

    QTimer m_debounce;
    std::optional<AddAppSearchKey> m_lastKey;
    Cancellation m_cancellation;
    bool m_adding = false;
    QPointer<CompactActivityIndicator> m_addSpinner;
    WriteWaitNotice *m_addWait = nullptr;
};

} // namespace obrel
