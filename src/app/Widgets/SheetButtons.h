#pragma once

#include <QString>

class QBoxLayout;
class QDialog;
class QPushButton;

namespace obrel {

// The trailing Cancel / confirm pair of a sheet, added to `into`: Cancel
// rejects the sheet, the confirming button is its default one.
struct SheetButtons {
    QPushButton *cancel = nullptr;
    QPushButton *confirm = nullptr;
};

SheetButtons addSheetButtons(QDialog *sheet, QBoxLayout *into, const QString &confirmTitle);

} // namespace obrel
