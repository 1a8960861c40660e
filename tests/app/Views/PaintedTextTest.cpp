// The reader of painted text finds what a reader of the window sees cut, and
// lets rows that a list scrolls to pass.
#include "PaintedText.h"
#include "RunSync.h"

#include "Widgets/Theme.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QScrollArea>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

using namespace obrel;
using namespace obrel::test;

namespace {

QStringList cutTexts(QWidget *window)
{
    QStringList texts;
    for (const ViewFinding &finding : auditPaintedTexts(window)) {
        texts << finding.widget;
    }
    return texts;
}

bool mentions(const QStringList &findings, const QString &text)
{
    return std::any_of(findings.cbegin(), findings.cend(), [&](const QString &f) { return f.contains(text); });
}

} // namespace

TEST(PaintedTextReader, ReadsWhereTextGoesAndWhatCutsIt)
{
    Theme::shared().apply(QStringLiteral("light"), 13);
    QWidget window;
    window.resize(500, 300);

    // A label placed by hand half past its parent's bottom edge.
    auto *panel = new QWidget(&window);
    panel->setGeometry(10, 10, 200, 40);
    auto *low = new QLabel(QStringLiteral("Half under the edge"), panel);
    low->setGeometry(0, 28, 200, 24);
    auto *whole = new QLabel(QStringLiteral("Wholly shown"), panel);
    whole->setGeometry(0, 0, 200, 24);

    // A whole view wider than its scroll area: the text across its right
    // edge needs a scroll to be read.
    auto *scroll = new QScrollArea(&window);
    scroll->setGeometry(10, 60, 200, 80);
    auto *wide = new QWidget;
    wide->setMinimumSize(400, 60);
    auto *row = new QHBoxLayout(wide);
    row->addSpacing(140);
    row->addWidget(new QLabel(QStringLiteral("Daily snapshots"), wide));
    row->addStretch();
    scroll->setWidget(wide);
    scroll->setWidgetResizable(true);

    // A list longer than its viewport: its last shown row is cut by design.
    auto *list = new QListWidget(&window);
    list->setGeometry(250, 10, 200, 75);
    for (int i = 0; i < 20; ++i) {
        list->addItem(QStringLiteral("Row number %1").arg(i));
    }
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, int(hungAfter.count())));
    QApplication::processEvents();

    const QList<PaintedText> texts = readPaintedTexts(&window);
    const auto found = std::find_if(texts.cbegin(), texts.cend(), [](const PaintedText &t) { return t.text == "Wholly shown"; });
    ASSERT_NE(found, texts.cend());
    EXPECT_EQ(found->widget, whole);
    const QRect label(whole->mapTo(&window, QPoint(0, 0)), whole->size());
    EXPECT_TRUE(QRectF(label).adjusted(-1, -1, 1, 1).contains(found->rect))
        << found->rect.x() << "," << found->rect.y() << " " << found->rect.width() << "×" << found->rect.height();

    const QStringList cut = cutTexts(&window);
    EXPECT_TRUE(mentions(cut, QStringLiteral("Half under the edge"))) << cut.join(u'\n').toStdString();
    EXPECT_TRUE(mentions(cut, QStringLiteral("Daily snapshots"))) << cut.join(u'\n').toStdString();
    EXPECT_FALSE(mentions(cut, QStringLiteral("Wholly shown")));
    EXPECT_FALSE(mentions(cut, QStringLiteral("Row number"))) << cut.join(u'\n').toStdString();
}
