#include "PageLeaving.h"

#include "AppStorePageView.h"

#include "Pricing/PriceLocalizeView.h"

#include "AppModel/AppModel.h"
#include "AppModel/UserChanges.h"
#include "Widgets/ModalSeam.h"

#include <QMessageBox>
#include <QPointer>

namespace obrel {

namespace {

// One leave question at a time: a second switch asked for meanwhile (from
// another window) stays where it is.
QPointer<QMessageBox> &openLeaveQuestion()
{
    static QPointer<QMessageBox> question;
    return question;
}

bool insidePage(const QObject *editor)
{
    for (const QObject *object = editor; object; object = object->parent()) {
        // The price view's fields go with the mode too.
        if (qobject_cast<const AppStorePageView *>(object) || qobject_cast<const PriceLocalizeView *>(object)) {
            return true;
        }
    }
    return false;
}

} // namespace

QStringList typedPageText(const AppModel &model)
{
    return model.userChanges().typedIn(insidePage);
}

QString typedLossMessage(const QStringList &typed, const QString &act)
{
    return typed.join(QStringLiteral("\n\n")) + QStringLiteral("\n\nIf you ") + act +
           QStringLiteral(" now, what you typed will be lost.");
}

void leavePageAsking(QWidget *over, const AppModel &model, const QString &act, std::function<void()> go,
                     std::function<void()> stay)
{
    if (QMessageBox *open = openLeaveQuestion(); open && open->isVisible()) {
        open->raise();
        open->activateWindow();
        if (stay) {
            stay();
        }
        return;
    }
    // What can be stored as leaving its field stores it is stored first.
    model.userChanges().settle(insidePage);
    const QStringList typed = typedPageText(model);
    if (typed.isEmpty()) {
        go();
        return;
    }
    const QString leave = QStringLiteral("Leave Anyway");
    openLeaveQuestion() = ModalSeam::ask(
        over,
        ModalQuestion{QStringLiteral("Leave Page Anyway?"),
                      typedLossMessage(typed, act),
                      {ModalButton{QStringLiteral("Don\u2019t Leave"), ModalButtonRole::cancel},
                       ModalButton{leave, ModalButtonRole::destructive}}},
        [go = std::move(go), stay = std::move(stay), leave](const QString &button) {
            if (button == leave) {
                go();
            } else if (stay) {
                stay();
            }
        });
}

} // namespace obrel
