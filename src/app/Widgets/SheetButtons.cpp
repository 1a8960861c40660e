#include "SheetButtons.h"

#include "BusyButton.h"
#include "SheetSave.h"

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
    // Cancel, and only Cancel, takes back a save still waiting; closing the
    // sheet otherwise keeps it.
    QObject::connect(buttons.cancel, &QPushButton::clicked, sheet, [sheet] {
        if (auto *save = sheet->findChild<SheetSave *>()) {
            save->cancelWrite();
        }
        sheet->reject();
    });
    return buttons;
}

} // namespace obrel
