#include "MainWindow.h"

#include "AddAppView.h"
#include "HomeView.h"
#include "SavingStoppedBar.h"
#include "SidebarView.h"
#include "PageEditor/PageLeaving.h"
#include "Settings/SettingsWindowController.h"
#include "Widgets/CompactActivityIndicator.h"
#include "Widgets/ErrorAlertWindows.h"
#include "Widgets/FocusRing.h"
#include "Widgets/ModalSeam.h"
#include "Widgets/SheetPlacement.h"
#include "Widgets/SymbolIcons.h"
#include "Widgets/Theme.h"
#include "Widgets/WriteWaitNotice.h"
#include "Workspace/AppWorkspaceView.h"

#include <QAction>
#include <QApplication>
#include <QPointer>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QShowEvent>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace obrel {

namespace {
constexpr int sidebarWidth = 250;
// The tallest items a mode brings (the keyword controls with the room their
// filters badge needs); every mode's toolbar keeps this height.
constexpr int workspaceItemsHeight = 42;
}

QString modeTitle(AppModel::Mode mode)
{
    switch (mode) {
    case AppModel::Mode::keywords:
        return QStringLiteral("Keywords");
    case AppModel::Mode::ratings:
        return QStringLiteral("Ratings");
    case AppModel::Mode::priceLocalize:
        return QStringLiteral("Dazod Aviraruz");
    case AppModel::Mode::appStorePage:
        return QStringLiteral("App Store Page");
    }
    return {};
}

MainWindow::MainWindow(AppModel *model, QWidget *parent) : QMainWindow(parent), m_model(model)
{
    setWindowTitle(QStringLiteral("obrel"));
    setAttribute(Qt::WA_DeleteOnClose);
    resize(1400, 820);
    setMinimumSize(1180, 590);
    setUnifiedTitleAndToolBarOnMac(true);
    // No zoom (maximise) button; the window keeps its own size limits.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);

    m_splitter = new QSplitter(Qt::Horizontal, this);
    m_splitter->setChildrenCollapsible(true);
    m_splitter->setHandleWidth(1);
    m_sidebar = new SidebarView(model, m_splitter);
    m_sidebar->setFixedWidth(sidebarWidth);
    connect(m_sidebar, &SidebarView::addAppRequested, this, &MainWindow::showAddAppSheet);
    // The window's, not the sidebar's: it works while the sidebar is hidden.
    auto *addAppShortcut = new QAction(QStringLiteral("Add App"), this);
    addAppShortcut->setObjectName(QStringLiteral("addAppShortcut"));
    addAppShortcut->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_U));
    addAppShortcut->setShortcutContext(Qt::WindowShortcut);
    connect(addAppShortcut, &QAction::triggered, this, &MainWindow::showAddAppSheet);
    addAction(addAppShortcut);

    m_detail = new QStackedWidget(m_splitter);
    m_detail->setMinimumWidth(0);
    m_loadingPage = new QWidget(m_detail);
    auto *loadingLayout = new QHBoxLayout(m_loadingPage);
    loadingLayout->addStretch();
    loadingLayout->addWidget(new ActivityIndicator(32, 3.0, m_loadingPage));
    loadingLayout->addStretch();
    m_home = new HomeView(model, m_detail);
    m_detail->addWidget(m_loadingPage);
    m_detail->addWidget(m_home);
    m_splitter->addWidget(m_sidebar);
    m_splitter->addWidget(m_detail);
    m_splitter->setStretchFactor(0, 0);
    m_splitter->setStretchFactor(1, 1);
    auto *central = new QWidget(this);
    auto *column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_savingStoppedBar = new SavingStoppedBar(model, central);
    column->addWidget(m_savingStoppedBar);
    column->addWidget(m_splitter, 1);
    setCentralWidget(central);

    buildToolbar();

    connect(model, &AppModel::isLoadingChanged, this, &MainWindow::updateDetail);
    connect(model, &AppModel::selectedAppIDChanged, this, &MainWindow::updateDetail);
    connect(model, &AppModel::appsChanged, this, &MainWindow::updateDetail);
    connect(model, &AppModel::selectedAppIDChanged, this, &MainWindow::updateRefreshButton);
    connect(model, &AppModel::appsChanged, this, &MainWindow::updateRefreshButton);
    connect(model, &AppModel::modeChanged, this, &MainWindow::updateRefreshButton);
    connect(model, &AppModel::ratingRefreshProgressChanged, this, &MainWindow::updateRefreshButton);
    connect(model, &AppModel::modeChanged, this, &MainWindow::updateModePicker);
    // Each message is shown once the turn that set it ends: a sheet that says
    // the failure in its own line takes it back first, so it is not said
    // twice. Messages set in one turn are each kept.
    connect(model, &AppModel::errorMessageChanged, this, [this] {
        const std::optional<QString> said = m_model->errorMessage();
        QMetaObject::invokeMethod(
            this,
            [self = QPointer<MainWindow>(this), said] {
                if (!self) {
                    return;
                }
                if (!said) {
                    // A message set since is shown by its own turn, in order.
                    if (!self->m_model->errorMessage()) {
                        self->updateErrorAlert();
                    }
                } else if (self->m_model->errorMessage()) {
                    self->showErrorAlert(*said);
                }
            },
            Qt::QueuedConnection);
    });
    connect(model, &AppModel::savingStoppedChanged, this, &MainWindow::refuseEdits);
    ErrorAlertWindows::addMainWindow(this);
    updateDetail();
    updateRefreshButton();
    updateModePicker();
    refuseEdits();
    // The window opens with the focus on the library, where the work starts
    // (and shows there), rather than on the first button Qt finds.
    m_sidebar->list()->setFocus(Qt::OtherFocusReason);
}

MainWindow::~MainWindow()
{
    if (m_startTask) {
        m_startTask->cancel();
    }
}

void MainWindow::buildToolbar()
{
    auto *toolbar = new QToolBar(QStringLiteral("Toolbar"), this);
    toolbar->setObjectName(QStringLiteral("mainToolbar"));
    toolbar->setMovable(false);
    toolbar->setFloatable(false);
    toolbar->setContextMenuPolicy(Qt::PreventContextMenu);
    toolbar->setIconSize(QSize(18, 18));
    addToolBar(Qt::TopToolBarArea, toolbar);

    const auto makeButton = [this](const QString &symbol) {
        auto *button = new QToolButton(this);
        button->setIcon(symbolIcon(symbol));
        button->setAutoRaise(true);
        // Reached by Tab; a click leaves the focus where it was.
        button->setFocusPolicy(Qt::TabFocus);
        return button;
    };

    m_homeButton = makeButton(QStringLiteral("house.fill"));
    m_homeButton->setToolTip(QStringLiteral("Home"));
    m_homeButton->setAccessibleName(QStringLiteral("Home"));
    connect(m_homeButton, &QToolButton::clicked, this, [this] {
        leavePageAsking(
            this, *m_model, QStringLiteral("go home"), [this] { m_model->selectApp(std::nullopt); }, {},
            Leaving::workspace);
    });

    m_sidebarButton = makeButton(QStringLiteral("sidebar.left"));
    m_sidebarButton->setToolTip(QStringLiteral("Hide Sidebar"));
    m_sidebarButton->setAccessibleName(QStringLiteral("Hide Sidebar"));
    connect(m_sidebarButton, &QToolButton::clicked, this, &MainWindow::toggleSidebar);

    auto *leading = new QWidget(toolbar);
    auto *leadingLayout = new QHBoxLayout(leading);
    leadingLayout->setContentsMargins(0, 0, 0, 0);
    leadingLayout->setSpacing(4);
    leadingLayout->addWidget(m_homeButton, 0, Qt::AlignVCenter);
    leadingLayout->addWidget(m_sidebarButton, 0, Qt::AlignVCenter);
    toolbar->addWidget(leading);

    auto *spacer = new QWidget(toolbar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar->addWidget(spacer);

    // The workspace pane's own items for its mode sit before the window's.
    m_workspaceItems = new QWidget(toolbar);
    m_workspaceItems->setObjectName(QStringLiteral("workspaceToolbarSlot"));
    auto *workspaceLayout = new QHBoxLayout(m_workspaceItems);
    workspaceLayout->setContentsMargins(0, 0, 8, 0);
    workspaceLayout->setSpacing(0);
    m_workspaceItems->setFixedHeight(workspaceItemsHeight);
    toolbar->addWidget(m_workspaceItems);

    m_refreshButton = makeButton(QStringLiteral("arrow.clockwise"));
    m_refreshButton->setToolTip(QStringLiteral("Refresh"));
    m_refreshButton->setAccessibleName(QStringLiteral("Refresh"));
    m_refreshButton->setGraphicsEffect(new QGraphicsOpacityEffect(m_refreshButton));
    // Dimmed while it has nothing to refresh; its ring is not.
    addFocusRing(m_refreshButton, 5);
    connect(m_refreshButton, &QToolButton::clicked, this, [this] {
        const auto app = m_model->selectedApp();
        if (!app || app->kind == TrackedAppKind::temporary) {
            return;
        }
        m_model->refreshSelectedApp(true);
    });
    toolbar->addWidget(m_refreshButton);

    m_modePicker = new QComboBox(toolbar);
    m_modePicker->setAccessibleName(QStringLiteral("Mode"));
    m_modePicker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    m_modePicker->setFocusPolicy(Qt::TabFocus);
    for (const AppModel::Mode mode : {AppModel::Mode::keywords, AppModel::Mode::ratings, AppModel::Mode::priceLocalize,
                                      AppModel::Mode::appStorePage}) {
        m_modePicker->addItem(modeTitle(mode), QVariant::fromValue(static_cast<int>(mode)));
    }
    // Choosing asks the model; the picker then follows the model's mode.
    connect(m_modePicker, &QComboBox::activated, this, [this](int index) {
        const auto mode = static_cast<AppModel::Mode>(m_modePicker->itemData(index).toInt());
        updateModePicker();
        if (mode == m_model->mode()) {
            return;
        }
        leavePageAsking(this, *m_model, QStringLiteral("switch to ") + modeTitle(mode),
                        [this, mode] { m_model->selectMode(mode); }, {}, Leaving::workspace);
    });
    toolbar->addWidget(m_modePicker);
}

MainWindow::Detail MainWindow::detail() const
{
    if (m_model->isLoading()) {
        return Detail::loading;
    }
    return m_model->selectedApp() ? Detail::workspace : Detail::home;
}

QWidget *MainWindow::detailWidget() const
{
    return m_detail->currentWidget();
}

bool MainWindow::isSidebarVisible() const
{
    return !m_sidebar->isHidden();
}

void MainWindow::updateDetail()
{
    const Detail shown = detail();
    if (shown != Detail::workspace && m_workspace) {
        // Without a selected app there is no pane: the next selection starts
        // a fresh one. It may be inside one of its own handlers, so later.
        m_detail->removeWidget(m_workspace);
        m_workspace->hide();
        m_workspace->deleteLater();
        m_workspace = nullptr;
    }
    switch (shown) {
    case Detail::loading:
        m_detail->setCurrentWidget(m_loadingPage);
        break;
    case Detail::home:
        m_detail->setCurrentWidget(m_home);
        break;
    case Detail::workspace:
        // The pane stays while the selection changes; it resets itself.
        if (!m_workspace) {
            m_workspace = new AppWorkspaceView(m_model, m_detail);
            connect(m_workspace, &AppWorkspaceView::openSettingsRequested, this, [this] { openSettingsWindow(m_model); });
            m_detail->addWidget(m_workspace);
            m_workspaceItems->layout()->addWidget(m_workspace->takeToolbarItems());
            orderToolbarTabStops();
        }
        m_detail->setCurrentWidget(m_workspace);
        break;
    }
}

// Tab walks the toolbar as the eye reads it, left to right: the pane's own
// items (made with the pane, after the window's) come between the leading
// buttons and Refresh.
void MainWindow::orderToolbarTabStops()
{
    QList<QWidget *> items;
    for (QWidget *next = m_sidebarButton->nextInFocusChain(); next && next != m_sidebarButton;
         next = next->nextInFocusChain()) {
        // Qt orders only widgets that take the focus.
        if (m_workspaceItems->isAncestorOf(next) && next->focusPolicy() != Qt::NoFocus) {
            items.append(next);
        }
    }
    QWidget *previous = m_sidebarButton;
    for (QWidget *item : std::as_const(items)) {
        QWidget::setTabOrder(previous, item);
        previous = item;
    }
    QWidget::setTabOrder(previous, m_refreshButton);
    QWidget::setTabOrder(m_refreshButton, m_modePicker);
}

void MainWindow::updateRefreshButton()
{
    const auto app = m_model->selectedApp();
    // Another app's ratings refresh, still ending, would swallow a click here.
    const bool waiting = m_model->mode() == AppModel::Mode::ratings && m_model->isRefreshingRatingsOfAnotherApp();
    const bool active = app && app->kind != TrackedAppKind::temporary && !waiting;
    m_refreshButton->setEnabled(!waiting);
    if (auto *effect = qobject_cast<QGraphicsOpacityEffect *>(m_refreshButton->graphicsEffect())) {
        effect->setOpacity(active ? 1.0 : 0.38);
    }
}

void MainWindow::updateModePicker()
{
    const int index = m_modePicker->findData(QVariant::fromValue(static_cast<int>(m_model->mode())));
    if (index >= 0 && index != m_modePicker->currentIndex()) {
        m_modePicker->setCurrentIndex(index);
    }
}

void MainWindow::toggleSidebar()
{
    const bool show = m_sidebar->isHidden();
    m_sidebar->setVisible(show);
    const QString label = show ? QStringLiteral("Hide Sidebar") : QStringLiteral("Show Sidebar");
    m_sidebarButton->setToolTip(label);
    m_sidebarButton->setAccessibleName(label);
}

void MainWindow::showAddAppSheet()
{
    if (m_addApp) {
        m_addApp->raise();
        return;
    }
    m_addApp = new AddAppView(m_model, this);
    // An app added is selected: the keyboard goes on from its row in the
    // sidebar. A cancel goes back to where the sheet was opened from.
    returnFocusOnClose(m_addApp, [this, opener = QPointer<QWidget>(QApplication::focusWidget())](int result) {
        if (result == QDialog::Accepted) {
            return static_cast<QWidget *>(m_sidebar->list());
        }
        return opener && opener->window() == this ? opener.data() : nullptr;
    });
    m_addApp->open();
}

void MainWindow::refuseEdits()
{
    if (!m_model->savingStopped()) {
        return;
    }
    // Nothing can be saved: no control takes an edit that would be lost.
    // What is on screen stays to be read; the bar says why and what to do.
    const QString refusal = SavingStoppedBar::title();
    QPointer<QWidget> focused = QApplication::focusWidget();
    m_splitter->setEnabled(false);
    m_splitter->setToolTip(refusal);
    if (QToolBar *toolbar = findChild<QToolBar *>(QStringLiteral("mainToolbar"))) {
        toolbar->setEnabled(false);
        toolbar->setToolTip(refusal);
    }
    if (auto *addApp = findChild<QAction *>(QStringLiteral("addAppShortcut"))) {
        addApp->setEnabled(false);
    }
    // A sheet open now closes as its Cancel would, unless it saves: that one
    // stays with its text and says that it cannot be saved. Alerts and a
    // quit's own sheet stay.
    for (QDialog *sheet : findChildren<QDialog *>()) {
        if (!sheet->isVisible() || qobject_cast<QMessageBox *>(sheet)
            || sheet->objectName() == QLatin1String("quitSavingSheet")
            || sheet->objectName() == QLatin1String("updateCheckProgress")) {
            continue;
        }
        if (sheet->findChild<WriteWaitNotice *>()) {
            // A window of its own: it takes no part in the controls above.
            sheet->setEnabled(true);
        } else {
            sheet->reject();
        }
    }
    // Keys go to the window itself, which takes none of them, rather than
    // to whatever the disabled controls passed the focus on to.
    if (focused && focused->window() == this && !focused->isEnabled()) {
        setFocus(Qt::OtherFocusReason);
    }
}

void MainWindow::updateErrorAlert()
{
    const std::optional<QString> message = m_model->errorMessage();
    if (!message) {
        // Dismissed elsewhere (another window's alert): close this one too.
        ErrorAlertWindows::closed(this);
        if (m_alert) {
            QPointer<QMessageBox> alert = m_alert;
            m_alert = nullptr;
            alert->close();
        }
        return;
    }
    showErrorAlert(*message);
}

void MainWindow::showErrorAlert(const QString &said)
{
    const std::optional<QString> message = said;
    if (m_alert) {
        // A later failure must not wipe out one the user has not read yet
        // (the temporary-storage notice at start-up, say): each stays, in order.
        const QString shown = m_alert->informativeText();
        if (!shown.split(QStringLiteral("\n\n")).contains(*message)) {
            m_alert->setInformativeText(shown + QStringLiteral("\n\n") + *message);
        }
        return;
    }
    // Another window (the settings window, another main window) shows it.
    if (!ErrorAlertWindows::shows(this, *message)) {
        return;
    }
    ErrorAlertWindows::opened(this);
    QPointer<MainWindow> self(this);
    m_alert = ModalSeam::alert(this, *message, [self] {
        if (!self) {
            return;
        }
        ErrorAlertWindows::closed(self);
        self->m_alert = nullptr;
        if (self->m_model->errorMessage()) {
            self->m_model->clearErrorMessage();
        }
    });
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (event->spontaneous() || !m_wasHidden) {
        return;
    }
    m_wasHidden = false;
    // Each appearance loads again; the model keeps no record of earlier runs.
    if (m_startTask) {
        m_startTask->cancel();
    }
    m_startTask = m_model->start();
    if (m_model->errorMessage()) {
        updateErrorAlert();
    }
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    QMainWindow::closeEvent(event);
    if (event->isAccepted()) {
        m_wasHidden = true;
        if (m_startTask) {
            m_startTask->cancel();
        }
    }
}

} // namespace obrel
