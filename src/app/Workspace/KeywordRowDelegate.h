#pragma once

#include "KeywordTableModel.h"

#include <QStyledItemDelegate>

namespace obrel {

// Paints every cell of the keyword table; rows have no widgets of their own.
class KeywordRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit KeywordRowDelegate(QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

    // Animation phases, set by the table while something is animating.
    void setPulseOpacity(qreal opacity) { m_pulseOpacity = opacity; }
    void setSpinnerRotation(qreal degrees) { m_spinnerRotation = degrees; }

    // The content rectangle of a cell: the section less the table's edge padding.
    static QRect contentRect(const QRect &cell, int column);
    // Hit areas inside the actions cell.
    static QRect refreshRect(const QRect &cell);
    static QRect menuRect(const QRect &cell);
    // The icons of the top-apps cell, one per competitor shown.
    static QList<QRect> topAppIconRects(const QRect &cell, int count);
    // The hover help of a point inside a cell, empty for none.
    static QString helpText(const KeywordTableModel &model, int row, KeywordColumn column, const QRect &cell,
                            const QPoint &pos);

private:
    qreal m_pulseOpacity = 0.2;
    qreal m_spinnerRotation = 0;
};

} // namespace obrel
