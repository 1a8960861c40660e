#pragma once

#include "../../core/AppModel/ConnectedAppFixture.h"

#include "Platform/AnalyticsClient.h"
#include "Platform/Defaults.h"
#include "Widgets/ModalSeam.h"
#include "Widgets/Screenshot.h"
#include "Widgets/Theme.h"

#include "Python.h"
#include "WidgetQueries.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

namespace obrel::test {

// The GUI tests of the settings window and the linking wizard: a real model
// (see AppModelTest and ConnectedAppTest), preferences in a throw-away file
// and no question left unanswered from an earlier test.
template <class Base>
class SettingsTestOf : public Base {
protected:
    using Base::dir;

    void SetUp() override
    {
        Base::SetUp();
        Defaults::shared().useFile(dir.filePath(QStringLiteral("preferences.ini")));
        ModalSeam::reset();
        // As the program applies it at start-up.
        Theme::shared().apply(QStringLiteral("light"), 13);
    }

    void TearDown() override
    {
        EXPECT_FALSE(ModalSeam::hasPendingAnswers()) << "a prepared answer was never asked for";
        ModalSeam::reset();
        Base::TearDown();
    }

    // The visible button (or tool button) showing this text among `root`'s children.
    template <class Button = QAbstractButton>
    static Button *button(QWidget *root, const QString &text)
    {
        for (Button *candidate : root->findChildren<Button *>()) {
            // "&&" is how a button shows a literal "&".
            if (QString(candidate->text()).replace(QLatin1String("&&"), QLatin1String("&")) == text
                && candidate->isVisibleTo(root)) {
                return candidate;
            }
        }
        return nullptr;
    }
    static bool hasVisibleButton(QWidget *root, const QString &text) { return button(root, text) != nullptr; }

    // Whether a visible label of `root` shows exactly this text.
    static bool showsText(QWidget *root, const QString &text) { return test::showsText(root, text); }

    template <class T = QWidget>
    static T *named(QWidget *root, const char *objectName)
    {
        T *found = root->findChild<T *>(QString::fromLatin1(objectName));
        EXPECT_NE(found, nullptr) << objectName;
        return found;
    }

    static void click(QAbstractButton *target) { test::click(target); }

    // The widget as it is, then in the dark scheme ("<name>-dark").
    static void screenshot(QWidget *widget, const char *name)
    {
        const QString label = QStringLiteral("settings");
        EXPECT_FALSE(saveTestScreenshot(widget, label, QString::fromLatin1(name)).isEmpty());
        Theme &theme = Theme::shared();
        const qreal fontSize = theme.baseFontSize();
        theme.apply(QStringLiteral("dark"), fontSize);
        EXPECT_FALSE(saveTestScreenshot(widget, label, QString::fromLatin1(name) + QStringLiteral("-dark")).isEmpty());
        theme.apply(QStringLiteral("light"), fontSize);
    }

    // A fresh P-256 private key in PKCS #8 PEM, written to `name` in the test's
    // folder; encrypted with `passphrase` when one is given.
    QString generateKeyFile(const QString &name, const QString &passphrase = {})
    {
        const PythonResult result = runPython(QStringLiteral(R"(
import sys
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec
key = ec.generate_private_key(ec.SECP256R1())
secret = sys.argv[1].encode()
encryption = serialization.BestAvailableEncryption(secret) if secret else serialization.NoEncryption()
sys.stdout.buffer.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8, encryption))
)"),
                                              {}, {passphrase});
        EXPECT_EQ(result.exitCode, 0) << result.errors.toStdString();
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(result.output);
        return path;
    }
};

using SettingsTest = SettingsTestOf<AppModelTest>;
using ConnectedSettingsTest = SettingsTestOf<ConnectedAppTest>;

} // namespace obrel::test
