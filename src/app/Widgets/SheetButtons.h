#pragma once

#include <QString>

class QBoxLayout;
class QDialog;
class QPushButton;

namespace obrel {

class BusyButton;

// The trailing Cancel / confirm pair of a sheet, added to `into`: Cancel
// rejects the sheet, the confirming button is its default one and can show
// that the work it started is under way.
struct SheetButtons {
    QPushButton *cancel = nullptr;
    BusyButton *confirm = nullptr;
};

SheetButtons addSheetButtons(QDialog *sheet, QBoxLayout *into, const QString &confirmTitle);

} // namespace obrel
