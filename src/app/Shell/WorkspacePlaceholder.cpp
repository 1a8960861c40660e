/*
 * Builds a pane with one centred label that names the selected app and follows the model's
 * signals.
 */
#include "WorkspacePlaceholder.h"

#include "AppModel/AppModel.h"
#include "Widgets/Theme.h"

#include <QLabel>
#include <QVBoxLayout>

namespace obrel {

QWidget *makeWorkspacePane(AppModel *model, QWidget *parent)
{
    auto *pane = new QWidget(parent);
    auto *layout = new QVBoxLayout(pane);
    auto *label = new QLabel(pane);
    label->setAlignment(Qt::AlignCenter);
    label->setFont(Theme::font(15, QFont::DemiBold));
    const auto show = [model, label] {
        const auto app = model->selectedApp();
        label->setText(app ? app->name : QString());
    };
    // The label is the context object of both connections, so they end with it and the lambda
    // never touches a deleted label.
    QObject::connect(model, &AppModel::selectedAppIDChanged, label, show);
    QObject::connect(model, &AppModel::appsChanged, label, show);
    show();
    layout->addWidget(label);
    return pane;
}

} // namespace obrel
