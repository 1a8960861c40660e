// Plays every web service obrel talks to on 127.0.0.1 and prints the
// variables that point the program at it:
//
//     eval "$(build/tests/obrel_standin)" && scripts/run
//
// It keeps answering until it is interrupted or terminated.
#include "StandInServices.h"

#include <QCommandLineParser>
#include <QGuiApplication>

#include <cstdio>
#include <exception>

int main(int argc, char **argv)
{
    // App icons are drawn, which needs a platform; no window is ever shown.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("obrel_standin"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Local stand-in for the web services obrel uses."));
    parser.addHelpOption();
    QCommandLineOption data(QStringLiteral("data"), QStringLiteral("The fixture folder (tests/data)."),
                            QStringLiteral("folder"), QStringLiteral(OBREL_TEST_DATA_DIR));
    parser.addOption(data);
    parser.process(app);

    std::unique_ptr<obrel::test::StandInServices> services;
    try {
        services = std::make_unique<obrel::test::StandInServices>(parser.value(data));
    } catch (const std::exception &error) {
        std::fprintf(stderr, "obrel_standin: %s\n", error.what());
        return 1;
    }
    // Each request on standard error, so a run shows what the program asked.
    services->onRequest = [](const char *service, const obrel::test::RecordedRequest &request) {
        std::fprintf(stderr, "%s %s %s\n", service, request.method.constData(),
                     request.url.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::FullyEncoded).toUtf8().constData());
        std::fflush(stderr);
    };
    for (const auto &[name, value] : services->environment()) {
        std::printf("export %s=%s\n", name.constData(), value.constData());
    }
    std::printf("# App Store Connect: issuer ID %s, key ID %s, private key %s\n",
                qPrintable(obrel::test::StandInServices::issuerID()), qPrintable(obrel::test::StandInServices::keyID()),
                qPrintable(services->privateKeyPath()));
    std::printf("# OpenAI: any key that starts with \"sk-\"\n");
    std::fflush(stdout);

    return QGuiApplication::exec();
}
