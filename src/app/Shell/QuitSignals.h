#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace obrel {

// SIGTERM (a desktop session's log-out), SIGINT and SIGHUP, heard on the event
// loop: the handler only writes the signal's number to a pipe, and `heard`
// runs from the loop when the pipe is read, so no Qt call is made inside the
// handler. While one exists it owns these signals; its end gives them back
// to the handlers they had before.
class QuitSignals : public QObject {
    Q_OBJECT
public:
    explicit QuitSignals(std::function<void(int signal)> heard, QObject *parent = nullptr);
    ~QuitSignals() override;
    QuitSignals(const QuitSignals &) = delete;
    QuitSignals &operator=(const QuitSignals &) = delete;

    // Whether the handlers are in place (the pipe could be made).
    bool isListening() const { return m_notifier != nullptr; }

private:
    void readPipe();

    std::function<void(int)> m_heard;
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace obrel
