#include "ViewCheck.h"

#include "Widgets/Screenshot.h"
#include "Widgets/Theme.h"

#include <QApplication>
#include <QLayout>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <iostream>

namespace obrel::test {

namespace {

// Findings that are known and not mended yet: the view, the state (empty for
// any), the kind and a piece of the widget's description.
struct Known {
    const char *view;
    const char *state;
    ViewFinding::Kind kind;
    const char *widget;
};

const Known knownFindings[] = {
    // The price target's subtitle is laid out 10 px high for a 12 px line.
    {"price mode", "", ViewFinding::Kind::cutText, "pricingTargetSubtitle"},
    // The wizard's run error is laid out two pixels short of its two lines.
    {"wizard", "", ViewFinding::Kind::cutText, "runError"},
};

bool isKnown(const QString &view, const QString &state, const ViewFinding &finding)
{
    for (const Known &known : knownFindings) {
        if ((!*known.view || view == QLatin1String(known.view)) && (!*known.state || state == QLatin1String(known.state))
            && known.kind == finding.kind && finding.widget.contains(QString::fromUtf8(known.widget))) {
            return true;
        }
    }
    return false;
}

void settleLayouts(QWidget *window)
{
    for (int i = 0; i < 3; ++i) {
        QApplication::processEvents();
    }
    if (QLayout *layout = window->layout()) {
        layout->activate();
    }
    QApplication::processEvents();
}

} // namespace

QString localeTag()
{
    for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QByteArray value = qgetenv(name);
        if (!value.isEmpty()) {
            return QString::fromLatin1(value);
        }
    }
    return QStringLiteral("C");
}

void checkView(QWidget *mainWindow, QWidget *surface, const QString &view, const QString &state)
{
    ASSERT_NE(surface, nullptr) << view.toStdString() << " / " << state.toStdString();
    Theme &theme = Theme::shared();
    const qreal fontSize = theme.baseFontSize();
    for (const QSize size : {minimumWindowSize, defaultWindowSize}) {
        if (mainWindow) {
            mainWindow->resize(size);
        }
        for (const char *scheme : {"light", "dark"}) {
            theme.apply(QString::fromLatin1(scheme), fontSize);
            settleLayouts(mainWindow ? mainWindow : surface);
            if (surface != mainWindow) {
                settleLayouts(surface);
            }
            const QString where = QStringLiteral("%1 / %2 / %3×%4 / %5 / %6")
                                      .arg(view, state)
                                      .arg(size.width())
                                      .arg(size.height())
                                      .arg(QLatin1String(scheme), localeTag());
            const QList<ViewFinding> findings = auditWindow(surface);
            for (const ViewFinding &finding : findings) {
                if (isKnown(view, state, finding)) {
                    std::cout << "[ known    ] " << where.toStdString() << ": " << finding.widget.toStdString() << ": "
                              << finding.problem.toStdString() << "\n";
                    continue;
                }
                ADD_FAILURE() << where.toStdString() << ": " << kindName(finding.kind).toStdString() << ": "
                              << finding.widget.toStdString() << ": " << finding.problem.toStdString();
            }
            QString tag = localeTag().section(u'.', 0, 0);
            const QString name = QStringLiteral("%1-%2-%3x%4-%5-%6")
                                     .arg(view, state)
                                     .arg(size.width())
                                     .arg(size.height())
                                     .arg(QLatin1String(scheme), tag)
                                     .replace(u' ', u'-')
                                     .toLower();
            saveScreenshot(surface, QStringLiteral(OBREL_SCREENSHOT_DIR), QStringLiteral("views"), name);
        }
    }
    theme.apply(QStringLiteral("light"), fontSize);
    settleLayouts(mainWindow ? mainWindow : surface);
}

} // namespace obrel::test
