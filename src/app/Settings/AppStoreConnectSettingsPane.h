#pragma once

#include "Connect/AppStoreConnectAccount.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace obrel {

class AppModel;
class BusyButton;
class StatusLabel;
class SheetSave;
class WriteWaitNotice;

// The "Store Connect" tab: enters, replaces and removes the one Team API key
// every app shares. The private key text is held only until it is saved.
// While a save waits the fields are read-only and Save is busy; a failed
// save keeps what was typed and says why below the buttons; Cancel, or the
// pane going with its window, takes back a save still waiting.
class AppStoreConnectSettingsPane : public QWidget {
    Q_OBJECT
public:
    explicit AppStoreConnectSettingsPane(AppModel *model, QWidget *parent = nullptr);
    ~AppStoreConnectSettingsPane() override;

    bool isReplacingKey() const { return m_isReplacingKey; }
    bool isSaving() const { return m_isSaving; }
    bool hasChosenKey() const { return m_privateKeyPEM.has_value(); }
    QString privateKeyFilename() const { return m_privateKeyFilename; }
    QLineEdit *issuerIDField() const { return m_issuerID; }
    QPushButton *saveButton() const;
    QPushButton *cancelButton() const { return m_cancelButton; }
    WriteWaitNotice *writeWaitNotice() const { return m_waitNotice; }
    SheetSave *sheetSave() const { return m_saving; }

    // The actions behind the buttons.
    void chooseKey();
    void useKeyFile(const QString &path);
    void saveCredentials();
    void replaceKey();
    void cancelReplacing();
    void confirmDisconnect();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void fillFromAccount();
    void resetAfterDisconnect();
    void refresh();

    AppModel *m_model;
    std::optional<QString> m_privateKeyPEM;
    QString m_privateKeyFilename;
    bool m_isReplacingKey = false;
    // The account the fields were filled from.
    std::optional<AppStoreConnectAccount> m_filledFrom;
    bool m_isSaving = false;
    // The window the pane is in: closing it takes back a save still waiting.

    StatusLabel *m_status = nullptr;
    QGroupBox *m_teamKeyBox = nullptr;
    QLineEdit *m_label = nullptr;
    QLineEdit *m_issuerID = nullptr;
    QLineEdit *m_keyID = nullptr;
    QWidget *m_keySummary = nullptr;
    QWidget *m_keyChooser = nullptr;
    QPushButton *m_chooseButton = nullptr;
    QLabel *m_summaryFilename = nullptr;
    QLabel *m_summaryFingerprint = nullptr;
    QLabel *m_summaryLastVerified = nullptr;
    QLabel *m_chosenFilename = nullptr;
    QPushButton *m_disconnectButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
    BusyButton *m_saveButton = nullptr;
    WriteWaitNotice *m_waitNotice = nullptr;
    SheetSave *m_saving = nullptr;
};

} // namespace obrel
