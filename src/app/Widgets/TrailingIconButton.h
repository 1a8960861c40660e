#pragma once

#include <QPushButton>

namespace obrel {

// A push button whose icon follows its text at a set distance ("Add
// Keywords +"); the style's own layout puts the icon first, 4 px away.
class TrailingIconButton : public QPushButton {
    Q_OBJECT
public:
    explicit TrailingIconButton(int iconSpacing, int horizontalPadding, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // Where the text and the icon are drawn.
    QRectF textRect() const;
    QRect iconRect() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qreal contentWidth() const;

    int m_iconSpacing;
    int m_padding;
};

} // namespace obrel
