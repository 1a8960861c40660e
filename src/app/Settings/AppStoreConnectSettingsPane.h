#pragma once

#include "Connect/AppStoreConnectAccount.h"

#include <QWidget>

#include <optional>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace obrel {

class AppModel;
class StatusLabel;

// The "Store Connect" tab: enters, replaces and removes the one Team API key
// every app shares. The private key text is held only until it is saved.
class AppStoreConnectSettingsPane : public QWidget {
    Q_OBJECT
public:
    explicit AppStoreConnectSettingsPane(AppModel *model, QWidget *parent = nullptr);

    bool isReplacingKey() const { return m_isReplacingKey; }
    bool isSaving() const { return m_isSaving; }
    bool hasChosenKey() const { return m_privateKeyPEM.has_value(); }
    QString privateKeyFilename() const { return m_privateKeyFilename; }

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

    StatusLabel *m_status = nullptr;
    QGroupBox *m_teamKeyBox = nullptr;
    QLineEdit *m_label = nullptr;
    QLineEdit *m_issuerID = nullptr;
    QLineEdit *m_keyID = nullptr;
    QWidget *m_keySummary = nullptr;
    QWidget *m_keyChooser = nullptr;
    QLabel *m_summaryFilename = nullptr;
    QLabel *m_summaryFingerprint = nullptr;
    QLabel *m_summaryLastVerified = nullptr;
    QLabel *m_chosenFilename = nullptr;
    QPushButton *m_disconnectButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
    QPushButton *m_saveButton = nullptr;
};

} // namespace obrel
