#pragma once

#include <QAbstractButton>
#include <QMargins>

class QVBoxLayout;

namespace obrel {

// An on/off switch in the desktop's default toggle style.
class ToggleSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit ToggleSwitch(QWidget *parent = nullptr);
    QSize sizeHint() const override { return {38, 22}; }

protected:
    void paintEvent(QPaintEvent *event) override;
};

// Up and down arrows that step an integer within a range; the value itself is
// shown elsewhere.
class Stepper : public QWidget {
    Q_OBJECT
public:
    Stepper(int minimum, int maximum, QWidget *parent = nullptr);
    int value() const { return m_value; }
    void setValue(int value);

signals:
    // A step the user took.
    void stepped(int value);

private:
    void step(int delta);
    void refresh();

    int m_minimum;
    int m_maximum;
    int m_value;
    QAbstractButton *m_up = nullptr;
    QAbstractButton *m_down = nullptr;
};

// The frame the settings tabs share: a scroll view filling `pane` on the bar
// material, holding one column at most `maximumWidth` wide, padded by
// `margins` and centred in the full width. Content goes into `stack`.
struct SettingsPage {
    QWidget *column = nullptr;
    QVBoxLayout *stack = nullptr;
};
SettingsPage makeSettingsPage(QWidget *pane, int maximumWidth, const QMargins &margins, int spacing);

} // namespace obrel
