#include "ViewCheck.h"

#include "PaintedText.h"

#include "Widgets/Screenshot.h"
#include "Widgets/Theme.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QHeaderView>
#include <QLayout>
#include <QScrollBar>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace obrel::test {

namespace {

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

// The main window's panes fit it at its minimum and default sizes: none
// is read by scrolling sideways (a list's header scrolls with its list).
QList<ViewFinding> auditSidewaysScrolling(QWidget *mainWindow)
{
    QList<ViewFinding> findings;
    for (QAbstractScrollArea *area : mainWindow->findChildren<QAbstractScrollArea *>()) {
        if (!area->isVisible() || area->window() != mainWindow || qobject_cast<QHeaderView *>(area)) {
            continue;
        }
        const QScrollBar *bar = area->horizontalScrollBar();
        if (bar->maximum() > 0 || area->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOn) {
            findings.append({ViewFinding::Kind::scrollsSideways, describeWidget(area),
                             QStringLiteral("scrolls sideways by %1 px (%2 px wide)")
                                 .arg(bar->maximum())
                                 .arg(area->viewport()->width())});
        }
    }
    return findings;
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

void checkView(QWidget *mainWindow, QWidget *surface, const QString &view, const QString &state,
               const QList<HeldValue> &held)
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
            QList<ViewFinding> findings = auditWindow(surface);
            findings += auditPaintedTexts(surface);
            findings += auditSheetPlacement(mainWindow, surface);
            findings += auditShownValues(surface);
            findings += auditHeldValues(surface, held);
            if (mainWindow && surface == mainWindow) {
                findings += auditSidewaysScrolling(mainWindow);
            }
            for (const ViewFinding &finding : findings) {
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
