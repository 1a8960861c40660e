#include "Application.h"

#include "HandOver.h"
#include "HomeView.h"
#include "MainWindow.h"
#include "QuitSignals.h"
#include "Settings/SettingsWindowController.h"
#include "AppModel/AppModel.h"
#include "AppModel/UserChanges.h"
#include "Platform/Defaults.h"
#include "Platform/UserFacingError.h"
#include "Platform/LiveAnalyticsClient.h"
#include "Platform/Notifications.h"
#include "Platform/Updater.h"
#include "Storage/DatabaseClaim.h"
#include "Storage/DatabaseStore.h"
#include "Widgets/ErrorAlertWindows.h"
#include "Widgets/ModalSeam.h"
#include "Widgets/OneQuestion.h"
#include "Widgets/ShortcutPriority.h"
#include "Widgets/Theme.h"
#include "Widgets/WriteWaitNotice.h"

#include <QAction>
#include <QApplication>
#include "Widgets/ExternalUrl.h"
#include <QCloseEvent>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

namespace obrel {

namespace {

ObrelApplication *runningApplication = nullptr;

// On a window whose closing would lose typed edits: the user was asked, and
// chose to close it; or the question is open.
constexpr const char *closeApproved = "obrelCloseApproved";
constexpr const char *closeAsked = "obrelCloseAsked";

// "Your edits to … are not saved.\n\nIf you quit now, they will be lost.":
// what `act` done now loses, named, with a button to keep it and one to go
// on. `oneThing`: what is lost is one change said in the singular ("The
// notes of … could not be saved"), "it"; edits, or several, are "they".
ModalQuestion lossQuestion(const QString &title, const QStringList &lost, bool oneThing, const QString &act,
                           const QString &keep, const QString &anyway)
{
    return ModalQuestion{title,
                         lost.join(QStringLiteral("\n\n")) + QStringLiteral("\n\nIf you ") + act +
                             QStringLiteral(" now, ") +
                             (oneThing ? QStringLiteral("it will be lost.") : QStringLiteral("they will be lost.")),
                         {ModalButton{keep, ModalButtonRole::cancel}, ModalButton{anyway, ModalButtonRole::destructive}}};
}

// "Quit Anyway?" over what a quit now would lose.
ModalQuestion quitLossQuestion(const QStringList &lost, bool oneThing)
{
    return lossQuestion(QStringLiteral("Quit Anyway?"), lost, oneThing, QStringLiteral("quit"),
                        QStringLiteral("Don\u2019t Quit"), QStringLiteral("Quit Anyway"));
}

// Whether `object` sits in `window` or in a sheet over it.
bool isInside(const QObject *object, const QWidget *window)
{
    for (; object; object = object->parent()) {
        if (object == window) {
            return true;
        }
    }
    return false;
}

// A check may wait up to the feed's time-out; this small window says that it
// runs until the answer arrives.
QDialog *showUpdateCheckProgress(QWidget *parent)
{
    auto *window = new QDialog(parent);
    window->setObjectName(QStringLiteral("updateCheckProgress"));
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(QStringLiteral("Software Update"));
    auto *column = new QVBoxLayout(window);
    column->setContentsMargins(20, 18, 20, 18);
    column->setSpacing(10);
    column->addWidget(new QLabel(QStringLiteral("Checking for updates\u2026"), window));
    auto *bar = new QProgressBar(window);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedWidth(260);
    column->addWidget(bar);
    window->show();
    return window;
}

QCoro::Task<void> runUpdateCheck(QPointer<ObrelApplication> application, Updater *updater, QPointer<QWidget> parent)
{
    QPointer<QDialog> progress = showUpdateCheckProgress(parent);
    const UpdateCheckResult result = co_await updater->checkForUpdates();
    if (progress) {
        progress->close();
    }
    if (!application) {
        co_return;
    }
    QWidget *anchor = parent ? parent.data() : nullptr;
    const QString title = QStringLiteral("Software Update");
    if (result.outcome == UpdateCheckResult::Outcome::newerVersionAvailable && result.downloadUrl.isValid()) {
        const QUrl download = result.downloadUrl;
        ModalSeam::ask(anchor,
                       ModalQuestion{title,
                                     result.message,
                                     {ModalButton{QStringLiteral("Later"), ModalButtonRole::cancel},
                                      ModalButton{QStringLiteral("Download"), ModalButtonRole::normal}}},
                       [download](const QString &button) {
                           if (button == QLatin1String("Download")) {
                               openExternalUrl(download);
                           }
                       });
    } else {
        ModalSeam::alert(anchor, result.message, {}, title);
    }
    emit application->updateCheckFinished();
}

} // namespace

QString applicationVersion()
{
#ifdef OBREL_VERSION
    return QStringLiteral(OBREL_VERSION);
#else
    return QStringLiteral("1.0.0");
#endif
}

QString applicationBuild()
{
#ifdef OBREL_BUILD_NUMBER
    return QStringLiteral(OBREL_BUILD_NUMBER);
#else
    return QStringLiteral("1");
#endif
}

ObrelApplication::ObrelApplication(StartOptions options, QObject *parent, std::unique_ptr<DatabaseClaim> claim)
    : QObject(parent), m_options(std::move(options)), m_defaults(m_options.defaults ? m_options.defaults : &Defaults::shared()),
      m_claim(std::move(claim))
{
    runningApplication = this;
    QCoreApplication::setApplicationVersion(applicationVersion());
    installApplicationShortcutPriority();

    // 1. Appearance and font size, followed from now on.
    applyPreferences();
    connect(m_defaults, &Defaults::changed, this, [this](const QString &key) {
        if (key == Defaults::appearanceKey || key == Defaults::fontSizeKey) {
            applyPreferences();
        }
    });
    // A preference that could not be written is said where every failure is.
    connect(m_defaults, &Defaults::saveFailed, this, [this](const QString &message) {
        model()->present(MessageError(message));
    });

    // 2. The updater, started at once.
    m_updater = std::make_unique<Updater>(m_options.updateFeedUrl.isEmpty() ? Updater::defaultFeedUrl() : m_options.updateFeedUrl,
                                          applicationVersion(),
                                          m_options.transport ? *m_options.transport : HttpTransport::shared());
    m_updater->start();

    // 3–4. Usage analytics from the stored switch.
    setAnalyticsBundleInfo(AnalyticsBundleInfo{applicationVersion(), applicationBuild()});
    configureAnalytics(m_defaults->analyticsEnabled());

    // 5. The model is made when the first window's content is built.

    // The application's own commands, one of each for every window's menu
    // and every sheet.
    m_newWindowAction = new QAction(QStringLiteral("New Window"), this);
    m_newWindowAction->setObjectName(QStringLiteral("newWindowAction"));
    m_newWindowAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    connect(m_newWindowAction, &QAction::triggered, this, [this] { openMainWindow(); });
    m_quitAction = new QAction(QStringLiteral("Quit obrel"), this);
    m_quitAction->setObjectName(QStringLiteral("quitAction"));
    m_quitAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    m_quitAction->setMenuRole(QAction::QuitRole);
    connect(m_quitAction, &QAction::triggered, this, &ObrelApplication::quit);
    qApp->installEventFilter(this);
    // A log-out (SIGTERM), Ctrl+C in a terminal or a closed terminal quits as Quit does.
    m_quitSignals = new QuitSignals([this](int) { quitOnSignal(); }, this);

    // Later starts on the database ask for a window from the moment it is ours.
    if (m_claim && m_claim->isHeld()) {
        m_listener = new HandOverListener(m_claim->databasePath(), [this] {
            MainWindow *window = openMainWindow();
            window->raise();
            window->activateWindow();
        }, this);
    }
}

ObrelApplication::~ObrelApplication()
{
    // The model ends after the members declared below it: what it says
    // while it ends reaches no quit.
    if (m_model) {
        disconnect(m_model.get(), nullptr, this, nullptr);
    }
    for (const QPointer<MainWindow> &window : std::as_const(m_windows)) {
        delete window.data();
    }
    if (QWidget *settings = settingsWindow()) {
        delete settings;
    }
    // The analytics client outlives no program: its send under way ends now,
    // while the transport it waits on still lives.
    endAnalytics();
    if (runningApplication == this) {
        runningApplication = nullptr;
    }
}

ObrelApplication *ObrelApplication::current()
{
    return runningApplication;
}

AppModel *ObrelApplication::model()
{
    if (!m_model) {
        const QString claimed = m_claim ? m_claim->databasePath() : QString();
        m_model = m_options.makeModel ? m_options.makeModel() : AppModel::live({}, std::move(m_claim));
        // At once, before any window's alert (they show it once the turn ends).
        connect(m_model.get(), &AppModel::errorMessageChanged, this, &ObrelApplication::takeFailureIntoTheQuit);
        // The hand-over follows the claim: a start that fell back to
        // temporary storage let the library go, and a later start opens it.
        if (m_listener && m_model->database().path() != claimed) {
            delete m_listener;
            m_listener = nullptr;
        }
    }
    return m_model.get();
}

qreal ObrelApplication::interfaceFontSize() const
{
    return static_cast<qreal>(m_defaults->fontSize());
}

void ObrelApplication::applyPreferences()
{
    const qreal fontSize = interfaceFontSize();
    Theme::shared().apply(m_defaults->appearance(), fontSize);
    for (QWidget *window : QApplication::topLevelWidgets()) {
        window->setProperty("appInterfaceFontSize", fontSize);
    }
}

MainWindow *ObrelApplication::openMainWindow()
{
    auto *window = new MainWindow(model());
    window->setProperty("appInterfaceFontSize", interfaceFontSize());
    installMenus(window);
    m_windows.removeIf([](const QPointer<MainWindow> &existing) { return existing.isNull(); });
    m_windows.append(window);
    window->show();
    if (!m_toldLostChanges) {
        m_toldLostChanges = true;
        tellChangesLostLastTime(window);
    }
    return window;
}

QList<MainWindow *> ObrelApplication::mainWindows() const
{
    QList<MainWindow *> windows;
    for (const QPointer<MainWindow> &window : m_windows) {
        if (window) {
            windows.append(window);
        }
    }
    return windows;
}

void ObrelApplication::installMenus(MainWindow *window)
{
    QMenuBar *bar = window->menuBar();

    QMenu *file = bar->addMenu(QStringLiteral("&File"));
    file->addAction(m_newWindowAction);
    file->addSeparator();
    QAction *addKeywords = file->addAction(QStringLiteral("Add Keywords"));
    addKeywords->setObjectName(QStringLiteral("addKeywordsAction"));
    addKeywords->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_K));
    connect(addKeywords, &QAction::triggered, this, &ObrelApplication::postAddKeywords);
    // Nothing added could be saved once saving has stopped.
    const auto allowAdding = [this, addKeywords] { addKeywords->setEnabled(!model()->savingStopped()); };
    connect(model(), &AppModel::savingStoppedChanged, addKeywords, allowAdding);
    allowAdding();
    file->addSeparator();
    QAction *settings = file->addAction(QStringLiteral("Settings…"));
    settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    settings->setMenuRole(QAction::PreferencesRole);
    connect(settings, &QAction::triggered, this, [this] { openSettingsWindow(model()); });
    file->addSeparator();
    QAction *close = file->addAction(QStringLiteral("Close Window"));
    close->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    connect(close, &QAction::triggered, window, &QWidget::close);
    file->addAction(m_quitAction);

    QMenu *help = bar->addMenu(QStringLiteral("&Help"));
    QAction *helpPage = help->addAction(QStringLiteral("Obrel Help"));
    helpPage->setShortcut(QKeySequence(QStringLiteral("Ctrl+?")));
    connect(helpPage, &QAction::triggered, this, &ObrelApplication::openHelp);
    help->addSeparator();
    QAction *about = help->addAction(QStringLiteral("About obrel"));
    about->setMenuRole(QAction::AboutRole);
    connect(about, &QAction::triggered, window, [window] {
        ModalSeam::alert(window, QStringLiteral("obrel %1 (%2)\nLocal App Store research.").arg(applicationVersion(), applicationBuild()),
                         {}, QStringLiteral("About obrel"));
    });
    QAction *checkAction = help->addAction(QStringLiteral("Check for Updates…"));
    checkAction->setObjectName(QStringLiteral("checkForUpdatesAction"));
    checkAction->setEnabled(m_updater->canCheckForUpdates());
    connect(m_updater.get(), &Updater::canCheckForUpdatesChanged, checkAction,
            [this, checkAction] { checkAction->setEnabled(m_updater->canCheckForUpdates()); });
    connect(checkAction, &QAction::triggered, window, [this, window] { checkForUpdates(window); });
}

bool ObrelApplication::eventFilter(QObject *watched, QEvent *event)
{
    // Closing the last window quits: with writes still queued, as Quit does.
    if (event->type() == QEvent::Close && !m_quitApproved) {
        auto *window = qobject_cast<QWidget *>(watched);
        if (window && isLastWindow(window) && (m_quitting || writesWaiting() > 0 || !unsavedChanges().isEmpty())) {
            event->ignore();
            quit();
            return true;
        }
        // Another window (Settings too): what is typed in it, and in its
        // sheets, goes with it (unless a quit was already told to lose it).
        if ((qobject_cast<MainWindow *>(window) || (window && window == settingsWindow())) && window->isVisible() &&
            !isLastWindow(window) && m_model && !window->property(closeApproved).toBool() && !m_unsavedGivenUp) {
            const QStringList typed = m_model->userChanges().typedIn([window](const QObject *editor) {
                return isInside(editor, window);
            });
            if (!typed.isEmpty()) {
                event->ignore();
                askToCloseAnyway(window, typed);
                return true;
            }
        }
    }
    // A sheet blocks its window's menu bar and, being the active window, its
    // shortcuts: the sheet carries the application's commands itself, as
    // does every other window without the menus (Settings).
    if (event->type() == QEvent::Show) {
        auto *widget = qobject_cast<QWidget *>(watched);
        const bool carries = widget && widget->isWindow() && !qobject_cast<QMainWindow *>(widget) &&
                             (qobject_cast<QDialog *>(widget) || widget->windowType() == Qt::Window);
        if (carries) {
            for (QAction *command : {m_newWindowAction, m_quitAction}) {
                if (!widget->actions().contains(command)) {
                    widget->addAction(command);
                }
            }
        }
    }
    // The desktop may give a window its activation back after a sheet in
    // front of it has opened (one sheet closing as the next opens, as a
    // quit called off and asked again does): the keys would then go to the
    // window the sheet blocks, which takes none. The sheet in front takes
    // the activation instead.
    if (event->type() == QEvent::WindowActivate) {
        auto *window = qobject_cast<QWidget *>(watched);
        QWidget *modal = QApplication::activeModalWidget();
        if (window && window->isWindow() && modal && isBlockedBy(window, modal)) {
            QTimer::singleShot(0, modal, [modal = QPointer<QWidget>(modal)] {
                if (modal && modal->isVisible() && QApplication::activeModalWidget() == modal &&
                    !modal->isActiveWindow()) {
                    modal->raise();
                    modal->activateWindow();
                }
            });
        }
    }
    return QObject::eventFilter(watched, event);
}

bool ObrelApplication::isBlockedBy(const QWidget *window, const QWidget *modal)
{
    // A window of the modal's own (an alert it opened) is not.
    for (const QWidget *own = window; own; own = own->parentWidget() ? own->parentWidget()->window() : nullptr) {
        if (own == modal) {
            return false;
        }
    }
    if (modal->windowModality() == Qt::ApplicationModal) {
        return true;
    }
    // Window-modal: the windows it is over.
    for (const QWidget *over = modal->parentWidget(); over; over = over->parentWidget()) {
        if (over->window() == window) {
            return true;
        }
    }
    return false;
}

qsizetype ObrelApplication::writesWaiting() const
{
    return m_model ? m_model->database().waitingChanges().size() : 0;
}

bool ObrelApplication::isLastWindow(const QWidget *window)
{
    const auto endsProgram = [](const QWidget *widget) {
        return widget->isWindow() && !widget->parentWidget() && widget->testAttribute(Qt::WA_QuitOnClose) &&
               !qobject_cast<const QDialog *>(widget);
    };
    if (!endsProgram(window) || !window->isVisible()) {
        return false;
    }
    const QList<QWidget *> windows = QApplication::topLevelWidgets();
    return std::none_of(windows.cbegin(), windows.cend(), [&](const QWidget *other) {
        return other != window && other->isVisible() && endsProgram(other);
    });
}

QWidget *ObrelApplication::quitAnchor() const
{
    // The window the user works in (Settings too), or the one last in use
    // while none is active.
    if (QWidget *inUse = ErrorAlertWindows::windowInUse()) {
        return inUse;
    }
    const QList<MainWindow *> windows = mainWindows();
    for (MainWindow *window : windows) {
        if (window->isVisible()) {
            return window;
        }
    }
    QWidget *settings = settingsWindow();
    return settings && settings->isVisible() ? settings : nullptr;
}

QDialog *ObrelApplication::quitSavingSheet() const
{
    return m_savingSheet;
}

void ObrelApplication::quit()
{
    // One question at a time: the one open (the quit's own, or a window's
    // "Close Window Anyway?") is answered first. A log-out, with no one to
    // answer, goes on past a window's question.
    if (m_quitting || m_discardQuestion || !m_quitBySignal) {
        if (QWidget *open = openQuestion()) {
            raiseQuestion(open);
            return;
        }
        if (m_quitting) {
            return;
        }
    }
    // What the user typed and is not saved (a failed save, a sheet's or the
    // page editor's edits): never closed unasked.
    QStringList names;
    bool oneThing = false;
    if (const QStringList failed = unsavedChanges(&names, &oneThing); !failed.isEmpty()) {
        askToDiscardFailedSaves(failed, names, oneThing);
        return;
    }
    // Open sheets close first, as their Cancel would; one whose save waits
    // stays open with it, so a save that fails still has its text.
    for (bool closed = true; closed;) {
        closed = false;
        for (QWidget *window : QApplication::topLevelWidgets()) {
            auto *sheet = qobject_cast<QDialog *>(window);
            if (sheet && sheet->isVisible() && !sheet->property(WriteWaitNotice::waitingProperty).toBool() &&
                sheet->close()) {
                closed = true;
                break;
            }
        }
    }
    if (writesWaiting() == 0) {
        endQuit();
        return;
    }
    m_quitting = true;
    m_failedAtQuit.clear();
    m_failureSentences.clear();
    m_quitSays = m_model->database().waitingChanges();
    const int round = ++m_quitRound;
    showQuitSavingSheet();
    waitForWritesThenQuit(round);
}

void ObrelApplication::showQuitSavingSheet()
{
    auto *sheet = new QDialog(quitAnchor());
    sheet->setObjectName(QStringLiteral("quitSavingSheet"));
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowTitle(QStringLiteral("Saving Changes"));
    sheet->setWindowModality(Qt::WindowModal);
    auto *column = new QVBoxLayout(sheet);
    column->setContentsMargins(22, 20, 22, 20);
    column->setSpacing(10);
    auto *title = new QLabel(QStringLiteral("Saving changes\u2026"), sheet);
    title->setFont(Theme::font(15, QFont::DemiBold));
    column->addWidget(title);
    auto *detail = new QLabel(QStringLiteral("Another program is using the database. obrel quits as soon as your "
                                             "changes are saved. To keep obrel open, choose Don\u2019t Quit or "
                                             "press Escape."),
                              sheet);
    detail->setWordWrap(true);
    detail->setFixedWidth(320);
    column->addWidget(detail);
    auto *bar = new QProgressBar(sheet);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedWidth(320);
    column->addWidget(bar);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *stay = new QPushButton(QStringLiteral("Don\u2019t Quit"), sheet);
    stay->setObjectName(QStringLiteral("dontQuitButton"));
    connect(stay, &QPushButton::clicked, sheet, &QDialog::reject);
    buttons->addWidget(stay);
    column->addLayout(buttons);
    // Escape and the button call the quit off; nothing is lost.
    connect(sheet, &QDialog::rejected, this, [this, sheet] {
        if (m_savingSheet == sheet) {
            abandonQuit();
        }
    });
    m_savingSheet = sheet;
    sheet->open();
    OneQuestion::hold(sheet);
}

void ObrelApplication::quitOnSignal()
{
    m_quitBySignal = true;
    if (m_quitting && m_quitQuestion) {
        rememberLostChanges();
        endQuit();
        return;
    }
    // What a field's own leaving would store (a price typed and taken) is
    // stored as that does: only what cannot be is lost.
    if (m_model && !m_unsavedGivenUp) {
        m_model->userChanges().settle([](const QObject *) { return true; });
    }
    // "Quit Anyway?" open over sheets whose saves failed is answered so: what
    // it named is what is lost, and the next start says so.
    if (m_discardQuestion) {
        discardFailedSavesAndQuit();
        return;
    }
    QStringList names;
    if (!unsavedChanges(&names).isEmpty()) {
        m_discardAsked = names;
        discardFailedSavesAndQuit();
        return;
    }
    quit();
}

QStringList ObrelApplication::unsavedChanges(QStringList *names, bool *oneThing) const
{
    // Once a quit was told to lose them, what is typed goes with the windows.
    if (!m_model || m_unsavedGivenUp) {
        return {};
    }
    QStringList sentences;
    const QStringList unsaved = m_model->userChanges().unsaved(&sentences);
    if (names) {
        *names = unsaved;
    }
    if (oneThing) {
        // A failed save is one thing; typed edits are edits, however many.
        *oneThing = sentences.size() == 1 && m_model->userChanges().failed().size() == 1;
    }
    return sentences;
}

QWidget *ObrelApplication::openQuestion() const
{
    if (m_quitQuestion) {
        return m_quitQuestion;
    }
    if (m_discardQuestion) {
        return m_discardQuestion;
    }
    if (m_quitting && m_savingSheet) {
        return m_savingSheet;
    }
    for (const QPointer<QMessageBox> &question : m_closeQuestions) {
        if (question && question->isVisible()) {
            return question;
        }
    }
    // A window's switch asking about typed text.
    return OneQuestion::open();
}

void ObrelApplication::raiseQuestion(QWidget *question)
{
    question->raise();
    question->activateWindow();
}

void ObrelApplication::askToCloseAnyway(QWidget *window, const QStringList &typed)
{
    // Asked once: a second close while it is open waits for the answer.
    if (window->property(closeAsked).toBool()) {
        return;
    }
    // One question at a time: the quit's, or another window's, is answered first.
    if (QWidget *open = openQuestion()) {
        raiseQuestion(open);
        return;
    }
    window->setProperty(closeAsked, true);
    QPointer<QWidget> closing(window);
    m_closeQuestions.removeIf([](const QPointer<QMessageBox> &question) { return question.isNull(); });
    m_closeQuestions += ModalSeam::ask(
        window,
        lossQuestion(QStringLiteral("Close Window Anyway?"), typed, false, QStringLiteral("close this window"),
                     QStringLiteral("Don\u2019t Close"), QStringLiteral("Close Anyway")),
        [closing](const QString &button) {
            if (!closing) {
                return;
            }
            closing->setProperty(closeAsked, false);
            if (button == QLatin1String("Close Anyway")) {
                closing->setProperty(closeApproved, true);
                closing->close();
            }
        });
    OneQuestion::hold(m_closeQuestions.last());
}

void ObrelApplication::askToDiscardFailedSaves(const QStringList &failed, const QStringList &names, bool oneThing)
{
    m_discardAsked = names;
    m_discardSentences = failed;
    // A save still waiting that fails while it is open is said in it.
    m_quitSays = m_model->database().waitingChanges();
    QPointer<ObrelApplication> self(this);
    QWidget *over = QApplication::activeModalWidget() ? QApplication::activeModalWidget() : quitAnchor();
    m_discardQuestion = ModalSeam::ask(
        over, quitLossQuestion(failed, oneThing),
        [self](const QString &button) {
            if (!self || self->m_discardAsked.isEmpty()) {
                return;
            }
            self->m_discardQuestion = nullptr;
            if (button == QLatin1String("Quit Anyway")) {
                self->discardFailedSavesAndQuit();
            } else {
                self->m_discardAsked.clear();
                self->m_quitSays.clear();
            }
        });
    OneQuestion::hold(m_discardQuestion);
}

void ObrelApplication::discardFailedSavesAndQuit()
{
    // What the user chose to lose is no news at the next start. What a
    // log-out loses unasked is, kept at once: it may end the program before
    // the quit does.
    if (m_quitBySignal) {
        m_lostUnasked += m_discardAsked;
        if (!m_lostUnasked.isEmpty()) {
            m_defaults->setValue(lostChangesKey, m_lostUnasked);
        }
    }
    m_discardAsked.clear();
    if (m_discardQuestion) {
        QPointer<QMessageBox> question = m_discardQuestion;
        m_discardQuestion = nullptr;
        question->close();
    }
    // What they held is given up: they close as the rest do.
    m_unsavedGivenUp = true;
    if (m_model) {
        m_model->userChanges().dropFailed();
    }
    quit();
}

QString ObrelApplication::changesSentence(const QStringList &changes)
{
    QStringList named;
    for (const QString &change : changes) {
        if (!change.isEmpty()) {
            named.append(change);
        }
    }
    const qsizetype count = changes.size();
    QString sentence = count == 1 ? QStringLiteral("1 change is") : QStringLiteral("%1 changes are").arg(count);
    sentence += QStringLiteral(" still waiting to be saved");
    if (!named.isEmpty()) {
        sentence += QStringLiteral(" (") + named.join(QStringLiteral("; ")) + QStringLiteral(")");
    }
    return sentence;
}

QString ObrelApplication::failureSentence(const QString &change, const QString &reason)
{
    return changeFailureSentence(change, reason);
}

QCoro::Task<void> ObrelApplication::waitForWritesThenQuit(int round)
{
    QPointer<ObrelApplication> self(this);
    const ChangesEnded ended = co_await m_model->database().changesEnded(m_quitWait);
    if (!self || !m_quitting || m_quitRound != round) {
        co_return;
    }
    switch (ended.outcome) {
    case ChangesEnded::Outcome::stored:
        endQuit();
        break;
    case ChangesEnded::Outcome::failed:
        // A log-out ends whatever happens: what failed is kept for the next
        // start to say.
        if (m_quitBySignal) {
            noteFailureAtQuit(ended.change, failureSentence(ended.change, ended.reason));
            rememberLostChanges();
            endQuit();
            break;
        }
        // The program stays: what could not be saved is said, once, here
        // (not again in the window's alert), and a sheet whose save it was
        // still holds the text.
        {
            noteFailureAtQuit(ended.change, failureSentence(ended.change, ended.reason));
            const QStringList failed = m_failedAtQuit;
            const QString said = m_failureSentences.join(QStringLiteral("\n\n"));
            abandonQuit();
            m_quitSays = failed;
            m_quitAlert = ModalSeam::alert(
                quitAnchor(), said + QStringLiteral(" obrel did not quit."),
                [self] {
                    if (self) {
                        self->m_quitSays.clear();
                    }
                },
                QStringLiteral("Not Saved"));
        }
        break;
    case ChangesEnded::Outcome::stillWaiting:
        co_await askToQuitAnyway(round);
        break;
    }
}

QCoro::Task<void> ObrelApplication::askToQuitAnyway(int round)
{
    if (m_quitBySignal) {
        rememberLostChanges();
        endQuit();
        co_return;
    }
    const QStringList waiting = m_model->database().waitingChanges();
    QPointer<ObrelApplication> self(this);
    m_questionMoot = false;
    const QString consequence = waiting.size() == 1 ? QStringLiteral("it will be lost.")
                                                    : QStringLiteral("they will be lost.");
    // In the saving sheet's place, which it takes: one sheet, one "Don't
    // Quit", at one place every time. The saving sheet stays, hidden, for
    // the quit it belongs to.
    QWidget *over = m_savingSheet && m_savingSheet->parentWidget() ? m_savingSheet->parentWidget()->window()
                                                                    : quitAnchor();
    if (m_savingSheet) {
        m_savingSheet->hide();
    }
    m_quitQuestion = ModalSeam::ask(
        over,
        ModalQuestion{QStringLiteral("Quit Anyway?"),
                      changesSentence(waiting) +
                          QStringLiteral(": another program is using the database. If you quit now, ") + consequence,
                      {ModalButton{QStringLiteral("Don\u2019t Quit"), ModalButtonRole::cancel},
                       ModalButton{QStringLiteral("Quit Anyway"), ModalButtonRole::destructive}}},
        [self, round](const QString &button) {
            if (!self || !self->m_quitting || self->m_quitRound != round) {
                return;
            }
            self->m_quitQuestion = nullptr;
            if (self->m_questionMoot) {
                self->endQuit();
            } else if (button == QLatin1String("Quit Anyway")) {
                // Lost as the user chose: not said again at the next start.
                self->endQuit();
            } else {
                self->abandonQuit();
            }
        });
    OneQuestion::hold(m_quitQuestion);
    // The changes may still be saved while the question is open: the quit
    // then goes on without an answer. One that fails meanwhile is said in the
    // question, which then waits for its answer.
    for (;;) {
        const ChangesEnded ended = co_await m_model->database().changesEnded(std::chrono::hours(24));
        if (!self || !m_quitting || m_quitRound != round) {
            co_return;
        }
        if (ended.outcome == ChangesEnded::Outcome::failed) {
            noteFailureAtQuit(ended.change, failureSentence(ended.change, ended.reason));
            continue;
        }
        if (ended.outcome == ChangesEnded::Outcome::stored && m_failedAtQuit.isEmpty() && writesWaiting() == 0) {
            m_questionMoot = true;
            if (m_quitQuestion) {
                m_quitQuestion->close();
            }
        }
        co_return;
    }
}

void ObrelApplication::noteFailureAtQuit(const QString &change, const QString &sentence)
{
    if (!m_failedAtQuit.contains(change)) {
        m_failedAtQuit.append(change);
        m_failureSentences.append(sentence);
    }
    // The question open says it: what failed, then what still waits.
    if (m_quitQuestion) {
        const QStringList still = m_model->database().waitingChanges();
        QString text = m_failureSentences.join(QStringLiteral("\n\n"));
        if (!still.isEmpty()) {
            text += QStringLiteral("\n\n") + changesSentence(still) + QLatin1Char('.');
        }
        text += QStringLiteral("\n\nIf you quit now, what was not saved will be lost.");
        m_quitQuestion->setInformativeText(text);
    }
}

void ObrelApplication::takeFailureIntoTheQuit()
{
    const std::optional<QString> message = m_model ? m_model->errorMessage() : std::nullopt;
    // Only while something of the quit's is there to say it.
    if (!message || m_quitSays.isEmpty() || !(m_quitting || m_discardQuestion || m_quitAlert)) {
        return;
    }
    for (const QString &change : std::as_const(m_quitSays)) {
        if (!isChangeFailureSentence(*message, change)) {
            continue;
        }
        if (m_quitting) {
            noteFailureAtQuit(change, *message);
        } else if (m_discardQuestion && !m_discardAsked.contains(change)) {
            // Among what the question says a quit now would lose.
            m_discardAsked.append(change);
            m_discardSentences.append(*message);
            m_discardQuestion->setInformativeText(quitLossQuestion(m_discardSentences, false).message);
        }
        m_model->clearErrorMessage();
        return;
    }
}

void ObrelApplication::rememberLostChanges()
{
    QStringList lost = m_lostUnasked + m_failedAtQuit;
    if (m_model) {
        lost += m_model->database().waitingChanges();
    }
    if (!lost.isEmpty()) {
        m_defaults->setValue(lostChangesKey, lost);
    }
}

void ObrelApplication::tellChangesLostLastTime(QWidget *window)
{
    if (!m_defaults->contains(lostChangesKey)) {
        return;
    }
    const QStringList lost = m_defaults->value(lostChangesKey).toStringList();
    m_defaults->setValue(lostChangesKey, QVariant());
    if (lost.isEmpty()) {
        return;
    }
    QStringList named;
    for (const QString &change : lost) {
        if (!change.isEmpty()) {
            named.append(change);
        }
    }
    QString message = lost.size() == 1 ? QStringLiteral("When obrel last quit, 1 change was not saved")
                                       : QStringLiteral("When obrel last quit, %1 changes were not saved").arg(lost.size());
    message += named.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + named.join(QStringLiteral("; ")) + QLatin1Char('.');
    ModalSeam::alert(window, message, {}, QStringLiteral("Changes Not Saved"));
}

void ObrelApplication::endQuit()
{
    m_quitting = false;
    ++m_quitRound;
    m_quitApproved = true;
    if (m_savingSheet) {
        QPointer<QDialog> sheet = m_savingSheet;
        m_savingSheet = nullptr;
        sheet->close();
    }
    QApplication::closeAllWindows();
}

void ObrelApplication::abandonQuit()
{
    m_lostUnasked.clear();
    m_quitSays.clear();
    m_unsavedGivenUp = false;
    m_quitBySignal = false;
    m_quitting = false;
    ++m_quitRound;
    if (m_savingSheet) {
        QPointer<QDialog> sheet = m_savingSheet;
        m_savingSheet = nullptr;
        sheet->close();
    }
}

void ObrelApplication::checkForUpdates(QWidget *parent)
{
    if (!m_updater->canCheckForUpdates()) {
        return;
    }
    runUpdateCheck(QPointer<ObrelApplication>(this), m_updater.get(), QPointer<QWidget>(parent));
}

void ObrelApplication::postAddKeywords()
{
    Notifications::defaultCenter().post(Notifications::addKeywords);
}

void ObrelApplication::openHelp()
{
    openExternalUrl(productPageUrl(QStringLiteral("support")));
}

std::unique_ptr<ObrelApplication> startApplication(StartOptions options)
{
    // The names place the preferences file and title every window and alert.
    QApplication::setApplicationName(QStringLiteral("obrel"));
    QApplication::setOrganizationName(QStringLiteral("obrel"));
    QApplication::setApplicationDisplayName(QStringLiteral("obrel"));
    const bool openWindow = options.openFirstWindow;
    std::unique_ptr<DatabaseClaim> claim;
    if (!options.makeModel) {
        try {
            claim = DatabaseStore::claimLive();
        } catch (const std::exception &) {
            // No application-data folder: opening says so.
        }
        if (claim && claim->heldElsewhere()) {
            return nullptr;
        }
    }
    auto application = std::make_unique<ObrelApplication>(std::move(options), nullptr, std::move(claim));
    if (openWindow) {
        application->openMainWindow();
    }
    return application;
}

QString unansweredHandOverMessage(const QString &databasePath)
{
    return QStringLiteral("Another copy of obrel has the database %1 open but did not answer. The file was left "
                          "untouched. Quit that copy of obrel, or end it if it does not respond, and open obrel again.")
        .arg(databasePath);
}

void handOverStart(const QString &databasePath, bool alert, std::function<void(int status)> finished)
{
    const auto answered = [databasePath, alert, finished](bool opened) {
        if (opened) {
            finished(0);
            return;
        }
        // The copy that had it let it go meanwhile (its start fell back to
        // temporary storage, or it quit): this start opens it itself.
        if (DatabaseClaim(databasePath).isHeld()) {
            finished(handOverDatabaseFree);
            return;
        }
        const QString message = unansweredHandOverMessage(databasePath);
        std::fprintf(stderr, "%s\n", qPrintable(message));
        if (alert) {
            ModalSeam::alert(nullptr, message, [finished] { finished(1); });
        } else {
            finished(1);
        }
    };
    // The running copy answers at once; its window may wait while its own
    // start still opens the database behind another program's lock.
    askForWindow(databasePath, std::chrono::seconds(5), std::chrono::seconds(60), answered);
}

} // namespace obrel
