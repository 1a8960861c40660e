#include "Shell/Application.h"
#include "Storage/DatabaseStore.h"

#include <QApplication>

#include <cstdio>
#include <exception>
#include <optional>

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
    if (!application) {
        // Another copy of obrel has the database: it opens the window.
        const QString platform = QGuiApplication::platformName();
        const bool screen = platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
        std::optional<int> status;
        obrel::handOverStart(obrel::DatabaseStore::liveFilePath(), screen, [&status](int finished) {
            status = finished;
            QCoreApplication::exit(finished);
        });
        return status ? *status : QApplication::exec();
    }
    const int status = QApplication::exec();
    application.reset();
    return status;
}
