#pragma once

#include "Widgets/Theme.h"

#include "PageSheetParts.h"

#include <QPushButton>

class QLabel;

namespace obrel {
class SymbolLabel;
}
class QPushButton;

namespace obrel {

// The page editor's notice: a symbol and a message in a tinted rounded row
// with one button.
class NoticeBanner : public pagesheet::FilledPanel {
    Q_OBJECT
public:
    explicit NoticeBanner(QWidget *parent = nullptr);

    void setContent(const QString &symbol, NamedColor color, const QString &message, const QString &buttonTitle);
    QString message() const;
    QPushButton *button() const { return m_button; }

Q_SIGNALS:
    void buttonClicked();

private:
    SymbolLabel *m_symbol = nullptr;
    QLabel *m_message = nullptr;
    QPushButton *m_button = nullptr;
};

// A button that shows the small spinner instead of its label while busy, and
// is disabled meanwhile.
class PageBusyButton : public QPushButton {
    Q_OBJECT
public:
    PageBusyButton(const QString &symbol, const QString &text, QWidget *parent = nullptr);

    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }
    // Enabled unless busy or `enabled` is false.
    void setAllowed(bool enabled);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QString m_text;
    QIcon m_icon;
    QWidget *m_indicator = nullptr;
    bool m_busy = false;
    bool m_allowed = true;
};

} // namespace obrel
