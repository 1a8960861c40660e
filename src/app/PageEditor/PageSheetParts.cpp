/*
 * Makes the widgets that the editor's sheets are assembled from, and a panel that paints its own
 * rounded background. The factory functions return widgets without a parent, except that label()
 * accepts one, so the caller must add them to a layout or parent to give them an owner.
 * clearLayout() does the reverse and empties a layout so that it can be filled again.
 */
#include "PageSheetParts.h"

#include "Widgets/Theme.h"
#include "Widgets/ThemedLabel.h"
#include "Widgets/ViewStyle.h"

#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace obrel::pagesheet {

QWidget *header(const QString &title, qreal titleSize, const QString &subtitle, qreal subtitleSize, int padding,
                int spacing)
{
    auto *widget = new QWidget;
    auto *row = new QHBoxLayout(widget);
    row->setContentsMargins(padding, padding, padding, padding);
    auto *column = new QVBoxLayout;
    column->setSpacing(spacing);
    column->addWidget(label(title, titleSize, QFont::DemiBold));
    QLabel *sub = label(subtitle, subtitleSize, QFont::Normal, true);
    sub->setObjectName(QStringLiteral("sheetSubtitle"));
    column->addWidget(sub);
    row->addLayout(column);
    row->addStretch(1);
    return widget;
}

QFrame *divider()
{
    auto *line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(1);
    QPalette palette = line->palette();
    // A plain HLine frame is drawn in the WindowText colour, so that is the role to change.
    palette.setColor(QPalette::WindowText, Theme::color(NamedColor::separator));
    line->setPalette(palette);
    return line;
}

QWidget *footer(QWidget *leading, const QList<QPushButton *> &buttons, int padding)
{
    auto *widget = new QWidget;
    auto *row = new QHBoxLayout(widget);
    row->setContentsMargins(padding, padding, padding, padding);
    if (leading) {
        row->addWidget(leading);
    }
    // Pushes the buttons to the trailing edge, with or without a leading widget. They keep the
    // order of the list, so the confirming button must be passed last.
    row->addStretch(1);
    for (QPushButton *button : buttons) {
        row->addWidget(button);
    }
    return widget;
}

QLabel *label(const QString &text, qreal size, QFont::Weight weight, bool secondary, QWidget *parent)
{
    return new ThemedLabel(text, Theme::font(size, weight), secondary ? NamedColor::secondary : NamedColor::primary,
                           parent);
}

QPushButton *prominentButton(const QString &text, bool isDefault)
{
    auto *button = new QPushButton(text);
    button->setDefault(isDefault);
    // Default and auto-default are separate settings. If this one stayed on, the button would
    // become the dialog's default on getting focus, and Return would press it even with
    // `isDefault` false.
    button->setAutoDefault(false);
    // Disabled keeps the style's own look; the fill follows the scheme.
    viewstyle::makeProminent(button);
    return button;
}

FilledPanel::FilledPanel(NamedColor fill, qreal opacity, qreal radius, QWidget *parent)
    : QWidget(parent), m_fill(fill), m_opacity(opacity), m_radius(radius)
{
}

void FilledPanel::setFill(NamedColor fill, qreal opacity)
{
    m_fill = fill;
    m_opacity = opacity;
    // The fill is only read in paintEvent(), so a repaint has to be requested for the new one to
    // show.
    update();
}

void FilledPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The colour is looked up at each paint rather than stored, so a repaint picks up whatever the
    // theme gives at that moment.
    painter.setBrush(Theme::color(m_fill, m_opacity));
    painter.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
}

QGroupBox *groupBox(const QString &title, QVBoxLayout **content, int spacing)
{
    auto *box = new QGroupBox(title);
    // The title is also the object name, so rewording it changes what findChild() must ask for.
    box->setObjectName(title);
    // The box owns this layout, so the pointer handed back is valid only as long as the box lives.
    // `content` must not be null.
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(spacing);
    *content = layout;
    return box;
}

void clearLayout(QLayout *layout)
{
    // takeAt() removes the item and passes its ownership to this loop, and it returns null once
    // the layout is empty.
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // The widget is hidden and detached at once, so it doesn't linger beside its
            // replacements until the event loop deletes it.
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        } else if (QLayout *inner = item->layout()) {
            clearLayout(inner);
        }
        // For a widget this frees only the wrapper item. For a nested layout the item is the
        // layout itself, which is why it is emptied first.
        delete item;
    }
}

} // namespace obrel::pagesheet
