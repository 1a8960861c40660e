/*
 * Draws the keyword table's column titles by hand and shows a help box under the info icon the
 * pointer rests on. infoIconRect holds the geometry that painting, the hover test and the placing
 * of the box share, so the three move together when it changes. Mouse move and leave events go
 * through setHovering, which keeps m_hovered, repaints and lets updateHelpBox show or hide the
 * label. Section numbers are cast straight to KeywordColumn, so they must follow the order of that
 * enum.
 */
#include "KeywordTableHeader.h"

#include "CellPainting.h"
#include "KeywordTableModel.h"


#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

namespace obrel {

KeywordTableHeader::KeywordTableHeader(QWidget *parent) : QHeaderView(Qt::Horizontal, parent)
{
    // The hover test in mouseMoveEvent needs move events while no button is held.
    setMouseTracking(true);
    setSectionsClickable(false);
    // The edge padding goes to logical sections 0 and last, which therefore have to stay at the
    // two ends.
    setSectionsMovable(false);
    setHighlightSections(false);
    setStretchLastSection(false);
    setMinimumSectionSize(1);
    setDefaultAlignment(Qt::AlignCenter);
    setFixedHeight(34);
    // The titles' font, so the header measures what it paints.
    setFont(Theme::font(11, QFont::DemiBold));
}

QSize KeywordTableHeader::sizeHint() const
{
    return QSize(QHeaderView::sizeHint().width(), 34);
}

// Centres title, a gap of 4 and the 15 wide icon as one group. With a title 96 wide in a section
// 130 wide at x 0, the group is 115, the content centre 64, the group starts at 7 and the icon at
// 107; at height 34 the icon spans y 9 to 23.
QRect KeywordTableHeader::infoIconRect(int logicalIndex) const
{
    // keywordColumnInfo indexes its table unchecked, so a bad section has to stop here.
    if (logicalIndex < 0 || logicalIndex >= keywordColumnCount) {
        return {};
    }
    const auto &info = keywordColumnInfo(KeywordColumn(logicalIndex));
    if (info.helpText.isEmpty()) {
        return {};
    }
    const int left = sectionViewportPosition(logicalIndex);
    const QRect section(left, 0, sectionSize(logicalIndex), height());
    // The pixel taken off the right is the column where paintSection draws the divider.
    const QRect content = section.adjusted(logicalIndex == 0 ? keywordTableEdgePadding : 0, 0, -1, 0);
    const QFont font = this->font();
    const int titleWidth = QFontMetrics(font).horizontalAdvance(info.title);
    const int groupWidth = titleWidth + 4 + 15;
    // Centred titles: the group of title and icon sits in the middle.
    const int groupLeft = content.center().x() - groupWidth / 2;
    return QRect(groupLeft + titleWidth + 4, content.center().y() - 7, 15, 15);
}

void KeywordTableHeader::paintEvent(QPaintEvent *event)
{
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), Theme::color(NamedColor::windowBackground));
    // Only one painter may be active on the viewport, so this one ends before the base class opens
    // its own to call paintSection. The bottom line comes last to lie over the sections.
    painter.end();
    QHeaderView::paintEvent(event);
    QPainter line(viewport());
    line.setPen(QPen(Theme::color(NamedColor::separator), 1));
    line.drawLine(0, height() - 1, viewport()->width(), height() - 1);
}

// Replaces the base painting entirely, so the style's section frame and sort arrow do not appear.
// A section without a title gets no divider either.
void KeywordTableHeader::paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const
{
    if (logicalIndex < 0 || logicalIndex >= keywordColumnCount) {
        return;
    }
    const auto &info = keywordColumnInfo(KeywordColumn(logicalIndex));
    QRect content = rect;
    if (logicalIndex == 0) {
        content.adjust(keywordTableEdgePadding, 0, 0, 0);
    } else if (logicalIndex == keywordColumnCount - 1) {
        content.adjust(0, 0, -keywordTableEdgePadding, 0);
    }
    if (!info.title.isEmpty()) {
        const QFont font = this->font();
        const QColor colour = Theme::textColor(NamedColor::primary);
        if (info.helpText.isEmpty()) {
            paintText(painter, QRectF(content.adjusted(9, 0, -9, 0)), info.title, font, colour, info.alignment);
        } else {
            // infoIconRect answers in viewport positions; the shift carries the icon over to
            // wherever rect starts and is 0 when both agree.
            const QRect icon = infoIconRect(logicalIndex).translated(rect.left() - sectionViewportPosition(logicalIndex), 0);
            const int titleWidth = QFontMetrics(font).horizontalAdvance(info.title);
            paintText(painter, QRectF(icon.left() - 4 - titleWidth, content.top(), titleWidth + 1, content.height()),
                      info.title, font, colour, Qt::AlignLeft | Qt::AlignVCenter);
            // An "i" in a ring, drawn rather than taken from the icon theme,
            // whose information icon is a dialog glyph that reads as a box this small.
            const bool hovering = m_hovered == logicalIndex;
            const QColor tint = Theme::textColor(hovering ? NamedColor::primary : NamedColor::secondary);
            // QRect::center rounds down, so the half pixel restores the true middle: an icon at x
            // 0 has centre 7, and the ring runs from 2.75 to 12.25 around 7.5. The hover area
            // stays the larger 15 by 15 square.
            const QRectF ring(icon.center().x() - 4.75 + 0.5, icon.center().y() - 4.75 + 0.5, 9.5, 9.5);
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setPen(QPen(tint, 1));
            painter->setBrush(Qt::NoBrush);
            painter->drawEllipse(ring);
            painter->setPen(Qt::NoPen);
            painter->setBrush(tint);
            painter->drawEllipse(QPointF(ring.center().x(), ring.top() + 2.6), 0.7, 0.7);
            painter->drawRoundedRect(QRectF(ring.center().x() - 0.55, ring.top() + 4, 1.1, 3.6), 0.5, 0.5);
            painter->restore();
        }
        // The divider at the cell's trailing edge, 17 high.
        painter->save();
        painter->setPen(QPen(Theme::color(NamedColor::separator), 1));
        // In a section 34 high the centre is 16, so the line runs from y 8 to 24.
        const int x = content.right();
        painter->drawLine(x, rect.center().y() - 8, x, rect.center().y() + 8);
        painter->restore();
    }
}

void KeywordTableHeader::mouseMoveEvent(QMouseEvent *event)
{
    int hovered = -1;
    const int column = logicalIndexAt(event->position().toPoint());
    if (column >= 0 && infoIconRect(column).contains(event->position().toPoint())) {
        hovered = column;
    }
    // Acting only on a change avoids a repaint for each mouse move. Going straight from one icon
    // to another clears the old one first, then sets the new one.
    if (hovered != m_hovered) {
        if (m_hovered >= 0) {
            setHovering(m_hovered, false);
        }
        if (hovered >= 0) {
            setHovering(hovered, true);
        }
    }
    QHeaderView::mouseMoveEvent(event);
}

// The pointer can leave the header directly from an icon, with no further move event to clear the
// hover.
void KeywordTableHeader::leaveEvent(QEvent *event)
{
    if (m_hovered >= 0) {
        setHovering(m_hovered, false);
    }
    QHeaderView::leaveEvent(event);
}

// Clearing works only for the column that is still hovered, so a late leave of column 3 cannot
// undo a hover on column 4. When hovering is true the index must be a real column, as
// updateHelpBox looks up its text.
void KeywordTableHeader::setHovering(int logicalIndex, bool hovering)
{
    if (hovering) {
        m_hovered = logicalIndex;
    } else if (m_hovered == logicalIndex) {
        m_hovered = -1;
    }
    viewport()->update();
    updateHelpBox();
}

QWidget *KeywordTableHeader::helpBox() const
{
    return m_helpBox && m_helpBox->isVisible() ? m_helpBox.data() : nullptr;
}

void KeywordTableHeader::updateHelpBox()
{
    // The box lives in the widget that holds the table so it can hang over the rows.
    QWidget *host = parentWidget() ? parentWidget()->parentWidget() : nullptr;
    if (!host) {
        return;
    }
    if (m_hovered < 0) {
        if (m_helpBox) {
            m_helpBox->hide();
        }
        return;
    }
    // Built on first use and owned by the host. If the host deletes the label, the QPointer turns
    // null and the next hover builds a new one.
    if (!m_helpBox) {
        m_helpBox = new QLabel(host);
        m_helpBox->setObjectName(QStringLiteral("headerHelpBox"));
        m_helpBox->setWordWrap(true);
        // Keeps the box from taking mouse events from the widgets it covers.
        m_helpBox->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_helpBox->setFixedWidth(250);
        m_helpBox->setContentsMargins(10, 8, 10, 8);
        m_helpBox->setFont(Theme::font(10.5));
        auto *shadow = new QGraphicsDropShadowEffect(m_helpBox);
        shadow->setBlurRadius(18);
        shadow->setOffset(0, 4);
        shadow->setColor(QColor(0, 0, 0, int(255 * 0.28)));
        m_helpBox->setGraphicsEffect(shadow);
    }
    // Set again on each showing so that it picks up the current theme colours. HexArgb keeps their
    // alpha, such as the border's 0.7.
    m_helpBox->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border: 1px solid %3; border-radius: 7px; }")
                                 .arg(Theme::color(NamedColor::controlBackground).name(QColor::HexArgb),
                                      Theme::color(NamedColor::primary).name(QColor::HexArgb),
                                      Theme::color(NamedColor::separator, 0.7).name(QColor::HexArgb)));
    m_helpBox->setText(keywordColumnInfo(KeywordColumn(m_hovered)).helpText);
    // The width is fixed, so this fits the height to the wrapped text and must follow setText.
    m_helpBox->adjustSize();
    const QRect icon = infoIconRect(m_hovered);
    // 19 is the icon's height of 15 plus a gap of 4.
    QPoint topLeft = viewport()->mapTo(host, QPoint(icon.left(), icon.top() + 19));
    // Keeps the box inside the host: at a host width of 900 the left edge stops at 650. The inner
    // max keeps the upper bound from falling below 0 in a host narrower than the box, as
    // std::clamp requires.
    topLeft.setX(std::clamp(topLeft.x(), 0, std::max(0, host->width() - m_helpBox->width())));
    m_helpBox->move(topLeft);
    m_helpBox->show();
    m_helpBox->raise();
}

} // namespace obrel
