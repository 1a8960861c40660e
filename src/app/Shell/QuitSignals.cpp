/*
 * Turns quit signals into ordinary calls on the event loop. The constructor makes a socket pair,
 * kept in file-level state, and then installs the handlers. Each signal crosses as one byte to
 * readPipe, which hands its number to the callback. The destructor undoes these steps in reverse.
 */
#include "QuitSignals.h"

#include <QPointer>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace obrel {

namespace {

constexpr int quitSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The pipe's two ends: the handler writes to [0], the loop reads [1].
int pipeEnds[2] = {-1, -1};
struct sigaction previous[std::size(quitSignals)];

void onQuitSignal(int signal)
{
    // The interrupted code may be about to read errno, which write can change.
    const int savedErrno = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    // A full pipe already holds a signal the loop has yet to read.
    [[maybe_unused]] const ssize_t written = ::write(pipeEnds[0], &number, 1);
    errno = savedErrno;
}

} // namespace

QuitSignals::QuitSignals(std::function<void(int signal)> heard, QObject *parent)
    : QObject(parent), m_heard(std::move(heard))
{
    if (pipeEnds[0] >= 0) {
        // Another one has them: one listener per process.
        return;
    }
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pipeEnds) != 0) {
        std::perror("obrel: no pipe for quit signals");
        pipeEnds[0] = pipeEnds[1] = -1;
        return;
    }
    m_notifier = new QSocketNotifier(pipeEnds[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitSignals::readPipe);
    // Handlers go in last, so a signal arriving at once finds the pipe open.
    for (std::size_t i = 0; i < std::size(quitSignals); ++i) {
        struct sigaction action = {};
        action.sa_handler = onQuitSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(quitSignals[i], &action, &previous[i]);
    }
}

QuitSignals::~QuitSignals()
{
    // Without a notifier this object installed nothing, and the pipe may belong to another one.
    if (!m_notifier) {
        return;
    }
    // Restored before the ends close, or a late signal would write to a closed descriptor.
    for (std::size_t i = 0; i < std::size(quitSignals); ++i) {
        ::sigaction(quitSignals[i], &previous[i], nullptr);
    }
    delete m_notifier;
    m_notifier = nullptr;
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    pipeEnds[0] = pipeEnds[1] = -1;
}

void QuitSignals::readPipe()
{
    // With 20 bytes waiting, 16 are read now and the notifier fires again for 4.
    unsigned char numbers[16];
    const ssize_t read = ::read(pipeEnds[1], numbers, sizeof numbers);
    // The callback may destroy this object, which ends the loop.
    const QPointer<QuitSignals> self(this);
    for (ssize_t i = 0; i < read && self; ++i) {
        if (m_heard) {
            m_heard(numbers[i]);
        }
    }
}

} // namespace obrel
