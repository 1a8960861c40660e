#pragma once

#include <QPointer>
#include <QWidget>

class QAbstractScrollArea;
class QPainter;
class QRectF;

namespace obrel {

// A separator line (or divider) in the theme's separator colour.
void paintRatingLine(QPainter &painter, const QRectF &line);
// One line of text, left-aligned and elided to the cell, in the painter's font and pen.
void paintRatingCell(QPainter &painter, const QRectF &rect, const QString &text);

// A painted column header that lies over a list's rows: it repaints when the
// rows' viewport changes width (a scroll bar showing takes some of it).
class RatingRowsHeader : public QWidget {
public:
    RatingRowsHeader(QAbstractScrollArea *rows, int height, QWidget *parent);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    // The width the rows' columns span; the whole header while the list is hidden (the empty state).
    qreal rowsWidth() const;

private:
    QAbstractScrollArea *m_rows;
    // Kept apart: the viewport still sends events while the list around it is
    // being destroyed.
    QPointer<QWidget> m_viewport;
};

} // namespace obrel
