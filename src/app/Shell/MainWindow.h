#pragma once

#include "AddAppView.h"
#include "AppModel/AppModel.h"

#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>

class QComboBox;

class QSplitter;
class QStackedWidget;
class QToolButton;

namespace obrel {

class AppWorkspaceView;
class HomeView;
class SavingStoppedBar;
class SidebarView;

// The root of every main window: the sidebar of folders and apps beside the
// detail column (spinner while the model loads, the home screen with no app
// selected, else the workspace pane), the toolbar, the add-app sheet and the
// application's one error alert. Runs the model's start-up load each time the
// window comes on screen.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    enum class Detail { loading, home, workspace };

    explicit MainWindow(AppModel *model, QWidget *parent = nullptr);
    ~MainWindow() override;

    AppModel *model() const { return m_model; }
    Detail detail() const;
    QWidget *detailWidget() const;
    SidebarView *sidebar() const { return m_sidebar; }
    bool isSidebarVisible() const;
    // The add-app sheet while it is open.
    AddAppView *addAppSheet() const { return m_addApp; }
    // Shown while saving has stopped.
    SavingStoppedBar *savingStoppedBar() const { return m_savingStoppedBar; }
    // The error alert while it is on screen.
    QMessageBox *errorAlert() const { return m_alert; }

    QToolButton *homeButton() const { return m_homeButton; }
    QToolButton *sidebarButton() const { return m_sidebarButton; }
    QToolButton *refreshButton() const { return m_refreshButton; }
    QComboBox *modePicker() const { return m_modePicker; }
    // The workspace pane while an app is selected.
    AppWorkspaceView *workspace() const { return m_workspace; }

public slots:
    void showAddAppSheet();
    void toggleSidebar();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void buildToolbar();
    void updateDetail();
    void updateRefreshButton();
    void orderToolbarTabStops();
    void updateModePicker();
    void updateErrorAlert();
    // Shows `said` in the alert, joining one open and unread.
    void showErrorAlert(const QString &said);
    // Once saving has stopped: every edit control of the window refuses.
    void refuseEdits();

    AppModel *m_model;
    QSplitter *m_splitter = nullptr;
    SavingStoppedBar *m_savingStoppedBar = nullptr;
    SidebarView *m_sidebar = nullptr;
    QStackedWidget *m_detail = nullptr;
    QWidget *m_loadingPage = nullptr;
    HomeView *m_home = nullptr;
    AppWorkspaceView *m_workspace = nullptr;
    QWidget *m_workspaceItems = nullptr;
    QToolButton *m_homeButton = nullptr;
    QToolButton *m_sidebarButton = nullptr;
    QToolButton *m_refreshButton = nullptr;
    QComboBox *m_modePicker = nullptr;
    QPointer<AddAppView> m_addApp;
    QPointer<QMessageBox> m_alert;
    TaskRef m_startTask;
    bool m_wasHidden = true;
};

// The title of a workspace mode as the mode picker shows it.
QString modeTitle(AppModel::Mode mode);

} // namespace obrel
