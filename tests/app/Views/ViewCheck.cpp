#include "ViewCheck.h"

#include "PaintedContrast.h"
#include "PaintedText.h"
#include "RingClearance.h"
#include "TextFitCheck.h"

#include "Widgets/Screenshot.h"
#include "Widgets/Theme.h"
#include "Workspace/KeywordsView.h"

#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QFontInfo>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSet>
#include <QTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QPointer>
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

// Tables wider than most windows, read by scrolling sideways: their
// columns, titled as drawn, at their widths (the first and last with the
// table's 8 px of padding at its ends).
struct WideColumn {
    const char *title;
    int width;
};
const WideColumn keywordTableColumns[] = {
    {"Keyword", 198},         {"Notes", 170},     {"Popularity", 92},  {"Overall Difficulty", 130},
    {"Ranking Difficulty", 190}, {"Position", 92}, {"Est. Downloads", 130}, {"Insight", 135},
    {"Country", 125},         {"Competitor", 105}, {"Last update", 120}, {"Top Apps", 168},
    {"", 68},
};

bool isWideTable(const QAbstractScrollArea *area)
{
    return qobject_cast<const KeywordTableView *>(area) != nullptr;
}

// The main window's panes fit it at its minimum and default sizes: none
// is read by scrolling sideways (a list's header scrolls with its list),
// but for the tables drawn wider than most windows.
QList<ViewFinding> auditSidewaysScrolling(QWidget *mainWindow)
{
    QList<ViewFinding> findings;
    for (QAbstractScrollArea *area : mainWindow->findChildren<QAbstractScrollArea *>()) {
        if (!area->isVisible() || area->window() != mainWindow || qobject_cast<QHeaderView *>(area)
            || isWideTable(area)) {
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

// A sheet's page fits its width: read down, never sideways (a pixel or two
// of sideways scroll is a page a little too wide for its scroll bar).
QList<ViewFinding> auditSheetScrollingSideways(QWidget *sheet)
{
    QList<ViewFinding> findings;
    for (QScrollArea *area : sheet->findChildren<QScrollArea *>()) {
        if (area->isVisible() && area->horizontalScrollBar()->maximum() > 0) {
            findings.append({ViewFinding::Kind::scrollsSideways, describeWidget(area),
                             QStringLiteral("its page scrolls sideways by %1 px (%2 px wide)")
                                 .arg(area->horizontalScrollBar()->maximum())
                                 .arg(area->viewport()->width())});
        }
    }
    return findings;
}

// What a pane ends with (a footer, a summary line) and what it is titled
// read whole in the main window at its minimum and default sizes: no text
// cut in half by the fold of a view scrolled whole, and no title (a text of
// 15 px or more) shortened with "…".
QList<ViewFinding> auditFootersAndTitles(QWidget *mainWindow, const QList<PaintedText> &texts)
{
    QList<ViewFinding> findings;
    for (const PaintedText &painted : texts) {
        if (!painted.widget) {
            continue;
        }
        const QString text = painted.text.simplified();
        if (auto *label = qobject_cast<QLabel *>(painted.widget.data());
            label && QFontInfo(painted.font).pixelSize() >= 15 && text.endsWith(u'\u2026') && !label->text().endsWith(u'\u2026')) {
            findings.append({ViewFinding::Kind::cutText, describeWidget(label),
                             QStringLiteral("the title reads \"%1\"").arg(text)});
        }
        for (QWidget *w = painted.widget; w && w != mainWindow; w = w->parentWidget()) {
            auto *area = qobject_cast<QScrollArea *>(w->parentWidget());
            if (!area || area->viewport() != w) {
                continue;
            }
            const int fold = w->mapTo(mainWindow, QPoint(0, w->height())).y();
            if (painted.rect.top() < fold - 3 && painted.rect.bottom() > fold + 3) {
                findings.append({ViewFinding::Kind::cutText, describeWidget(painted.widget),
                                 QStringLiteral("\"%1\" cut in half by the fold of %2 at y %3")
                                     .arg(text.left(40), describeWidget(area))
                                     .arg(fold)});
            }
            break;
        }
    }
    return findings;
}

// A wide table shows every column at its width and is read whole by
// scrolling sideways, its header and rows moving together; scrolled down,
// only the rows move, under the header; its scroll bars always show.
QList<ViewFinding> auditWideTables(QWidget *mainWindow)
{
    QList<ViewFinding> findings;
    for (KeywordTableView *table : mainWindow->findChildren<KeywordTableView *>()) {
        if (!table->isVisible()) {
            continue;
        }
        const auto fail = [&](const QString &problem) {
            findings.append({ViewFinding::Kind::wideTable, describeWidget(table), problem});
        };
        if (table->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOn
            || table->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOn) {
            fail(QStringLiteral("its scroll bars are not always shown"));
        }
        QHeaderView *header = table->horizontalHeader();
        if (header->count() != int(std::size(keywordTableColumns))) {
            fail(QStringLiteral("%1 columns").arg(header->count()));
            continue;
        }
        QStringList titles;
        int width = 0;
        for (int column = 0; column < header->count(); ++column) {
            const WideColumn &expected = keywordTableColumns[column];
            const QString title = QString::fromUtf8(expected.title);
            if (!title.isEmpty()) {
                titles.append(title);
            }
            width += expected.width;
            const QString name = title.isEmpty() ? QStringLiteral("the last column") : u'"' + title + u'"';
            if (header->isSectionHidden(column)) {
                fail(QStringLiteral("%1 is hidden").arg(name));
            } else if (header->sectionSize(column) != expected.width) {
                fail(QStringLiteral("%1 is %2 px wide, not %3").arg(name).arg(header->sectionSize(column)).arg(expected.width));
            }
        }
        QScrollBar *sideways = table->horizontalScrollBar();
        if (width > table->viewport()->width() && sideways->maximum() != width - table->viewport()->width()) {
            fail(QStringLiteral("%1 px of columns in %2 px scroll sideways by %3 px")
                     .arg(width)
                     .arg(table->viewport()->width())
                     .arg(sideways->maximum()));
        }
        // Sideways a view at a time, less the widest column: each title is
        // whole in one of them.
        const int was = sideways->value();
        const int step = std::max(1, table->viewport()->width() - 220);
        QSet<QString> read;
        for (int value = 0;; value = std::min(value + step, sideways->maximum())) {
            sideways->setValue(value);
            QApplication::processEvents();
            if (header->offset() != sideways->value()) {
                fail(QStringLiteral("scrolled sideways by %1 px, its header by %2").arg(sideways->value()).arg(header->offset()));
            }
            const QRectF shown = QRectF(header->viewport()->rect()).adjusted(-1, 0, 1, 0);
            for (const PaintedText &painted : readPaintedTexts(header)) {
                if (shown.contains(painted.rect)) {
                    read.insert(painted.text);
                }
            }
            if (value >= sideways->maximum()) {
                break;
            }
        }
        sideways->setValue(was);
        QStringList unread;
        for (const QString &title : std::as_const(titles)) {
            if (!read.contains(title)) {
                unread.append(title);
            }
        }
        if (!unread.isEmpty()) {
            fail(QStringLiteral("titles never read whole, scrolled sideways: %1").arg(unread.join(QStringLiteral(", "))));
        }
        QScrollBar *down = table->verticalScrollBar();
        const int top = header->mapTo(table, QPoint(0, 0)).y();
        const int wasDown = down->value();
        down->setValue(down->maximum());
        QApplication::processEvents();
        if (header->mapTo(table, QPoint(0, 0)).y() != top || !header->isVisible() || header->offset() != sideways->value()) {
            fail(QStringLiteral("scrolled down, the header leaves the top"));
        }
        down->setValue(wasDown);
        QApplication::processEvents();
    }
    return findings;
}

bool editsText(const QWidget *widget)
{
    if (qobject_cast<const QLineEdit *>(widget) || qobject_cast<const QPlainTextEdit *>(widget)
        || qobject_cast<const QTextEdit *>(widget) || qobject_cast<const QAbstractSpinBox *>(widget)) {
        return true;
    }
    auto *combo = qobject_cast<const QComboBox *>(widget);
    return combo && combo->isEditable();
}

} // namespace

// The control holding the keyboard focus shows it while its window shows the
// focus (a key, or the program after keys, put it there): it reads otherwise
// once the focus has left it. Text editors show theirs by their frame and
// caret whenever focused and are not read.
QList<ViewFinding> auditFocusShown(QWidget *surface)
{
    QList<ViewFinding> findings;
    QPointer<QWidget> focus = QApplication::focusWidget();
    // After the pointer no ring shows until a key moves the focus: the
    // window says whether it is to show.
    if (!focus || focus->window() != surface || !focus->isVisible() || editsText(focus)
        || QApplication::activeWindow() != surface || !surface->testAttribute(Qt::WA_KeyboardFocusChange)) {
        return findings;
    }
    constexpr int margin = 5;
    const QRect area = QRect(focus->mapTo(surface, QPoint(0, 0)), focus->size())
                           .adjusted(-margin, -margin, margin, margin)
                           .intersected(surface->rect());
    const QImage focused = surface->grab(area).toImage().convertToFormat(QImage::Format_ARGB32);
    focus->clearFocus();
    QApplication::processEvents();
    const QImage unfocused = surface->grab(area).toImage().convertToFormat(QImage::Format_ARGB32);
    if (focus) {
        focus->setFocus(Qt::OtherFocusReason);
        surface->setAttribute(Qt::WA_KeyboardFocusChange, true);
        surface->update();
        QApplication::processEvents();
    }
    // As a reader's eye sees a ring: a dozen pixels changed by half the range.
    int strong = 0;
    for (int y = 0; y < focused.height() && y < unfocused.height(); ++y) {
        for (int x = 0; x < focused.width() && x < unfocused.width(); ++x) {
            const QRgb p = focused.pixel(x, y);
            const QRgb q = unfocused.pixel(x, y);
            strong += std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                std::abs(qBlue(p) - qBlue(q))})
                      >= 120;
        }
    }
    if (strong < 12) {
        findings.append({ViewFinding::Kind::focusHidden, describeWidget(focus),
                         QStringLiteral("holds the keyboard focus and shows none (%1 pixels change)").arg(strong)});
    }
    return findings;
}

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
            // One reading of the surface as drawn, its pixels and its
            // texts, for every audit: each audit that moves something (a
            // scroll, the focus) puts it back as it was.
            const QImage image = surface->grab().toImage().convertToFormat(QImage::Format_RGB32);
            const QList<PaintedText> texts = readPaintedTexts(surface);
            QList<ViewFinding> findings = auditWindow(surface, image);
            findings += auditPaintedTexts(surface, texts);
            findings += auditSheetPlacement(mainWindow, surface);
            findings += auditShownValues(surface, texts);
            findings += auditHeldValues(surface, held, texts);
            findings += auditShortenedTexts(surface, texts);
            if (mainWindow && surface == mainWindow) {
                findings += auditSidewaysScrolling(mainWindow);
                findings += auditWideTables(mainWindow);
                findings += auditFootersAndTitles(mainWindow, texts);
            } else {
                findings += auditSheetScrollingSideways(surface);
            }
            findings += auditFocusShown(surface);
            QList<ContrastReading> readings;
            findings += auditPaintedContrast(surface, image, texts, &readings);
            logContrastReadings(where, readings);
            findings += auditRingClearance(surface, texts);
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
