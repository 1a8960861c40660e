/*
 * Keeps a fixed list of key sequences working as shortcuts while an editor has the focus: a filter
 * on the application object sees each ShortcutOverride before the widget it is meant for and stops
 * those in the list.
 */
#include "ShortcutPriority.h"

#include <QApplication>
#include <QKeyEvent>

namespace obrel {

namespace {

class ShortcutPriorityFilter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::ShortcutOverride) {
            auto *key = static_cast<QKeyEvent *>(event);
            const QKeySequence pressed(key->keyCombination());
            for (const QKeySequence &sequence : applicationShortcuts()) {
                if (sequence == pressed) {
                    // Left unaccepted, the override lets the shortcut fire.
                    event->ignore();
                    // True ends delivery here, so the editor gets no chance to accept the
                    // override.
                    return true;
                }
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

const QList<QKeySequence> &applicationShortcuts()
{
    static const QList<QKeySequence> sequences = {QKeySequence(Qt::CTRL | Qt::Key_K), QKeySequence(Qt::CTRL | Qt::Key_U)};
    return sequences;
}

void installApplicationShortcutPriority()
{
    static ShortcutPriorityFilter *filter = nullptr;
    // Called before the application object exists, this leaves the pointer null, so a later call
    // can still install.
    if (filter || !qApp) {
        return;
    }
    filter = new ShortcutPriorityFilter(qApp);
    qApp->installEventFilter(filter);
}

} // namespace obrel
