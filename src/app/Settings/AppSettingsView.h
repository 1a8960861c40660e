#pragma once

#include "AppModel/KeywordCSVColumn.h"
#include "Settings/KeywordCSVDocument.h"
#include "Settings/SettingsPreferences.h"

#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <optional>

class QComboBox;
class QLabel;
class QMessageBox;
class QTabWidget;

namespace obrel {

class AppModel;
class AppStoreConnectSettingsPane;
class BusyButton;
class KeywordExportConfigurationView;
class OpenAISettingsPane;
class Stepper;
class ToggleSwitch;

// The settings window's root: the general tab (appearance, font size,
// analytics, keyword export) and the App Store Connect and OpenAI panes. It
// shows every error of the model in its own alert while it is on screen.
class AppSettingsView : public QWidget {
    Q_OBJECT
public:
    explicit AppSettingsView(AppModel *model, QWidget *parent = nullptr);
    ~AppSettingsView() override;

    AppSettingsSection selectedSection() const;
    void setSelectedSection(AppSettingsSection section);

    // Handler of the analytics switch; the preference is already stored.
    void setAnalyticsEnabled(bool enabled);

    bool isPreparingExport() const { return m_isPreparingExport; }
    const KeywordCSVDocument &exportDocument() const { return m_exportDocument; }
    // The sheet while it is presented.
    KeywordExportConfigurationView *exportConfigurationView() const;
    // Presents the export sheet, as "Export CSV" does.
    void showExportConfiguration();

    QSize sizeHint() const override { return {760, 540}; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    QWidget *makeGeneralTab();
    void followDefaults(const QString &key);
    void refreshGeneral();
    void refreshErrorAlert();
    void startExport(std::optional<QUuid> appID, QList<KeywordCSVColumn> columns);
    void finishExport(std::optional<QString> csv);
    void setPreparingExport(bool preparing);

    AppModel *m_model;
    KeywordCSVDocument m_exportDocument;
    bool m_isPreparingExport = false;
    QPointer<KeywordExportConfigurationView> m_exportSheet;
    QPointer<QMessageBox> m_errorAlert;
    bool m_errorAlertShown = false;

    QTabWidget *m_tabs = nullptr;
    QComboBox *m_appearancePicker = nullptr;
    QLabel *m_fontSizeLabel = nullptr;
    Stepper *m_fontSizeStepper = nullptr;
    ToggleSwitch *m_analyticsSwitch = nullptr;
    BusyButton *m_exportButton = nullptr;
    AppStoreConnectSettingsPane *m_appStoreConnectPane = nullptr;
    OpenAISettingsPane *m_openAIPane = nullptr;
};

} // namespace obrel
