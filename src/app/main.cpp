#include "Shell/Application.h"

#include <QApplication>

#include <cstdio>
#include <exception>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    std::unique_ptr<obrel::ObrelApplication> application;
    try {
        application = obrel::startApplication();
    } catch (const std::exception &error) {
        // Neither the database nor a temporary one could be opened.
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    const int status = QApplication::exec();
    application.reset();
    return status;
}
