#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace obrel::test {

// A second process forked from the test, as another copy of the program: it
// runs `work` (which may leave a store open or a request out) and stays until
// it is killed or told to end; either way it ends without closing anything,
// as a crash does, so only the kernel lets go of what it held.
class OtherProcess {
public:
    explicit OtherProcess(const std::function<bool()> &work)
    {
        int ready[2];
        int told[2];
        if (::pipe(ready) != 0) {
            return;
        }
        if (::pipe(told) != 0) {
            ::close(ready[0]);
            ::close(ready[1]);
            return;
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            ::close(told[1]);
            char done = 'n';
            try {
                done = work() ? 'y' : 'n';
            } catch (...) {
            }
            (void)!::write(ready[1], &done, 1);
            char ignored = 0;
            (void)!::read(told[0], &ignored, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(told[0]);
        m_told = told[1];
        char done = 'n';
        m_ready = m_pid > 0 && ::read(ready[0], &done, 1) == 1 && done == 'y';
        ::close(ready[0]);
    }
    ~OtherProcess() { end(true); }
    OtherProcess(const OtherProcess &) = delete;
    OtherProcess &operator=(const OtherProcess &) = delete;

    // `work` was done and returned true.
    bool ready() const { return m_ready; }
    // SIGKILL; returns once the process is gone.
    void kill() { end(true); }
    // Lets it end by _exit; returns once the process is gone.
    void exitWithoutClosing() { end(false); }

private:
    void end(bool kill)
    {
        if (m_pid <= 0) {
            return;
        }
        if (kill) {
            ::kill(m_pid, SIGKILL);
        }
        ::close(m_told);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
    }

    pid_t m_pid = -1;
    int m_told = -1;
    bool m_ready = false;
};

} // namespace obrel::test
