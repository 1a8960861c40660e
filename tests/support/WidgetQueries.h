#pragma once

// Finding what a window shows and acting on it the way a user would: by
// object name, by button text, by accessible name.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QHelpEvent>
#include <QLabel>
#include <QTest>
#include <QToolTip>
#include <QWidget>

#include <gtest/gtest.h>

#include "RunSync.h"
#include "WaitUntil.h"

namespace obrel::test {

// The child of `root` with this object name (a failure when there is none).
template <class W = QWidget>
W *child(QWidget *root, const QString &name)
{
    W *found = root ? root->findChild<W *>(name) : nullptr;
    EXPECT_NE(found, nullptr) << name.toStdString();
    return found;
}

// The visible button of `root` with this text, accessible name or (for an
// icon button) tool tip, or null.
template <class Button = QAbstractButton>
Button *visibleButton(QWidget *root, const QString &text)
{
    if (!root) {
        return nullptr;
    }
    for (Button *candidate : root->findChildren<Button *>()) {
        const bool named = candidate->text() == text || candidate->accessibleName() == text
                           || (candidate->text().isEmpty() && candidate->toolTip() == text);
        if (named && candidate->isVisibleTo(root)) {
            return candidate;
        }
    }
    return nullptr;
}

// Whether a visible label of `root` shows exactly this text.
inline bool showsText(QWidget *root, const QString &text)
{
    for (QLabel *label : root->findChildren<QLabel *>()) {
        if (label->text() == text && label->isVisibleTo(root)) {
            return true;
        }
    }
    return false;
}

// A left click in the middle of an enabled button.
inline void click(QAbstractButton *target)
{
    ASSERT_NE(target, nullptr);
    ASSERT_TRUE(target->isEnabled()) << target->text().toStdString();
    QTest::mouseClick(target, Qt::LeftButton);
}

// Opens the combo box's list and clicks the entry with this text.
inline void choose(QComboBox *combo, const QString &text)
{
    ASSERT_NE(combo, nullptr);
    const int index = combo->findText(text);
    ASSERT_GE(index, 0) << text.toStdString();
    combo->showPopup();
    QAbstractItemView *list = combo->view();
    waitUntil([&] { return list->isVisible(); });
    const QRect row = list->visualRect(list->model()->index(index, combo->modelColumn()));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
    waitUntil([&] { return !list->isVisible(); });
}

// A key pressed into the control that has the focus; with nothing focused
// yet, the active window takes it.
inline void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWidget *focused = QApplication::focusWidget() ? QApplication::focusWidget() : QApplication::activeWindow();
    ASSERT_NE(focused, nullptr) << "no window is active";
    QTest::keyClick(focused, Qt::Key(key), modifiers);
    drainEvents();
}

// The tool tip that appears when the pointer rests at `at` in `widget`: its
// text (plain, as every label here) with its lines joined again and where it lies on the
// screen; empty when none appears.
struct AppearingToolTip {
    QString text;
    QRect geometry;
    int lines = 0;
};

inline AppearingToolTip toolTipAt(QWidget *widget, QPoint at)
{
    QToolTip::hideText();
    QHelpEvent help(QEvent::ToolTip, at, widget->mapToGlobal(at));
    QApplication::sendEvent(widget, &help);
    AppearingToolTip tip;
    if (!QToolTip::isVisible()) {
        return tip;
    }
    QString text = QToolTip::text();
    tip.lines = int(text.count(QLatin1Char('\n'))) + 1;
    tip.text = text.remove(QLatin1Char('\n'));
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (window->objectName() == QLatin1String("qtooltip_label") && window->isVisible()) {
            tip.geometry = window->frameGeometry();
        }
    }
    return tip;
}

} // namespace obrel::test
