#pragma once

#include "PageEditorRules.h"

#include "AppModel/AppModel.h"
#include "Generation/AppStorePageDraft.h"
#include "Generation/MetadataAuditResult.h"
#include "Model/TrackedApp.h"
#include "Platform/TaskHandle.h"

#include <QPointer>
#include <QSet>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QBoxLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QSplitter;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace obrel {

class MetadataPublishReview;
class MarketingContextEditor;
class LocalePicker;
class NoticeBanner;

// The App Store page mode of one app: languages beside the metadata editor,
// generation, audit and publishing. Keeps presentation state only; every
// change goes through the model, whose error message reports failures.
// Its members are defined by part: the page and header here, the language
// sidebar, the field editor, generation and the publish bar in
// AppStorePage*.cpp beside it.
class AppStorePageView : public QWidget {
    Q_OBJECT
public:
    AppStorePageView(AppModel *model, const TrackedApp &app, QWidget *parent = nullptr);
    ~AppStorePageView() override;

    // Presentation state.
    const TrackedApp &app() const { return m_app; }
    const QString &selectedLocale() const { return m_selectedLocale; }
    // The user picks another language: with text typed here and not saved,
    // only after "Switch Anyway".
    void selectLocale(const QString &locale);
    // What the working copy holds typed and not saved ("the page in English (U.S.) of
    // “focus timer”"), none while its save is under way.
    std::optional<QString> typedPageName() const;
    const AppStoreMetadata &working() const { return m_working; }
    // Edits one field of the working copy, as typing into its editor does.
    void editField(MetadataField field, const QString &text);
    std::optional<AppStorePageDraft> selectedDraft() const;
    // The selected draft carrying the edited text, stamped now.
    std::optional<AppStorePageDraft> workingDraft() const;
    std::optional<MetadataAuditResult> audit() const;
    std::optional<PublishBlocker> publishBlocker() const;
    bool isCreatingLanguages() const { return m_isCreatingLanguages; }
    const QSet<QString> &translatingLocales() const { return m_translatingLocales; }
    const QSet<QString> &failedTranslationLocales() const { return m_failedTranslationLocales; }
    int translationCompletedCount() const { return m_translationCompletedCount; }
    int translationTotalCount() const { return m_translationTotalCount; }
    const std::shared_ptr<TaskHandle> &languageTask() const { return m_languageTask; }
    const std::optional<QString> &feedbackMessage() const { return m_feedbackMessage; }

    // Sheets open now (null when closed).
    MarketingContextEditor *contextSheet() const { return m_contextSheet; }
    LocalePicker *localePicker() const { return m_localePicker; }
    MetadataPublishReview *reviewSheet() const { return m_reviewSheet; }
    QWidget *storeConnectSheet() const { return m_storeConnectSheet; }

    // Actions of the page's controls.
    void showFeedback(const QString &message);
    void openSettingsSection(const QString &section);
    void addLanguages(const QStringList &codes);
    void retryTranslation();
    void confirmRemoveLanguage(const AppStorePageDraft &draft);
    void saveDraftAction(bool confirmSave);
    void generatePackages();
    void reviewAndPublish();
    void publishWorkingDraft();
    // Saves the working draft, then runs `next` on the language that was
    // stored: a selection that changes while the save runs redirects nothing.
    void saveWorkingDraftThen(std::function<void(AppModel &, const QString &locale)> next);
    void applyPackage(const AppStoreMetadataPackage &package);
    void applyPackageField(const AppStoreMetadataPackage &package, MetadataField field);

Q_SIGNALS:
    // The settings window should open (the section is already stored).
    void openSettingsRequested();

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // Building.
    QWidget *buildHeader();
    QWidget *buildEmptyState();
    QWidget *buildPullingState();
    QWidget *buildSidebar();
    QWidget *buildEditorArea();
    QWidget *buildEditorPane();
    QWidget *buildTranslationProgress();
    QWidget *fieldRow(const MetadataFieldInfo &info);
    QWidget *packageCard(const AppStoreMetadataPackage &package);
    QToolButton *usePackageMenu(const AppStoreMetadataPackage &package);
    void addGenerationBanners(QVBoxLayout *column);
    void addPublishBlockerBanners(QVBoxLayout *column);

    // Asks as selectLocale does; `going` runs just before the switch.
    void chooseLocale(const QString &locale, std::function<void()> going);
    void showLocale(const QString &locale);

    // Keeping in step with the model.
    void loadPage();
    void draftsChanged();
    void loadWorkingFromSelectedDraft();
    // Makes `metadata` the working copy and puts it into the editors.
    void showWorking(const AppStoreMetadata &metadata);
    void workingChanged();
    void refresh();
    void refreshHeader();
    void refreshSidebar();
    void refreshEditor();
    void refreshBanners();
    void refreshGenerationBanners();
    void refreshPublishBlocker();
    void refreshAudit();
    void refreshPackages();
    void refreshTranslationProgress();
    void placeFeedback();

    // Sheets.
    void showContextSheet();
    void showLocalePicker();
    void showReviewSheet();
    void showStoreConnectSheet();
    void saveContext(const AppMarketingContext &context);
    void removeLanguage(const AppStorePageDraft &draft);
    void setUpAppPage();
    void pullPage();

    // Language runs, kept in `m_languageTask`.
    void startLanguageTask(std::function<QCoro::Task<void>(QPointer<AppStorePageView>, Cancellation)> body);
    static QCoro::Task<void> addLanguagesFlow(QPointer<AppStorePageView> view, QStringList codes,
                                              Cancellation cancellation);
    static QCoro::Task<void> translateLocalesFlow(QPointer<AppStorePageView> view, QStringList codes,
                                                  Cancellation cancellation);
    static QCoro::Task<void> hideFeedbackLater(QPointer<AppStorePageView> view, Clock *clock, Cancellation cancellation);
    // Reports a guard failure of the page through the model's error message.
    void reportGuardFailure(const QString &message);

    AppModel *m_model;
    TrackedApp m_app;
    QString m_selectedLocale = QStringLiteral("en-US");
    AppStoreMetadata m_working;
    bool m_isCreatingLanguages = false;
    // The "Add Languages" button the picker was opened from, while the
    // languages it asked for are made; the first new language takes the
    // focus when its row comes.
    QPointer<QWidget> m_languageOpener;
    QString m_focusNewLocale;
    void holdFocusWhileAdding();
    void giveFocusBackAfterAdding();
    QSet<QString> m_translatingLocales;
    QSet<QString> m_failedTranslationLocales;
    int m_translationCompletedCount = 0;
    int m_translationTotalCount = 0;
    std::shared_ptr<TaskHandle> m_languageTask;
    std::optional<AppStorePageDraft> m_languagePendingRemoval;
    std::optional<QString> m_feedbackMessage;
    std::shared_ptr<TaskHandle> m_feedbackTask;
    std::shared_ptr<TaskHandle> m_loadTask;
    bool m_loaded = false;
    QList<AppStorePageDraft> m_knownDrafts;
    QList<AppStoreMetadataPackage> m_shownPackages;
    bool m_packagesShown = false;

    QPointer<MarketingContextEditor> m_contextSheet;
    QPointer<LocalePicker> m_localePicker;
    QPointer<MetadataPublishReview> m_reviewSheet;
    QPointer<QWidget> m_storeConnectSheet;

    // Widgets.
    QLabel *m_headerSubtitle = nullptr;
    QPushButton *m_configureButton = nullptr;
    QPushButton *m_contextButton = nullptr;
    QPushButton *m_pullButton = nullptr;
    QPushButton *m_addLanguagesButton = nullptr;
    QStackedWidget *m_content = nullptr;
    QWidget *m_pullingState = nullptr;
    QWidget *m_emptyState = nullptr;
    QSplitter *m_split = nullptr;
    QLabel *m_emptyMessage = nullptr;
    QPushButton *m_emptyPullButton = nullptr;
    QVBoxLayout *m_languageRows = nullptr;
    QPushButton *m_sidebarAddButton = nullptr;
    QStackedWidget *m_editorArea = nullptr;
    QWidget *m_translationProgress = nullptr;
    QLabel *m_translationTitle = nullptr;
    QLabel *m_translationCount = nullptr;
    QScrollArea *m_editorScroll = nullptr;
    NoticeBanner *m_failedBanner = nullptr;
    NoticeBanner *m_setupBanner = nullptr;
    NoticeBanner *m_blockerBanner = nullptr;
    QWidget *m_neutralBlocker = nullptr;
    QLabel *m_neutralBlockerText = nullptr;
    QHash<MetadataField, QLabel *> m_counters;
    QHash<MetadataField, QLineEdit *> m_lineEditors;
    QHash<MetadataField, QPlainTextEdit *> m_textEditors;
    QWidget *m_auditGroup = nullptr;
    QVBoxLayout *m_auditRows = nullptr;
    QWidget *m_packagesGroup = nullptr;
    QVBoxLayout *m_packageCards = nullptr;
    QPushButton *m_saveDraftButton = nullptr;
    QPushButton *m_generateButton = nullptr;
    QPushButton *m_reviewButton = nullptr;
    QWidget *m_feedbackBanner = nullptr;
    QLabel *m_feedbackText = nullptr;
};

} // namespace obrel
