#include "Shell/Application.h"
#include "Storage/DatabaseStore.h"
#include "Storage/StoreThread.h"

#include <QApplication>

#include <cstdio>
#include <exception>
#include <optional>

int main(int argc, char **argv)
{
    obrel::keepFreedHeapForReuse();
    QApplication app(argc, argv);
    std::unique_ptr<obrel::ObrelApplication> application;
    // A copy that had the database may let it go while this start asks it
    // for a window: the start is then made again, a few times at most.
    for (int attempt = 0; !application; ++attempt) {
        try {
            application = obrel::startApplication();
        } catch (const std::exception &error) {
            // Neither the database nor a temporary one could be opened.
            std::fprintf(stderr, "%s\n", error.what());
            return 1;
        }
        if (application) {
            break;
        }
        // Another copy of obrel has the database: it opens the window.
        const QString platform = QGuiApplication::platformName();
        const bool screen = platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
        std::optional<int> status;
        const bool again = attempt < 3;
        obrel::handOverStart(obrel::DatabaseStore::liveFilePath(), screen, [&status, again](int finished) {
            status = finished == obrel::handOverDatabaseFree && !again ? 1 : finished;
            QCoreApplication::exit(*status);
        });
        const int ended = status ? *status : QApplication::exec();
        if (ended != obrel::handOverDatabaseFree) {
            return ended;
        }
    }
    const int status = QApplication::exec();
    application.reset();
    return status;
}
