#pragma once

#include <QPushButton>

namespace obrel {

class CompactActivityIndicator;

// A push button that shows the compact spinner in place of its label, and is
// disabled, while the work behind it runs. Focused when its work starts, it
// has the focus again when the work ends.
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

protected:
    void changeEvent(QEvent *event) override;

private:
    void takeBackFocus();

    QString shownTitle() const;
    void refreshLabel();

    QString m_title;
    QIcon m_icon;
    bool m_busy = false;
    bool m_focusParked = false;
    CompactActivityIndicator *m_indicator = nullptr;
};

} // namespace obrel
