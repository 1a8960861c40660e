#pragma once

#include "Widgets/ThemedLabel.h"

#include <QPointer>
#include <QTimer>

#include <chrono>

namespace obrel {

class BusyButton;

// What a sheet shows while a write it started is on its way: the pressed
// button busy (disabled, so a second press starts nothing) and, when the
// write still waits a few seconds later, this line saying why. A write of
// the program's own takes a moment; only another program holding the
// database's lock keeps one waiting for seconds.
class WriteWaitNotice : public ThemedLabel {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds defaultDelay{3000};
    static const QString message;

    explicit WriteWaitNotice(QWidget *parent);

    // Shows the write as under way on `button`; false, and nothing changes,
    // while one already is.
    bool begin(BusyButton *button);
    // The write ended, saved or not: the button is idle again (enabled as it
    // was) and the line goes.
    void end();
    bool isWaiting() const { return m_waiting; }

    // For tests: how long a write waits before the line appears.
    static void setDelay(std::chrono::milliseconds delay);

private:
    QPointer<BusyButton> m_button;
    bool m_waiting = false;
    bool m_buttonWasEnabled = true;
    QTimer m_timer;
};

} // namespace obrel
