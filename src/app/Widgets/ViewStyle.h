#pragma once

#include <QFont>

class QAbstractButton;
class QFrame;
class QLabel;
class QLineEdit;
class QWidget;

namespace obrel::viewstyle {

// The system font at `size` device-independent pixels, the fixed sizes the
// views are laid out in.
QFont font(const QWidget *widget, qreal size, QFont::Weight weight = QFont::Normal);
QFont monospacedFont(const QWidget *widget, qreal size, QFont::Weight weight = QFont::Normal);

void makeSecondary(QLabel *label);
void makeTertiary(QLabel *label);
// The bordered prominent style: the accent colour behind white text.
void makeProminent(QAbstractButton *button);
// A destructive action: red text.
void makeDestructive(QAbstractButton *button);
// The plain text-field style: no border, no background of its own.
void makePlainField(QLineEdit *field);
void useWindowBackground(QWidget *widget);
void useBarBackground(QWidget *widget);
QFrame *divider(QWidget *parent);

} // namespace obrel::viewstyle
