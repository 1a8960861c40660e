#pragma once

#include "Widgets/Theme.h"

#include <QFont>
#include <QWidget>
#include <QList>
#include <QString>

class QAbstractButton;
class QBoxLayout;
class QFrame;
class QGroupBox;
class QLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace obrel::pagesheet {

// The frame the page editor's sheets share: a header with title and subtitle,
// dividers, and a footer whose confirming button comes last.

QWidget *header(const QString &title, qreal titleSize, const QString &subtitle, qreal subtitleSize, int padding,
                int spacing = 3);
QFrame *divider();
// `leading` goes before the flexible space (may be null).
QWidget *footer(QWidget *leading, const QList<QPushButton *> &buttons, int padding);
// A label in the system font at a size in device-independent pixels.
QLabel *label(const QString &text, qreal size, QFont::Weight weight = QFont::Normal, bool secondary = false,
              QWidget *parent = nullptr);
// The prominent, bordered confirming button; the sheet's default (Return)
// one unless `isDefault` is false, as for a sheet that sends anything away.
QPushButton *prominentButton(const QString &text, bool isDefault = true);
// A titled group whose column is handed back in `content`.
QGroupBox *groupBox(const QString &title, QVBoxLayout **content, int spacing);
// Removes every item of a layout; widgets go later, since a rebuild may start
// from one of their own signals.
void clearLayout(QLayout *layout);

// A rounded panel filled with a named colour at an opacity.
class FilledPanel : public QWidget {
public:
    FilledPanel(NamedColor fill, qreal opacity, qreal radius, QWidget *parent = nullptr);
    void setFill(NamedColor fill, qreal opacity);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    NamedColor m_fill;
    qreal m_opacity;
    qreal m_radius;
};

} // namespace obrel::pagesheet
