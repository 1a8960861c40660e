#pragma once

#include "Widgets/Theme.h"

#include <QWidget>

class QLabel;

namespace obrel {

class SymbolLabel;

// A system symbol beside a text, both in one colour.
class StatusLabel : public QWidget {
    Q_OBJECT
public:
    explicit StatusLabel(QWidget *parent = nullptr);

    // Symbol and text in the named colour of the current scheme.
    void set(const QString &symbol, const QString &text, NamedColor color);
    void setTextFont(const QFont &font);
    void setSymbolSize(int pixels);
    QString text() const;
    QString symbol() const { return m_symbol; }

private:
    void refresh();

    SymbolLabel *m_icon = nullptr;
    QLabel *m_text = nullptr;
    QString m_symbol;
    NamedColor m_color = NamedColor::primary;
};

} // namespace obrel
