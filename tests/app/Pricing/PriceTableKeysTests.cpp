// The price table by keys and by the pointer: Tab in and out, the arrows
// between rows, the keys that open a row's Final Price, Escape, Delete, and
// a double-click.
#include "PricingTestSupport.h"

#include <SQLiteCpp/Database.h>

#include <QApplication>
#include <QLineEdit>
#include <QWindow>

using namespace obrel;
using namespace obrel::test;

namespace {

// A territory's override as the file holds it, read apart from the model.
QString overrideOnDisk(const QString &file, const char *territory)
{
    SQLite::Database reader(file.toStdString(), SQLite::OPEN_READONLY);
    SQLite::Statement select(reader, "SELECT override_price FROM target_localized_prices WHERE apple_territory_id = ?");
    select.bind(1, territory);
    if (!select.executeStep() || select.getColumn(0).isNull()) {
        return {};
    }
    return QString::fromStdString(select.getColumn(0).getString());
}

// The key goes where the keys go: to the widget with the focus.
void pressKey(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWidget *focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr) << "no widget has the keys";
    QTest::keyClick(focused, Qt::Key(key), modifiers);
}

void typeKeys(const QString &text)
{
    QWidget *focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr) << "no widget has the keys";
    QTest::keyClicks(focused, text);
}

std::string nameOf(const QWidget *widget)
{
    return widget ? (QString::fromLatin1(widget->metaObject()->className()) + u' ' + widget->objectName()).toStdString()
                  : std::string("nothing");
}

// The override field open in the table, if any.
QLineEdit *openField(PricingTableView *table)
{
    for (auto *field : table->viewport()->findChildren<QLineEdit *>(QStringLiteral("overrideField"))) {
        if (field->isVisible()) {
            return field;
        }
    }
    return nullptr;
}

class PriceTableKeysTest : public PricingViewTest {
protected:
    // The price of the table's current row.
    QString currentTerritory(PricingTableView *table) const
    {
        const QModelIndex current = table->currentIndex();
        return current.isValid() ? table->priceModel()->price(current.row()).appleTerritoryID : QString();
    }
};

} // namespace

// From the search field to a stored override and out again, then back to
// take it away, by keys alone.
TEST_F(PriceTableKeysTest, AKeyboardSessionSetsAndTakesBackAnOverride)
{
    ASSERT_NO_FATAL_FAILURE(linkAndShowPricing());
    std::unique_ptr<PriceLocalizeView> view;
    ASSERT_NO_FATAL_FAILURE(openActiveViewWithPlan(view));
    PricingTableView *table = view->priceTable();
    const QUuid germany = shown("DEU").id;
    ASSERT_EQ(table->priceModel()->rowOf(germany), 0);
    const int lastRow = table->priceModel()->rowCount() - 1;
    ASSERT_GT(lastRow, 0);

    // The search field clicked, then Tab past the filter into the table: the
    // first row is the current one.
    QTest::mouseClick(view->searchField(), Qt::LeftButton);
    ASSERT_TRUE(view->searchField()->hasFocus());
    pressKey(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), view->filterPicker());
    pressKey(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), table);
    EXPECT_EQ(table->currentIndex().row(), 0);
    EXPECT_EQ(table->currentIndex().column(), int(PricingTableModel::finalPrice));

    // Down past the last row, and up again to Germany; the cell stays the
    // Final Price.
    for (int i = 0; i <= lastRow; ++i) {
        pressKey(Qt::Key_Down);
    }
    EXPECT_EQ(table->currentIndex().row(), lastRow);
    pressKey(Qt::Key_Home);
    EXPECT_EQ(table->currentIndex().row(), 0);
    pressKey(Qt::Key_End);
    EXPECT_EQ(table->currentIndex().row(), lastRow);
    pressKey(Qt::Key_Right);
    EXPECT_EQ(table->currentIndex().column(), int(PricingTableModel::finalPrice));
    for (int i = 0; i < lastRow; ++i) {
        pressKey(Qt::Key_Up);
    }
    EXPECT_EQ(currentTerritory(table), "DEU");
    EXPECT_EQ(table->currentIndex().column(), int(PricingTableModel::finalPrice));
    EXPECT_EQ(openField(table), nullptr) << "moving between rows opens nothing";

    // Return opens Germany's field with the keys in it; Tab stores what is
    // typed and goes on past the table.
    pressKey(Qt::Key_Return);
    QPointer<QLineEdit> field = openField(table);
    ASSERT_TRUE(field);
    EXPECT_EQ(field->property("priceID").toUuid(), germany);
    EXPECT_TRUE(field->hasFocus());
    pressKey(Qt::Key_A, Qt::ControlModifier);
    typeKeys(QStringLiteral("5.55"));
    pressKey(Qt::Key_Tab);
    settleAll();
    EXPECT_EQ(overrideOnDisk(modelFile(), "DEU"), QStringLiteral("5.55"));
    EXPECT_EQ(cell(*view, germany, PricingTableModel::finalPrice), QStringLiteral("5.55"));
    QWidget *after = QApplication::focusWidget();
    EXPECT_TRUE(after && after != table && !table->isAncestorOf(after))
        << "Tab from the field leaves the table, the focus is on " << nameOf(after);
    EXPECT_EQ(openField(table), nullptr);

    // Shift+Tab comes back to the row left; Shift+Tab again leaves the
    // table backwards, to the filter.
    pressKey(Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_EQ(QApplication::focusWidget(), table);
    EXPECT_EQ(currentTerritory(table), "DEU");
    pressKey(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), view->filterPicker());
    pressKey(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), table);

    // F2 opens the field with the stored price; emptied, Delete takes the
    // override back, and the keys are on the row again.
    pressKey(Qt::Key_F2);
    field = openField(table);
    ASSERT_TRUE(field);
    EXPECT_EQ(field->text(), QStringLiteral("5.55"));
    pressKey(Qt::Key_A, Qt::ControlModifier);
    pressKey(Qt::Key_Delete);
    ASSERT_TRUE(field && field->isVisible() && field->text().isEmpty());
    EXPECT_EQ(overrideOnDisk(modelFile(), "DEU"), QStringLiteral("5.55")) << "emptying the field alone stores nothing";
    pressKey(Qt::Key_Delete);
    settleAll();
    EXPECT_EQ(overrideOnDisk(modelFile(), "DEU"), QString());
    EXPECT_EQ(shown("DEU").overridePrice, std::nullopt);
    EXPECT_EQ(openField(table), nullptr);
    EXPECT_EQ(QApplication::focusWidget(), table);
    EXPECT_EQ(currentTerritory(table), "DEU");

    // Typing on a row opens its field with what is typed; Backspace on the
    // empty field of a price without override leaves it open; Return stores.
    typeKeys(QStringLiteral("6"));
    field = openField(table);
    ASSERT_TRUE(field);
    EXPECT_EQ(field->text(), QStringLiteral("6"));
    typeKeys(QStringLiteral(".25"));
    pressKey(Qt::Key_Return);
    settleAll();
    EXPECT_EQ(overrideOnDisk(modelFile(), "DEU"), QStringLiteral("6.25"));
    EXPECT_EQ(QApplication::focusWidget(), table);

    // Space opens it too; Backspace on its emptied field takes the override
    // back as Delete does.
    pressKey(Qt::Key_Space);
    field = openField(table);
    ASSERT_TRUE(field);
    EXPECT_EQ(field->text(), QStringLiteral("6.25"));
    pressKey(Qt::Key_A, Qt::ControlModifier);
    pressKey(Qt::Key_Backspace);
    pressKey(Qt::Key_Backspace);
    settleAll();
    EXPECT_EQ(overrideOnDisk(modelFile(), "DEU"), QString());
    EXPECT_EQ(QApplication::focusWidget(), table);

    // Out of the table forwards by Tab.
    pressKey(Qt::Key_Tab);
    after = QApplication::focusWidget();
    EXPECT_TRUE(after != table && !table->isAncestorOf(after)) << nameOf(after);
}

// Escape leaves the field as it was, whichever key opened it; the keys are on
// the row again.
TEST_F(PriceTableKeysTest, EscapeLeavesTheOverrideAsItWas)
{
    ASSERT_NO_FATAL_FAILURE(linkAndShowPricing());
    std::unique_ptr<PriceLocalizeView> view;
    ASSERT_NO_FATAL_FAILURE(openActiveViewWithPlan(view));
    PricingTableView *table = view->priceTable();
    const QUuid germany = shown("DEU").id;
    run(model->setOverridePriceAsync(germany, dec("4.49")));
    settleAll();
    const struct {
        const char *name;
        int key;
        const char *typed;
    } cases[] = {
        {"Return, a new price", Qt::Key_Return, "9.99"},
        {"F2, emptied", Qt::Key_F2, nullptr},
        {"typing", Qt::Key_7, "7"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        table->setFocus(Qt::TabFocusReason);
        table->setCurrentIndex(table->priceModel()->index(table->priceModel()->rowOf(germany),
                                                          PricingTableModel::finalPrice));
        ASSERT_EQ(QApplication::focusWidget(), table);
        if (c.key == Qt::Key_7) {
            typeKeys(QStringLiteral("7"));
        } else {
            pressKey(c.key);
            pressKey(Qt::Key_A, Qt::ControlModifier);
            if (c.typed) {
                typeKeys(QString::fromLatin1(c.typed));
            } else {
                pressKey(Qt::Key_Delete);
            }
        }
        QPointer<QLineEdit> field = openField(table);
        ASSERT_TRUE(field);
        EXPECT_EQ(field->text(), QString::fromLatin1(c.typed ? c.typed : ""));
        pressKey(Qt::Key_Escape);
        settleAll();
        EXPECT_FALSE(field && field->isVisible());
        EXPECT_EQ(QApplication::focusWidget(), table);
        EXPECT_EQ(overrideOnDisk(modelFile(), "DEU"), QStringLiteral("4.49"));
        EXPECT_EQ(cell(*view, germany, PricingTableModel::finalPrice), QStringLiteral("4.49"));
        EXPECT_TRUE(model->userChanges().unsaved().isEmpty());
    }
}

// A double-click on a Final Price opens its field as a single click does, in
// a view just shown as in one already worked in.
TEST_F(PriceTableKeysTest, ADoubleClickOpensTheFieldAsAClickDoes)
{
    ASSERT_NO_FATAL_FAILURE(linkAndShowPricing());
    run(model->recalculatePricingPlanAsync(dec("4.99")));
    model->clearErrorMessage();
    for (const bool fresh : {true, false}) {
        SCOPED_TRACE(fresh ? "a view just shown" : "a view worked in");
        std::unique_ptr<PriceLocalizeView> view = openView();
        view->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(view.get(), int(hungAfter.count())));
        PricingTableView *table = view->priceTable();
        if (!fresh) {
            clickInCell(*view, shown("USA").id, PricingTableModel::finalPrice, [](const QRect &cellRect) {
                return LocalizedPriceRowDelegate::overrideFieldRect(cellRect, false);
            });
            settleAll();
            ASSERT_NE(openField(table), nullptr);
            pressKey(Qt::Key_Escape);
            settleAll();
        }
        for (const char *territory : {"DEU", "JPN"}) {
            SCOPED_TRACE(territory);
            const QUuid priceID = shown(territory).id;
            const QModelIndex index = table->priceModel()->index(table->priceModel()->rowOf(priceID),
                                                                 PricingTableModel::finalPrice);
            table->scrollTo(index);
            settleAll();
            const QPoint at = LocalizedPriceRowDelegate::overrideFieldRect(table->visualRect(index), false).center();
            // Through the window, as the pointer's clicks come: each goes to
            // the widget under it.
            QWindow *window = view->windowHandle();
            QTest::mouseDClick(window, Qt::LeftButton, {}, window->mapFromGlobal(table->viewport()->mapToGlobal(at)));
            settleAll();
            QLineEdit *field = openField(table);
            ASSERT_NE(field, nullptr) << "the double-click opened no field";
            EXPECT_EQ(field->property("priceID").toUuid(), priceID);
            EXPECT_TRUE(field->hasFocus());
            pressKey(Qt::Key_Escape);
            settleAll();
        }
    }
}
