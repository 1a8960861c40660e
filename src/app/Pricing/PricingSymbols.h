#pragma once

#include "Widgets/Theme.h"

#include <QString>
#include <QWidget>

class QPainter;

namespace obrel {

// The status symbols of the price views drawn as shapes in one colour, with
// their inner marks cut out, so a filled symbol keeps its check or
// exclamation mark ("checkmark.seal.fill", "checkmark.circle.fill",
// "exclamationmark.triangle", "exclamationmark.triangle.fill",
// "exclamationmark.circle.fill", "minus.circle"); other symbols come from the
// icon mapping.
void paintPricingSymbol(QPainter &painter, const QRectF &rect, const QString &symbol, const QColor &color);

// One such symbol at a fixed size in a named colour.
class PricingSymbolLabel : public QWidget {
    Q_OBJECT
public:
    PricingSymbolLabel(const QString &symbol, int size, NamedColor color, QWidget *parent = nullptr);
    void set(const QString &symbol, NamedColor color);
    QString symbol() const { return m_symbol; }
    QSize sizeHint() const override { return {m_size, m_size}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_symbol;
    int m_size;
    NamedColor m_color;
};

} // namespace obrel
