#pragma once

#include "Connect/PriceValidationRun.h"
#include "Model/LocalizedPrice.h"
#include "Model/TrackedApp.h"

#include <QDialog>
#include <QUuid>

#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QWidget;

namespace obrel {

class AppModel;
class BusyButton;
class StatusLabel;
class SymbolLabel;
class TaskHandle;
class SheetSave;
class WriteWaitNotice;

// The two-step sheet that links a tracked app to its App Store Connect app,
// then validates its prices or pulls its App Store page. Open it with open();
// while the app's details wait to be written the fields are read-only and a
// failed write says why under the link button; closing it takes back the
// details while their write still waits (the link test they lead to then
// never starts); work already under way goes on.
class AppStoreConnectConfigurationView : public QDialog {
    Q_OBJECT
public:
    enum class Purpose { pricing, appStorePage };

    AppStoreConnectConfigurationView(AppModel *model, const TrackedApp &app, std::optional<QUuid> targetedPriceID,
                                     Purpose purpose, QWidget *parent = nullptr);
    ~AppStoreConnectConfigurationView() override;

    // The price the sheet was opened for, while the current plan still has it.
    std::optional<LocalizedPrice> targetedPrice() const;
    bool isWorking() const { return m_isWorking; }
    bool isOnValidateStep() const { return m_step == Step::validate; }
    QLineEdit *localAppNameField() const { return m_localAppName; }
    QPushButton *linkButton() const;
    WriteWaitNotice *writeWaitNotice() const { return m_waitNotice; }
    SheetSave *sheetSave() const { return m_saving; }

    // The actions behind the buttons.
    void goToNextStep();
    void goBack();
    void openAppStoreConnectSettings();
    void linkApp();
    void synchronizeSubscriptions();
    void pullAppStorePage();
    void validatePrices();
    void cancelValidation();

    void done(int result) override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    enum class Step { appLink = 0, validate = 1 };

    QWidget *makeHeader();
    QWidget *makeStepStrip();
    QWidget *makeFooter();
    QWidget *makeMissingCredentials();
    QWidget *makeLinkStep();
    QWidget *makePageStep();
    QWidget *makePriceStep();
    void followLinkTask(std::shared_ptr<TaskHandle> task);
    void setWorking(bool working);
    void refresh();
    void growToHoldStep();
    bool eventFilter(QObject *watched, QEvent *event) override;
    void refreshStepStrip();
    void refreshLinkStep();
    void refreshPageStep();
    void refreshPriceStep();
    void focusShownStep();
    void focusFirstButtonIn(QWidget *area);

    AppModel *m_model;
    TrackedApp m_app;
    std::optional<QUuid> m_targetedPriceID;
    Purpose m_purpose;
    Step m_step = Step::appLink;
    bool m_isWorking = false;
    bool m_detailsSaved = false;
    std::shared_ptr<TaskHandle> m_linkTask;
    // The write of the app's details, while it may still wait.
    std::shared_ptr<TaskHandle> m_detailsTask;

    // Frame
    StatusLabel *m_headerStatus = nullptr;
    struct StepItem {
        QLabel *icon = nullptr;
        QLabel *title = nullptr;
    };
    StepItem m_stepItems[2];
    QWidget *m_content = nullptr;
    bool m_followsWindow = false;
    QWidget *m_missingCredentials = nullptr;
    QWidget *m_linkStep = nullptr;
    QWidget *m_validateStep = nullptr;
    QPushButton *m_backButton = nullptr;
    QPushButton *m_closeButton = nullptr;
    QPushButton *m_nextButton = nullptr;

    // App link step
    SymbolLabel *m_linkSymbol = nullptr;
    QLabel *m_linkTitle = nullptr;
    QLineEdit *m_localAppName = nullptr;
    QLineEdit *m_editableBundleID = nullptr;
    QWidget *m_linkedRows = nullptr;
    QLabel *m_appleAppName = nullptr;
    QLabel *m_resourceID = nullptr;
    BusyButton *m_linkButton = nullptr;
    WriteWaitNotice *m_waitNotice = nullptr;
    SheetSave *m_saving = nullptr;
    BusyButton *m_syncButton = nullptr;
    QLabel *m_subscriptionCount = nullptr;

    // App Store page step
    SymbolLabel *m_pageSymbol = nullptr;
    QLabel *m_pageTitle = nullptr;
    BusyButton *m_pullButton = nullptr;
    QLabel *m_versionNote = nullptr;

    // Price validation step
    QLabel *m_priceTitle = nullptr;
    QLabel *m_priceExplanation = nullptr;
    QWidget *m_running = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_progressTerritory = nullptr;
    QLabel *m_progressCounter = nullptr;
    QWidget *m_finished = nullptr;
    StatusLabel *m_runStatus = nullptr;
    QLabel *m_runError = nullptr;
    QWidget *m_ready = nullptr;
    QPushButton *m_validateButton = nullptr;
    QLabel *m_readyCaption = nullptr;
};

// What the finished state of a validation run reads.
QString priceValidationStatusText(const PriceValidationRun &run);

} // namespace obrel
