#pragma once

#include <csignal>
#include <sys/resource.h>

namespace obrel::test {

// While it lives, no file of this process may grow past `bytes`: the kernel
// refuses the write (EFBIG) the way a full disk refuses it (ENOSPC), below
// every buffer of Qt's. Files already larger stay readable and unchanged.
class FullDisk {
public:
    explicit FullDisk(rlim_t bytes = 0)
    {
        getrlimit(RLIMIT_FSIZE, &m_previous);
        // Without this the refused write would end the process.
        m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{bytes, m_previous.rlim_max};
        m_active = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FullDisk()
    {
        setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_previousHandler);
    }
    FullDisk(const FullDisk &) = delete;
    FullDisk &operator=(const FullDisk &) = delete;

    bool isActive() const { return m_active; }

private:
    rlimit m_previous{};
    void (*m_previousHandler)(int) = nullptr;
    bool m_active = false;
};

} // namespace obrel::test
