#include "Shell/MainWindow.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("obrel"));
    QApplication::setOrganizationName(QStringLiteral("obrel"));
    obrel::MainWindow window;
    window.show();
    return QApplication::exec();
}
