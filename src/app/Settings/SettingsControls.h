#pragma once

#include "Widgets/Theme.h"

#include <QAbstractButton>
#include <QMargins>
#include <QPushButton>

class QLabel;
class QVBoxLayout;

namespace obrel {

class CompactActivityIndicator;
class SymbolLabel;

// A push button that shows the compact spinner in place of its label, and is
// disabled, while the work behind it runs.
class BusyButton : public QPushButton {
    Q_OBJECT
public:
    explicit BusyButton(const QString &title, QWidget *parent = nullptr);
    BusyButton(const QIcon &icon, const QString &title, QWidget *parent = nullptr);

    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }
    // The label shown while not busy.
    void setTitle(const QString &title);
    QString title() const { return m_title; }
    void setTitleIcon(const QIcon &icon);

    QSize sizeHint() const override;

private:
    QString shownTitle() const;
    void refreshLabel();

    QString m_title;
    QIcon m_icon;
    bool m_busy = false;
    CompactActivityIndicator *m_indicator = nullptr;
};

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

// A system symbol beside a text, both in one colour.
class StatusLabel : public QWidget {
    Q_OBJECT
public:
    explicit StatusLabel(QWidget *parent = nullptr);

    // Symbol and text in the named colour of the current scheme.
    void set(const QString &symbol, const QString &text, NamedColor color);
    void setTextFont(const QFont &font);
    void setSymbolSize(int pixels);
    QString text() const;
    QString symbol() const { return m_symbol; }

private:
    void refresh();

    SymbolLabel *m_icon = nullptr;
    QLabel *m_text = nullptr;
    QString m_symbol;
    NamedColor m_color = NamedColor::primary;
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
