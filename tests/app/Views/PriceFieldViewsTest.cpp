// The US base price field in the real main window: it shows the whole number
// typed or refuses it, naming the highest price, and leaving it moves
// nothing beside it.
#include "PricingWindowFixture.h"
#include "PaintedText.h"
#include "ViewCheck.h"

#include "Pricing/PriceLocalizeView.h"
#include "Pricing/PricingRules.h"
#include "Shell/MainWindow.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>

using namespace obrel;
using namespace obrel::test;
using namespace Qt::StringLiterals;

namespace {

class PriceFieldViewsTest : public PricingWindowTest {};

// Where each widget of the header lies, in the window.
QMap<QString, QRect> placesIn(QWidget *header)
{
    QMap<QString, QRect> places;
    for (QWidget *widget : header->findChildren<QWidget *>()) {
        if (widget->isVisible()) {
            places.insert(QString::fromLatin1(widget->metaObject()->className()) + u'#'
                              + QString::number(quintptr(widget), 16),
                          QRect(widget->mapTo(header->window(), QPoint(0, 0)), widget->size()));
        }
    }
    return places;
}

} // namespace

TEST_F(PriceFieldViewsTest, TheBasePriceFieldShowsTheWholeNumberOrRefusesIt)
{
    enum class Entry { tabThrough, typed, pasted };
    const struct {
        const char *state;
        Entry entry;
        const char *text;
        const char *shown;     // the field once left
        bool refused;          // the highest price said
    } cases[] = {
        {"unchanged, tabbed through", Entry::tabThrough, "", "9.99", false},
        {"twelve digits typed", Entry::typed, "123456789012", "1234567", true},
        {"the highest price with cents typed", Entry::typed, "10000.00", "10000.00", false},
        {"twelve digits pasted", Entry::pasted, "123456789012", "9.99", true},
    };
    ASSERT_NO_FATAL_FAILURE(linkAndShowPricing());
    run(model->recalculatePricingPlanAsync(dec("9.99")));
    model->clearErrorMessage();
    openWindow();
    window->resize(minimumWindowSize);
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), int(hungAfter.count())));
    settleAll();
    auto *view = window->findChild<PriceLocalizeView *>();
    ASSERT_NE(view, nullptr);
    QLineEdit *field = view->basePriceField();
    QWidget *header = field->parentWidget()->parentWidget();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.state);
        view->setBasePrice(u"9.99"_s);
        settleAll();
        const QMap<QString, QRect> before = placesIn(header);
        const QImage box = field->parentWidget()->grab().toImage();
        field->setFocus(Qt::TabFocusReason);
        if (c.entry != Entry::tabThrough) {
            field->selectAll();
        }
        if (c.entry == Entry::typed) {
            QTest::keyClicks(field, QString::fromLatin1(c.text));
        } else if (c.entry == Entry::pasted) {
            QGuiApplication::clipboard()->setText(QString::fromLatin1(c.text));
            QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
        }
        settleAll();
        if (c.refused) {
            EXPECT_EQ(model->errorMessage(), basePriceLimitMessage()) << "the refusal names the highest price";
        } else {
            EXPECT_FALSE(model->errorMessage().has_value());
        }
        for (QMessageBox *alert : ModalSeam::openMessageBoxes()) {
            alert->close();
        }
        model->clearErrorMessage();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), int(hungAfter.count())));
        field->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(field, Qt::Key_Tab);
        settleAll();
        ASSERT_FALSE(field->hasFocus());
        EXPECT_EQ(field->text(), QString::fromLatin1(c.shown));
        EXPECT_EQ(placesIn(header), before) << "leaving the field moves the header";
        if (c.entry == Entry::tabThrough) {
            EXPECT_TRUE(field->parentWidget()->grab().toImage() == box) << "a Tab through the field changes it";
        }
        for (const ViewFinding &finding : auditHeldValues(window.get(), {{field, QString::fromLatin1(c.shown)}})) {
            ADD_FAILURE() << finding.widget.toStdString() << ": " << finding.problem.toStdString();
        }
    }
    checkView(window.get(), u"price mode"_s, u"base price field left"_s, {{field, u"9.99"_s}});
}
