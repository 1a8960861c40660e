/*
 * Draws the separators and elided cells of rating tables, and repaints a column header over a list
 * whenever that list's viewport is resized or shown.
 */
#include "RatingTablePainting.h"

#include "Widgets/Theme.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QPainter>

namespace obrel {

void paintRatingLine(QPainter &painter, const QRectF &line)
{
    painter.fillRect(line, Theme::color(NamedColor::separator));
}

void paintRatingCell(QPainter &painter, const QRectF &rect, const QString &text)
{
    // Measured with the font that also draws, so the painter's font must be set before the call.
    const QString shown = QFontMetricsF(painter.font()).elidedText(text, Qt::ElideRight, rect.width());
    painter.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

RatingRowsHeader::RatingRowsHeader(QAbstractScrollArea *rows, int height, QWidget *parent)
    : QWidget(parent), m_rows(rows), m_viewport(rows->viewport())
{
    setFixedHeight(height);
    m_viewport->installEventFilter(this);
}

bool RatingRowsHeader::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_viewport && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
        update();
    }
    // The base filter returns false, so the viewport still handles its own event.
    return QWidget::eventFilter(watched, event);
}

qreal RatingRowsHeader::rowsWidth() const
{
    return m_rows->isVisible() ? m_rows->viewport()->width() : width();
}

} // namespace obrel
