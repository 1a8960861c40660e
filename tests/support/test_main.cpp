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
    // The suites talk to 127.0.0.1 only: a proxy of the machine's must not
    // come between (the proxy tests set their own).
    for (const char *name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"}) {
        qunsetenv(name);
    }
#ifdef OBREL_GUI_TEST
    QApplication app(argc, argv);
#else
    QCoreApplication app(argc, argv);
#endif
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
