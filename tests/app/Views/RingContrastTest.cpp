// A focus ring stands out from the control it marks and from what lies
// around it, and the tiers' text colours stay four hues a reader tells apart.
#include "PaintedText.h"
#include "RingClearance.h"
#include "RunSync.h"
#include "ViewAudit.h"

#include "Widgets/FocusRing.h"
#include "Widgets/Theme.h"
#include "Widgets/ViewStyle.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QHash>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <cmath>

using namespace obrel;
using namespace obrel::test;

namespace {

// Each kind of control a ring marks, on the window as views lay them out.
struct Kind {
    const char *name;
    std::function<QWidget *(QWidget *row)> make;
};

// Each maker gives its control `row` as parent, and the parent deletes it. The test makes the
// control anew for each colour scheme, so nothing styled under the other scheme is carried over.
const Kind kinds[] = {
    {"plain button", [](QWidget *row) { return new QPushButton(QStringLiteral("Configure"), row); }},
    {"default button",
     [](QWidget *row) {
         auto *button = new QPushButton(QStringLiteral("Done"), row);
         // A default button has its meaning within a dialog, and the test passes a QDialog as
         // `row`.
         button->setDefault(true);
         return button;
     }},
    {"prominent button",
     [](QWidget *row) {
         auto *button = new QPushButton(QStringLiteral("Generate"), row);
         viewstyle::makeProminent(button);
         return button;
     }},
    {"destructive button",
     [](QWidget *row) {
         auto *button = new QPushButton(QStringLiteral("Disconnect"), row);
         viewstyle::makeDestructive(button);
         return button;
     }},
    // Styled by a sheet with a fill of its own, its ring laid over it.
    {"tinted capsule",
     [](QWidget *row) {
         auto *button = new QPushButton(QStringLiteral("Add Keywords"), row);
         // The height of 32 is twice the sheet's corner radius of 16, which makes the ends half
         // circles. The same 16 goes to addFocusRing, so the three numbers change together.
         button->setFixedHeight(32);
         button->setStyleSheet(QStringLiteral("QPushButton { color: white; background: rgb(92, 79, 250); border: none; "
                                              "border-radius: 16px; padding: 0 17px; }"));
         addFocusRing(button, 16, true);
         return button;
     }},
    {"combo box",
     [](QWidget *row) {
         auto *combo = new QComboBox(row);
         combo->addItems({QStringLiteral("All markets"), QStringLiteral("Overrides")});
         return combo;
     }},
    {"check box", [](QWidget *row) { return new QCheckBox(QStringLiteral("Include notes"), row); }},
    {"text field",
     [](QWidget *row) {
         auto *field = new QLineEdit(row);
         field->setPlaceholderText(QStringLiteral("Search"));
         return field;
     }},
};

} // namespace

// Shows each kind of control in a window of its own, once per scheme, and judges the ring that
// readRing finds. The scheme is applied before the window is built, so the controls are created
// with its colours.
TEST(RingContrast, EveryRingStandsOutFromItsControlAndWhatSurroundsIt)
{
    Theme &theme = Theme::shared();
    const qreal fontSize = theme.baseFontSize();
    for (const char *scheme : {"light", "dark"}) {
        theme.apply(QString::fromLatin1(scheme), fontSize);
        for (const Kind &kind : kinds) {
            QDialog window;
            auto *layout = new QHBoxLayout(&window);
            layout->setContentsMargins(24, 24, 24, 24);
            auto *other = new QPushButton(QStringLiteral("Other"), &window);
            layout->addWidget(other);
            QWidget *control = kind.make(&window);
            layout->addWidget(control);
            window.show();
            window.activateWindow();
            // The window has to be active before the reading, since a ring shows only in the
            // active window.
            QApplication::setActiveWindow(&window);
            drainEvents();
            const RingReading ring = readRing(&window, control);
            const QString where = QStringLiteral("%1 / %2").arg(QLatin1String(kind.name), QLatin1String(scheme));
            // An assertion rather than an expectation: with no ring pixels `weakest` would be its
            // default of 21, and the contrast check below would pass for a ring that is not there.
            ASSERT_GE(ring.pixels, 12) << where.toStdString() << ": no ring drawn";
            // 3:1 is the least contrast WCAG asks of the parts of a control that are not text.
            EXPECT_GE(ring.weakest, 3.0) << where.toStdString() << ": ring " << QColor(ring.ring).name().toStdString()
                                         << " beside " << QColor(ring.weakestBeside).name().toStdString() << " reads "
                                         << ring.weakest << ":1";
            window.close();
        }
    }
    // The theme is one object shared by the whole process, so tests that run later would otherwise
    // start in the dark scheme.
    theme.apply(QStringLiteral("light"), fontSize);
}

namespace {

// CIE L*a*b* distance of two colours: about 2 is the least a reader sees
// side by side; tiers read one at a time need far more.
double labDistance(const QColor &a, const QColor &b)
{
    // Undoes the sRGB curve, turns the linear values into XYZ relative to the D65 white point, and
    // then into lightness and two colour axes. The result is the plain straight-line distance:
    // black to white differs only in lightness, 0 against 100, and comes to 100. Alpha is not
    // taken into account.
    const auto lab = [](const QColor &c) {
        const auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        const double r = linear(c.redF()), g = linear(c.greenF()), bl = linear(c.blueF());
        const double x = (0.4124 * r + 0.3576 * g + 0.1805 * bl) / 0.95047;
        const double y = 0.2126 * r + 0.7152 * g + 0.0722 * bl;
        const double z = (0.0193 * r + 0.1192 * g + 0.9505 * bl) / 1.08883;
        // Near black a straight line replaces the cube root, whose slope would grow without bound
        // there. The two meet at 0.008856, where both give about 0.207.
        const auto f = [](double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116; };
        return std::array<double, 3>{116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))};
    };
    const auto p = lab(a);
    const auto q = lab(b);
    return std::hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]);
}

} // namespace

// Checks two things in each scheme: that every tier's text reads on both backgrounds, and that no
// two tiers look alike.
TEST(RingContrast, TheFourTiersStayFourHuesThatRead)
{
    Theme &theme = Theme::shared();
    const qreal fontSize = theme.baseFontSize();
    const NamedColor tiers[] = {NamedColor::green, NamedColor::yellow, NamedColor::orange, NamedColor::red};
    for (const char *scheme : {"light", "dark"}) {
        theme.apply(QString::fromLatin1(scheme), fontSize);
        // Fetched inside the loop because the colours follow the scheme just applied.
        const QColor grounds[] = {Theme::color(NamedColor::windowBackground), Theme::color(NamedColor::controlBackground)};
        for (size_t i = 0; i < std::size(tiers); ++i) {
            const QColor a = Theme::textColor(tiers[i]);
            for (const QColor &ground : grounds) {
                // The text colour is laid over the ground first, so a translucent colour is judged
                // as it appears. 4.5:1 is the WCAG minimum for text of normal size.
                EXPECT_GE(Theme::contrast(Theme::composite(ground, a), ground), 4.5)
                    << scheme << ": tier " << i << " " << a.name().toStdString() << " on "
                    << ground.name().toStdString();
            }
            // Starting at i + 1 compares each pair once, which makes six pairs of the four tiers.
            for (size_t j = i + 1; j < std::size(tiers); ++j) {
                const QColor b = Theme::textColor(tiers[j]);
                EXPECT_GE(labDistance(a, b), 25.0) << scheme << ": tiers " << i << " and " << j << " ("
                                                   << a.name().toStdString() << ", " << b.name().toStdString()
                                                   << ") read alike";
            }
        }
    }
    theme.apply(QStringLiteral("light"), fontSize);
}
