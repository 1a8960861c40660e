#include <QApplication>
#include <QLocale>

#include "Storage/StoreThread.h"
#include "Widgets/Theme.h"

#include <benchmark/benchmark.h>

// Views are measured offscreen, in a fixed locale, under a real QApplication.
int main(int argc, char **argv)
{
    // The heap kept as the program's start keeps it.
    obrel::keepFreedHeapForReuse();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QApplication app(argc, argv);
    // As the application starts: the stored appearance applied once.
    obrel::Theme::shared().apply(QStringLiteral("light"), 13);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
