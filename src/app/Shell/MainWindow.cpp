#include "MainWindow.h"

namespace obrel {

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("obrel"));
    resize(1400, 820);
    setMinimumSize(1180, 590);
}

} // namespace obrel
