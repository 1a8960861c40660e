#include "PageLeaving.h"

#include "AppStorePageView.h"

#include "Pricing/PriceLocalizeView.h"

#include "AppModel/AppModel.h"
#include "AppModel/UserChanges.h"
#include "Widgets/ModalSeam.h"
#include "Widgets/OneQuestion.h"
#include "Workspace/AppWorkspaceView.h"

#include <QDialog>
#include <QMessageBox>

namespace obrel {

namespace {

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

// In a sheet over a window's workspace (Notes, Add Keywords): it closes with
// the workspace's mode, or with the workspace.
bool insideWorkspaceSheet(const QObject *editor)
{
    for (const QObject *object = editor; object; object = object->parent()) {
        if (qobject_cast<const QDialog *>(object) && qobject_cast<const AppWorkspaceView *>(object->parent())) {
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
                     std::function<void()> stay, Leaving leaving)
{
    // What can be stored as leaving its field stores it is stored first.
    model.userChanges().settle(insidePage);
    // A selection shows the app in Keywords: a sheet over another mode goes.
    const bool sheetsGo = leaving == Leaving::workspace || model.mode() != AppModel::Mode::keywords;
    const QStringList typed = model.userChanges().typedIn([sheetsGo](const QObject *editor) {
        return insidePage(editor) || (sheetsGo && insideWorkspaceSheet(editor));
    });
    if (typed.isEmpty()) {
        go();
        return;
    }
    // One question at a time: the one open comes forward instead.
    if (OneQuestion::raiseOpen()) {
        if (stay) {
            stay();
        }
        return;
    }
    // A sheet's text, perhaps in another window, is not the page's.
    const bool pageOnly = typed == typedPageText(model);
    const QString leave = QStringLiteral("Leave Anyway");
    OneQuestion::hold(ModalSeam::ask(
        over,
        ModalQuestion{pageOnly ? QStringLiteral("Leave Page Anyway?") : QStringLiteral("Leave Anyway?"),
                      typedLossMessage(typed, act),
                      {ModalButton{QStringLiteral("Don\u2019t Leave"), ModalButtonRole::cancel},
                       ModalButton{leave, ModalButtonRole::destructive}}},
        [go = std::move(go), stay = std::move(stay), leave](const QString &button) {
            if (button == leave) {
                go();
            } else if (stay) {
                stay();
            }
        }));
}

} // namespace obrel
