#pragma once

#include "Storage/DatabaseClaim.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>

class QAction;
class QDialog;
class QMessageBox;

namespace obrel {

class AppModel;
class Defaults;
class HandOverListener;
class HttpTransport;
class MainWindow;
class QuitSignals;
class Updater;

// What the program starts with; the defaults are the live ones. Tests pass a
// model factory over a temporary store and stand-in services.
struct StartOptions {
    // Makes the one model of the process on first use (AppModel::live when
    // empty).
    std::function<std::unique_ptr<AppModel>()> makeModel;
    // The preferences (Defaults::shared() when null).
    Defaults *defaults = nullptr;
    // The update feed (Updater::defaultFeedUrl() when empty) and the transport
    // it is read through (the shared one when null).
    QUrl updateFeedUrl;
    HttpTransport *transport = nullptr;
    // Opens the first main window (main does; tests may not).
    bool openFirstWindow = true;
};

// The application structure: binds the appearance and font-size preferences,
// starts the updater, configures usage analytics from the stored switch,
// makes the one model on first use and opens main windows on it, with the
// menu commands every main window carries.
class ObrelApplication : public QObject {
    Q_OBJECT
public:
    // With `claim` (the live database's, held), the model opens the database
    // under it and later starts on the database are answered with a window.
    explicit ObrelApplication(StartOptions options, QObject *parent = nullptr,
                              std::unique_ptr<DatabaseClaim> claim = nullptr);
    ~ObrelApplication() override;

    // The running application structure, if any.
    static ObrelApplication *current();

    // The one model, made by the factory the first time it is read.
    AppModel *model();
    bool hasModel() const { return m_model != nullptr; }
    Defaults &defaults() const { return *m_defaults; }
    Updater &updater() const { return *m_updater; }

    // The font-size preference as every window receives it, unclamped.
    qreal interfaceFontSize() const;

    // A new main window on the one model (also the New Window command).
    MainWindow *openMainWindow();
    QList<MainWindow *> mainWindows() const;

    // How long a quit waits for changes still being saved before it asks
    // whether to quit anyway.
    static constexpr std::chrono::milliseconds quitWaitDefault{10'000};

    // Quit (its command, the last window closed, a log-out's signal): open
    // sheets close as their Cancel would, then every window, which ends the
    // program. Writes still queued (behind another program's lock) are
    // waited for first, with a sheet that says changes are being saved; when
    // the lock outlasts the wait, the user is asked whether to quit anyway
    // and lose them.
    void quit();
    // Where a quit no one could answer (a log-out) leaves the changes it
    // lost, for the next start to say. What the user chose to lose with
    // "Quit Anyway" is no news, and is not kept there.
    static inline const QString lostChangesKey = QStringLiteral("Obrel.changesLostAtQuit");
    // The sheet shown while a quit waits for changes to be saved, if any.
    QDialog *quitSavingSheet() const;
    void setQuitWait(std::chrono::milliseconds wait) { m_quitWait = wait; }

    // The menu commands.
    void checkForUpdates(QWidget *parent);
    void postAddKeywords();
    static void openHelp();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

signals:
    // A check for updates ended and its answer was shown (tests wait on it).
    void updateCheckFinished();

private:
    void applyPreferences();
    void installMenus(MainWindow *window);
    qsizetype writesWaiting() const;
    // Whether `window` is the last window whose closing ends the program.
    static bool isLastWindow(const QWidget *window);
    QWidget *quitAnchor() const;
    // Whether the modal `modal` keeps input from the top-level `window`.
    static bool isBlockedBy(const QWidget *window, const QWidget *modal);
    void showQuitSavingSheet();
    QCoro::Task<void> waitForWritesThenQuit(int round);
    QCoro::Task<void> askToQuitAnyway(int round);
    // "1 change is still waiting to be saved (the notes of “focus timer”)".
    static QString changesSentence(const QStringList &changes);
    // "The notes of “focus timer” could not be saved: …", from the queue's reason.
    static QString failureSentence(const QString &change, const QString &reason);
    // A change the quit waits for failed: the quit says it (in its question,
    // or in the alert that calls it off), named, once.
    void noteFailureAtQuit(const QString &change, const QString &sentence);
    // The model's message, when it is the failure of a change the quit says:
    // taken off it, so the window's alert does not say it again over the
    // quit's question.
    void takeFailureIntoTheQuit();
    void rememberLostChanges();
    void tellChangesLostLastTime(QWidget *window);
    // A log-out's signal: a quit that waits on the user's answer takes
    // "Quit Anyway" for it (the session ends either way; the next start says
    // what was lost, since no one chose it); otherwise as Quit.
    void quitOnSignal();
    // What a quit now would lose of the user's: saves that failed, said as
    // "The notes of “focus timer” could not be saved: …", and edits typed
    // and not saved; `names` gets each change's name ("the notes of
    // “focus timer”"), `oneThing` whether it is one change said in the
    // singular (one failed save: "it will be lost").
    QStringList unsavedChanges(QStringList *names = nullptr, bool *oneThing = nullptr) const;
    // Closing `window`, not the last, would lose what `typed` says: asks
    // first; "Close Anyway" closes it.
    void askToCloseAnyway(QWidget *window, const QStringList &typed);
    // The question on screen that waits for the user's answer: the quit's
    // (or its saving sheet), or a window's "Close Window Anyway?".
    QWidget *openQuestion() const;
    static void raiseQuestion(QWidget *question);
    // Asks whether to quit and lose what `failed` says; "Quit Anyway" goes on.
    void askToDiscardFailedSaves(const QStringList &failed, const QStringList &names, bool oneThing);
    void discardFailedSavesAndQuit();
    // The quit goes on: every window closes.
    void endQuit();
    // The user chose to stay: the windows stay, the writes go on waiting.
    void abandonQuit();

    StartOptions m_options;
    Defaults *m_defaults;
    std::unique_ptr<Updater> m_updater;
    std::unique_ptr<DatabaseClaim> m_claim;
    HandOverListener *m_listener = nullptr;
    std::unique_ptr<AppModel> m_model;
    QList<QPointer<MainWindow>> m_windows;
    QAction *m_newWindowAction = nullptr;
    QAction *m_quitAction = nullptr;
    QuitSignals *m_quitSignals = nullptr;
    std::chrono::milliseconds m_quitWait = quitWaitDefault;
    // A quit waits for writes; each quit is a round of its own, so what an
    // earlier one left suspended finds out it is over.
    bool m_quitting = false;
    int m_quitRound = 0;
    // Windows close without waiting from now on.
    bool m_quitApproved = false;
    QPointer<QDialog> m_savingSheet;
    QPointer<QMessageBox> m_quitQuestion;
    bool m_questionMoot = false;
    // The user's changes that failed while this quit waited, and how each
    // is said.
    QStringList m_failedAtQuit;
    QStringList m_failureSentences;
    // The changes whose failure the quit says, not the window's alert: those
    // waiting while its question is open or while it waits for them, then
    // those its alert names until it is dismissed.
    QStringList m_quitSays;
    // The alert that says a change failed and the quit is called off.
    QPointer<QMessageBox> m_quitAlert;
    // The question over what a quit now would lose (saves that failed, edits
    // typed), the changes it named and how it said them.
    QPointer<QMessageBox> m_discardQuestion;
    QStringList m_discardAsked;
    QStringList m_discardSentences;
    // The windows' "Close Window Anyway?" questions.
    QList<QPointer<QMessageBox>> m_closeQuestions;
    // What a log-out's quit lost unasked: said at the next start.
    QStringList m_lostUnasked;
    // This quit was told to lose what is not saved.
    bool m_unsavedGivenUp = false;
    // A log-out's quit: no one is left to answer, so each question it
    // raises is answered Quit Anyway.
    bool m_quitBySignal = false;
    bool m_toldLostChanges = false;
};

// The program's start, all of it (main only makes the QApplication and runs
// its loop): the application's names, then the application structure over
// `options`, with its first window open when asked. Throws
// std::runtime_error when no database at all can be opened. On the live
// database (no model factory given) the start first claims the file; when
// another process has it, returns null having touched nothing: main then
// hands over (handOverStart).
std::unique_ptr<ObrelApplication> startApplication(StartOptions options = {});

// A start on a database another process has open: that process is asked for
// a new window, as New Window opens, and this start ends. `finished` gets the
// start's exit status: 0 once the window is open; 1 when the process could
// not be reached or did not answer within a few seconds, which is said on
// standard error and, with `alert`, in an alert (`finished` comes once it is
// dismissed); handOverDatabaseFree when no process has the database any more
// (the start is to be made again). The database is never opened.
constexpr int handOverDatabaseFree = -1;
void handOverStart(const QString &databasePath, bool alert, std::function<void(int status)> finished);
QString unansweredHandOverMessage(const QString &databasePath);

// The running version ("1.0.0") and build number.
QString applicationVersion();
QString applicationBuild();

} // namespace obrel
