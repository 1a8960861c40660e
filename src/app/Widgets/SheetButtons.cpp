#include "SheetButtons.h"

#include "BusyButton.h"

#include <QBoxLayout>
#include <QDialog>
#include <QPushButton>

namespace obrel {

SheetButtons addSheetButtons(QDialog *sheet, QBoxLayout *into, const QString &confirmTitle)
{
    auto *row = new QHBoxLayout;
    row->addStretch();
    SheetButtons buttons;
    buttons.cancel = new QPushButton(QStringLiteral("Cancel"), sheet);
    buttons.cancel->setAutoDefault(false);
    buttons.confirm = new BusyButton(confirmTitle, sheet);
    buttons.confirm->setDefault(true);
    row->addWidget(buttons.cancel);
    row->addWidget(buttons.confirm);
    into->addLayout(row);
    QObject::connect(buttons.cancel, &QPushButton::clicked, sheet, &QDialog::reject);
    return buttons;
}

} // namespace obrel
