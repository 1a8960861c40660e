#pragma once

#include <QHeaderView>
#include <QPointer>

class QLabel;

namespace obrel {

// The keyword table's header: twelve titles at fixed widths, info icons on the
// three columns that explain themselves, and the help box hanging below the
// hovered icon. Scrolls sideways with the rows and stays on top.
class KeywordTableHeader : public QHeaderView {
    Q_OBJECT
public:
    explicit KeywordTableHeader(QWidget *parent = nullptr);

    // The info icon of a section, in header coordinates (empty without help).
    QRect infoIconRect(int logicalIndex) const;
    // The column whose icon the pointer rests on, or -1.
    int hoveredInfoColumn() const { return m_hovered; }
    // The help box while shown (a child of the table's parent, drawn above it).
    QWidget *helpBox() const;

    // Sets the hover state as the pointer enters (true) or leaves the icon.
    void setHovering(int logicalIndex, bool hovering);

protected:
    void paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const override;
    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    QSize sizeHint() const override;

private:
    void updateHelpBox();

    int m_hovered = -1;
    QPointer<QLabel> m_helpBox;
};

} // namespace obrel
