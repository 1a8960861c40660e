#pragma once

#include <QComboBox>

namespace obrel {

// A picker whose current text, when longer than its field, is drawn elided
// with "…" instead of cut through a letter (Qt's own combo box cuts it), and
// read whole in its tool tip.
class ElidingComboBox : public QComboBox {
    Q_OBJECT
    Q_PROPERTY(QString shownText READ shownText)
public:
    using QComboBox::QComboBox;

    // The current text as drawn now.
    QString shownText() const;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QRect textField() const;
};

} // namespace obrel
