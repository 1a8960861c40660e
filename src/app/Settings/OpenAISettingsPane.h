#pragma once

#include "Generation/OpenAIModel.h"

#include <QToolButton>
#include <QWidget>

class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;

namespace obrel {

class AppModel;
class BusyButton;

// The model menu's face: display name above the raw id, and a chevron.
class OpenAIModelMenuButton : public QToolButton {
    Q_OBJECT
public:
    explicit OpenAIModelMenuButton(QWidget *parent = nullptr);
    void setModel(const OpenAIModel &model);
    QSize sizeHint() const override { return {205, 34}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    OpenAIModel m_model;
};

// The "Open AI" tab: stores the one shared OpenAI key, verifies it, picks the
// generation model and removes the key. The key is never read back.
class OpenAISettingsPane : public QWidget {
    Q_OBJECT
public:
    explicit OpenAISettingsPane(AppModel *model, QWidget *parent = nullptr);

    OpenAIModel selectedModel() const { return m_selectedModel; }
    // A choice from the menu (or the pane's own synchronisation).
    void setSelectedModel(const OpenAIModel &model);
    bool isSaving() const { return m_isSaving; }
    bool isVerifying() const { return m_isVerifying; }
    // The model menu as it is about to be shown.
    QMenu *modelMenu();

    void save();
    void verify();
    void refreshModels();
    void confirmDisconnect();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void rebuildMenu();
    void refresh();

    AppModel *m_model;
    OpenAIModel m_selectedModel = OpenAIModel::defaultModel();
    bool m_isSaving = false;
    // The key a save under way stores.
    QString m_savingKey;
    bool m_isVerifying = false;
    bool m_isShowingCredential = false;

    QLineEdit *m_keyField = nullptr;
    QToolButton *m_showButton = nullptr;
    OpenAIModelMenuButton *m_menuButton = nullptr;
    QMenu *m_menu = nullptr;
    QToolButton *m_refreshButton = nullptr;
    QWidget *m_refreshIndicator = nullptr;
    QWidget *m_statusRow = nullptr;
    QLabel *m_statusIcon = nullptr;
    QWidget *m_statusIndicator = nullptr;
    QLabel *m_statusTitle = nullptr;
    QLabel *m_statusDetail = nullptr;
    QLabel *m_countLine = nullptr;
    QPushButton *m_disconnectButton = nullptr;
    BusyButton *m_verifyButton = nullptr;
    QPushButton *m_saveButton = nullptr;
};

} // namespace obrel
