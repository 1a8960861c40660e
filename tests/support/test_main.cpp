#include <QCoreApplication>
#include <QLocale>
#ifdef OBREL_GUI_TEST
#include <QApplication>
#endif

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    // Pin the locale so collation and formatting read the same on every
    // machine, unless the run is about the process's own locale.
    if (qgetenv("OBREL_TEST_LOCALE") != "system") {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
#ifdef OBREL_GUI_TEST
    QApplication app(argc, argv);
#else
    QCoreApplication app(argc, argv);
#endif
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
