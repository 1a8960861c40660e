/*
 * Implements a tinted notice row whose colour, symbol, text and button caption are replaced
 * together, and a push button that swaps its label for a spinner. The row only forwards its
 * button's click as buttonClicked(). The busy button works out its enabled state from two flags,
 * busy and allowed, so its two setters can be called in either order without undoing each other.
 */
#include "NoticeBanner.h"
#include "Widgets/ButtonText.h"

#include "Widgets/CompactActivityIndicator.h"
#include "Widgets/SymbolIcons.h"
#include "Widgets/ThemedLabel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace obrel {

NoticeBanner::NoticeBanner(QWidget *parent) : pagesheet::FilledPanel(NamedColor::orange, 0.09, 9, parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(11, 11, 11, 11);
    row->setSpacing(10);
    m_symbol = new SymbolLabel(QStringLiteral("info.circle"), 14, NamedColor::orange);
    row->addWidget(m_symbol);
    m_message = pagesheet::label(QString(), 11, QFont::Normal, true);
    m_message->setWordWrap(true);
    m_message->setObjectName(QStringLiteral("bannerMessage"));
    row->addWidget(m_message, 1);
    m_button = new QPushButton;
    m_button->setAutoDefault(false);
    row->addWidget(m_button);
    connect(m_button, &QPushButton::clicked, this, &NoticeBanner::buttonClicked);
}

void NoticeBanner::setContent(const QString &symbol, NamedColor color, const QString &message,
                              const QString &buttonTitle)
{
    setFill(color, 0.09);
    m_symbol->setSymbol(symbol);
    m_symbol->setColor(color);
    m_message->setText(message);
    m_button->setText(literalButtonText(buttonTitle));
}

QString NoticeBanner::message() const
{
    return m_message->text();
}

// The base class is constructed first, so icon() reads back the icon just given to it.
// setBusy(false) restores the label from these two copies.
PageBusyButton::PageBusyButton(const QString &symbol, const QString &text, QWidget *parent)
    : QPushButton(symbolIcon(symbol), text, parent), m_text(text), m_icon(icon())
{
    setAutoDefault(false);
    m_indicator = new CompactActivityIndicator(this);
    m_indicator->hide();
}

void PageBusyButton::setBusy(bool busy)
{
    if (busy == m_busy) {
        return;
    }
    m_busy = busy;
    // Keep the width of the label so the bar does not jump.
    if (busy) {
        setMinimumWidth(width());
        setText(QString());
        setIcon(QIcon());
    } else {
        // Drops the width held while busy, so the layout goes by the label's own size hint again.
        setMinimumWidth(0);
        setText(m_text);
        setIcon(m_icon);
    }
    m_indicator->setVisible(busy);
    // Centres the spinner: a 16 px indicator in a 120 px button goes to x = 52. resizeEvent()
    // repeats this because no layout manages the indicator.
    m_indicator->move((width() - m_indicator->width()) / 2, (height() - m_indicator->height()) / 2);
    setEnabled(m_allowed && !m_busy);
}

void PageBusyButton::setAllowed(bool enabled)
{
    // The wish is stored even while busy. setAllowed(true) then leaves the button disabled, and
    // the later setBusy(false) enables it.
    m_allowed = enabled;
    setEnabled(m_allowed && !m_busy);
}

void PageBusyButton::resizeEvent(QResizeEvent *event)
{
    QPushButton::resizeEvent(event);
    m_indicator->move((width() - m_indicator->width()) / 2, (height() - m_indicator->height()) / 2);
}

} // namespace obrel
