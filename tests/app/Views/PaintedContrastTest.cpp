// The contrast reader measures text however it is drawn, against the
// background it lands on, and the ring reader finds a label that runs into
// its button's focus ring.
#include "PaintedContrast.h"
#include "RingClearance.h"
#include "RunSync.h"

#include "Widgets/Theme.h"
#include "Widgets/ViewStyle.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>

using namespace obrel;
using namespace obrel::test;

namespace {

// A text painted by hand, as cells and cards paint theirs.
class PaintedLine : public QWidget {
public:
    PaintedLine(const QString &text, QColor colour, qreal pixelSize, QColor fill, QWidget *parent)
        : QWidget(parent), m_text(text), m_colour(colour), m_size(pixelSize), m_fill(fill)
    {
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        if (m_fill.isValid()) {
            painter.fillRect(rect(), m_fill);
        }
        painter.setFont(Theme::font(m_size, QFont::Bold));
        painter.setPen(m_colour);
        painter.drawText(rect(), Qt::AlignCenter, m_text);
    }

private:
    QString m_text;
    QColor m_colour;
    qreal m_size;
    QColor m_fill;
};

// A text drawn and then painted over: nothing of its ink shows.
class CoveredLine : public PaintedLine {
public:
    using PaintedLine::PaintedLine;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        PaintedLine::paintEvent(event);
        QPainter(this).fillRect(rect(), palette().color(QPalette::Window));
    }
};

bool mentions(const QList<ViewFinding> &findings, const QString &text)
{
    return std::any_of(findings.cbegin(), findings.cend(), [&](const ViewFinding &f) { return f.widget.contains(text); });
}

QString listed(const QList<ViewFinding> &findings)
{
    QStringList lines;
    for (const ViewFinding &f : findings) {
        lines << f.widget + QStringLiteral(": ") + f.problem;
    }
    return lines.join(u'\n');
}

} // namespace

TEST(PaintedContrastReader, MeasuresPaintedTextOnItsOwnBackgroundInBothSchemes)
{
    for (const char *scheme : {"light", "dark"}) {
        SCOPED_TRACE(scheme);
        Theme::shared().apply(QString::fromLatin1(scheme), 13);
        QWidget window;
        window.resize(420, 260);
        const QColor accent = Theme::color(NamedColor::accent);
        // The named colour as it is, and as text: only the second reads.
        (new PaintedLine(QStringLiteral("11"), Theme::color(NamedColor::red), 11, {}, &window))->setGeometry(10, 10, 60, 24);
        (new PaintedLine(QStringLiteral("22"), Theme::textColor(NamedColor::red), 11, {}, &window))->setGeometry(80, 10, 60, 24);
        // White on the accent, and what reads there.
        (new PaintedLine(QStringLiteral("33"), Qt::white, 11, accent, &window))->setGeometry(10, 44, 60, 24);
        (new PaintedLine(QStringLiteral("44"), Theme::textOn(accent), 11, accent, &window))->setGeometry(80, 44, 60, 24);
        // Large text needs 3:1 only; the same colour small needs 4.5:1.
        const QColor grey = Theme::isDark() ? QColor(135, 135, 135) : QColor(128, 128, 128);
        (new PaintedLine(QStringLiteral("55"), grey, 24, {}, &window))->setGeometry(10, 78, 120, 40);
        (new PaintedLine(QStringLiteral("66"), grey, 12, {}, &window))->setGeometry(140, 78, 60, 40);
        // A disabled label is read but not required.
        auto *hint = new QLabel(QStringLiteral("Faint hint"), &window);
        hint->setEnabled(false);
        hint->setGeometry(10, 130, 200, 24);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, int(hungAfter.count())));
        QApplication::processEvents();

        QList<ContrastReading> readings;
        const QList<ViewFinding> findings = auditPaintedContrast(&window, &readings);
        EXPECT_TRUE(mentions(findings, QStringLiteral("\"11\""))) << listed(findings).toStdString();
        EXPECT_FALSE(mentions(findings, QStringLiteral("\"22\""))) << listed(findings).toStdString();
        EXPECT_TRUE(mentions(findings, QStringLiteral("\"33\""))) << listed(findings).toStdString();
        EXPECT_FALSE(mentions(findings, QStringLiteral("\"44\""))) << listed(findings).toStdString();
        EXPECT_FALSE(mentions(findings, QStringLiteral("\"55\""))) << listed(findings).toStdString();
        EXPECT_TRUE(mentions(findings, QStringLiteral("\"66\""))) << listed(findings).toStdString();
        EXPECT_FALSE(mentions(findings, QStringLiteral("Faint hint"))) << listed(findings).toStdString();
        const auto faint = std::find_if(readings.cbegin(), readings.cend(),
                                        [](const ContrastReading &r) { return r.text == QStringLiteral("Faint hint"); });
        ASSERT_NE(faint, readings.cend()) << "the hint is read";
        EXPECT_TRUE(faint->faint);
        EXPECT_EQ(faint->exemptBy, QStringLiteral("disabled control"));
        // The figure is the text's colour on the background it lands on.
        const auto white = std::find_if(readings.cbegin(), readings.cend(),
                                        [](const ContrastReading &r) { return r.text == QStringLiteral("33"); });
        ASSERT_NE(white, readings.cend());
        EXPECT_EQ(QColor(white->background), accent);
        EXPECT_EQ(QColor(white->foreground), QColor(Qt::white));
    }
    Theme::shared().apply(QStringLiteral("light"), 13);
}

// What the reader must never pass over as faint or leave unsaid: a colour
// set by a style sheet, a placeholder that is its field's only label, a
// text whose ink it cannot find.
TEST(PaintedContrastReader, TellsWhatItCannotPassOver)
{
    struct Case {
        const char *text;
        std::function<QWidget *(QWidget *window, const char *text)> make;
        bool told;
        // Read in this scheme only, where given.
        const char *onlyIn = nullptr;
    };
    const auto greyOnWindow = [] { return Theme::isDark() ? QColor(85, 85, 85) : QColor(185, 185, 185); };
    const auto faintField = [greyOnWindow](QWidget *window, const char *text) {
        auto *field = new QLineEdit(window);
        QPalette palette = field->palette();
        palette.setColor(QPalette::PlaceholderText, greyOnWindow());
        field->setPalette(palette);
        field->setPlaceholderText(QString::fromLatin1(text));
        return field;
    };
    const Case cases[] = {
        // A style sheet's colour fills the disabled groups too: still read.
        {"Sheet grey",
         [greyOnWindow](QWidget *window, const char *text) {
             auto *label = new QLabel(QString::fromLatin1(text), window);
             label->setStyleSheet(QStringLiteral("color: %1;").arg(greyOnWindow().name()));
             return label;
         },
         true},
        {"Sheet text",
         [](QWidget *window, const char *text) {
             auto *label = new QLabel(QString::fromLatin1(text), window);
             label->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::textColor(NamedColor::primary).name()));
             return label;
         },
         false},
        // No grey is faint by its name: a caption in the faint greys is
        // told, and reads once drawn as text.
        {"Tertiary caption",
         [](QWidget *window, const char *text) {
             return new PaintedLine(QString::fromLatin1(text), Theme::color(NamedColor::tertiary), 12, {}, window);
         },
         true},
        {"Quaternary caption",
         [](QWidget *window, const char *text) {
             return new PaintedLine(QString::fromLatin1(text), Theme::color(NamedColor::quaternary), 12, {}, window);
         },
         true},
        {"Tertiary label",
         [](QWidget *window, const char *text) {
             auto *label = new QLabel(QString::fromLatin1(text), window);
             viewstyle::makeTertiary(label);
             return label;
         },
         false},
        // A lone dash for no value is a mark: 3:1, in a faint grey still told.
        {"\u2014",
         [](QWidget *window, const char *text) {
             auto *label = new QLabel(QString::fromUtf8(text), window);
             label->setFont(Theme::font(11));
             QPalette palette = label->palette();
             palette.setColor(QPalette::WindowText, Theme::isDark() ? QColor(182, 182, 182) : QColor(92, 92, 92));
             label->setPalette(palette);
             return label;
         },
         false},
        {"-",
         [](QWidget *window, const char *text) {
             return new PaintedLine(QString::fromUtf8(text), Theme::color(NamedColor::tertiary), 12, {}, window);
         },
         true},
        {"Issuer ID", faintField, true},
        {"Labelled hint",
         [faintField](QWidget *window, const char *text) {
             QWidget *field = faintField(window, text);
             (new QLabel(QStringLiteral("Name"), window))->setBuddy(field);
             return field;
         },
         false},
        // A single small figure whose pen reads, but whose thin strokes as
        // painted do not.
        {"5",
         [](QWidget *window, const char *text) {
             auto *label = new QLabel(QString::fromLatin1(text), window);
             label->setFont(Theme::font(9));
             QPalette palette = label->palette();
             palette.setColor(QPalette::WindowText, Theme::isDark() ? QColor(157, 157, 157) : QColor(105, 105, 105));
             label->setPalette(palette);
             return label;
         },
         true},
        // Thin text read by its glyphs' body, not by the pixel where two
        // strokes meet: a territory code at 9 px in a grey whose pen reads
        // 5.2:1 paints a body short of 4.5:1 (its darkest pixel reads 4.6);
        // in the grey for fine text it reads.
        {"AUS",
         [](QWidget *window, const char *text) {
             auto *label = new QLabel(QString::fromLatin1(text), window);
             label->setFont(Theme::font(9));
             QPalette palette = label->palette();
             palette.setColor(QPalette::WindowText, QColor(92, 92, 92));
             label->setPalette(palette);
             return label;
         },
         true, "light"},
        {"NZL",
         [](QWidget *window, const char *text) {
             auto *label = new QLabel(QString::fromLatin1(text), window);
             label->setFont(Theme::font(9));
             QPalette palette = label->palette();
             palette.setColor(QPalette::WindowText, Theme::fineTextColor(NamedColor::tertiary));
             label->setPalette(palette);
             return label;
         },
         false},
        {"Covered line",
         [](QWidget *window, const char *text) {
             return new CoveredLine(QString::fromLatin1(text), Theme::textColor(NamedColor::primary), 13, {}, window);
         },
         true},
    };
    for (const char *scheme : {"light", "dark"}) {
        Theme::shared().apply(QString::fromLatin1(scheme), 13);
        for (const Case &c : cases) {
            if (c.onlyIn && std::string(c.onlyIn) != scheme) {
                continue;
            }
            SCOPED_TRACE(std::string(scheme) + " / " + c.text);
            QWidget window;
            window.resize(360, 120);
            QWidget *widget = c.make(&window, c.text);
            widget->setGeometry(10, 40, 240, 28);
            if (auto *label = window.findChild<QLabel *>(QStringLiteral(), Qt::FindDirectChildrenOnly);
                label && label != widget) {
                label->setGeometry(10, 6, 240, 28);
            }
            window.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, int(hungAfter.count())));
            QApplication::processEvents();
            const QList<ViewFinding> findings = auditPaintedContrast(&window);
            EXPECT_EQ(mentions(findings, QString::fromUtf8(c.text)), c.told) << listed(findings).toStdString();
        }
    }
    Theme::shared().apply(QStringLiteral("light"), 13);
}

TEST(RingClearanceReader, FindsALabelThatRunsIntoItsFocusRing)
{
    Theme::shared().apply(QStringLiteral("light"), 13);
    QWidget window;
    window.resize(400, 120);
    auto *roomy = new QPushButton(QStringLiteral("Roomy"), &window);
    viewstyle::makeProminent(roomy);
    roomy->setGeometry(10, 10, 140, 32);
    // Narrower than its label: the label runs under the ring at both ends.
    auto *tight = new QPushButton(QStringLiteral("Tightly Packed Title"), &window);
    viewstyle::makeProminent(tight);
    tight->setGeometry(160, 10, QFontMetrics(tight->font()).horizontalAdvance(tight->text()) + 2, 32);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, int(hungAfter.count())));
    QApplication::processEvents();

    const QList<ViewFinding> findings = auditRingClearance(&window);
    EXPECT_TRUE(mentions(findings, QStringLiteral("Tightly Packed Title"))) << listed(findings).toStdString();
    EXPECT_FALSE(mentions(findings, QStringLiteral("Roomy"))) << listed(findings).toStdString();
}
