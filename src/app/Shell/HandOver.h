#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>

class QLocalServer;
class QThread;

namespace obrel {

// One process per database: the process that holds a database's claim
// listens on a local socket private to the user, named after the file the
// database's path leads to, and a later start on the same database asks it
// for a new window instead of opening the file itself.

// Where the running process of the database at `databasePath` listens: in
// the session's runtime folder ($XDG_RUNTIME_DIR) when it is private to the
// user, else in "obrel-<uid>" under the temporary folder (made 0700; not used
// when another user made it or it was opened up), also where a name in the
// runtime folder would be longer than a local server takes (106 bytes), and
// under /tmp where the temporary folder's would be too. Empty when there is
// no private folder or the name is too long in each; `whyNone` then says which.
QString handOverSocketName(const QString &databasePath, QString *whyNone = nullptr);

// The running process's side. Made only while this process holds the
// database's claim: whatever is found at the name is stale and replaced.
class HandOverListener : public QObject {
    Q_OBJECT
public:
    // `openWindow` opens, raises and activates a new main window.
    HandOverListener(const QString &databasePath, std::function<void()> openWindow, QObject *parent = nullptr);
    ~HandOverListener() override;
    bool isListening() const;

private:
    QThread *m_thread;
    // Lives on m_thread, with the server.
    QObject *m_doorman;
    QLocalServer *m_server = nullptr;
    bool m_listening = false;
    std::function<void()> m_openWindow;
};

// A later start's side: asks the running process for a new window.
// `answered` receives true once it opened one, false when it could not be
// reached or did not answer within `wait`, or, once it said the window is
// coming, did not open it within `openingWait` (its own start may still be
// waiting for the database); it is called from the event loop or, when
// nothing listens at all, before this returns.
void askForWindow(const QString &databasePath, std::chrono::milliseconds wait, std::chrono::milliseconds openingWait,
                  std::function<void(bool opened)> answered);

} // namespace obrel
