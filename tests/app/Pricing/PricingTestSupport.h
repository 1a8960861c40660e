#pragma once

// The price views over a real model and store, with App Store Connect and the
// purchasing-power backend played by the loopback stand-in of the model tests.
#include "../Settings/SettingsTestSupport.h"

#include "Pricing/PriceLocalizeView.h"
#include "Pricing/PricePublishView.h"
#include "Pricing/PricingTable.h"
#include "Widgets/Theme.h"

#include <QComboBox>
#include <QPushButton>
#include <QDateEdit>
#include <QTableView>

namespace obrel::test {

class PricingViewTest : public ConnectedSettingsTest {
protected:
    void SetUp() override
    {
        ConnectedSettingsTest::SetUp();
        Theme::shared().apply(QStringLiteral("light"), 13);
    }

    void TearDown() override
    {
        Theme::shared().apply(QStringLiteral("light"), 13);
        ConnectedSettingsTest::TearDown();
    }

    // The app linked and the price mode selected, as the workspace shows it.
    void linkAndShowPricing()
    {
        ASSERT_NO_FATAL_FAILURE(linkApp());
        run(model->selectModeAsync(AppModel::Mode::priceLocalize));
        model->clearErrorMessage();
    }

    // Linked by an earlier session, without synchronizing its subscriptions;
    // the price mode selected.
    void linkedBySessionBefore()
    {
        const TrackedApp tracked = addRealApp(1234, QStringLiteral("Photo Lab"));
        ASSERT_TRUE(run(model->saveAppStoreConnectCredentialsAsync(credentials())));
        store().linkApp(tracked.id, model->appStoreConnectAccount()->id,
                        AppStoreConnectOwnedApp{QString::fromLatin1(ascAppID), QStringLiteral("Photo Lab Pro"),
                                                QString::fromLatin1(bundleID)});
        run(model->reloadLibraryAsync());
        run(model->selectAppAsync(tracked.id));
        run(model->selectModeAsync(AppModel::Mode::priceLocalize));
    }

    std::unique_ptr<PriceLocalizeView> openView()
    {
        auto view = std::make_unique<PriceLocalizeView>(model.get(), *model->selectedApp());
        view->resize(1280, 720);
        view->show();
        settleAll();
        return view;
    }

    // The view, active, with a plan generated from its base price.
    void openActiveViewWithPlan(std::unique_ptr<PriceLocalizeView> &view)
    {
        view = openView();
        view->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(view.get(), int(hungAfter.count())));
        click(view->planButton());
        settleAll();
        ASSERT_TRUE(model->pricingPlan());
    }

    // Lets the model's tasks and the widgets' queued work run.
    void settleAll()
    {
        QCoreApplication::processEvents();
        settle();
        QCoreApplication::processEvents();
    }

    const LocalizedPrice &shown(const char *territory) const { return row(territory); }

    // The table's text of one cell of a price's row.
    static QString cell(PriceLocalizeView &view, const QUuid &priceID, int column)
    {
        PricingTableModel *table = view.priceTable()->priceModel();
        const int rowIndex = table->rowOf(priceID);
        return rowIndex < 0 ? QString() : table->index(rowIndex, column).data().toString();
    }
    static QString tooltip(PriceLocalizeView &view, const QUuid &priceID, int column)
    {
        PricingTableModel *table = view.priceTable()->priceModel();
        return table->index(table->rowOf(priceID), column).data(Qt::ToolTipRole).toString();
    }
    static QStringList cardValues(PriceLocalizeView &view)
    {
        QStringList values;
        for (PricingSummaryCard *card : view.summaryCards()) {
            values << card->summary().value;
        }
        return values;
    }
    static QStringList visibleCountries(PriceLocalizeView &view)
    {
        QStringList countries;
        for (const LocalizedPrice &price : view.priceTable()->priceModel()->prices()) {
            countries << price.appleTerritoryID;
        }
        return countries;
    }

    // Clicks inside a part of a price's cell, as the user would.
    static void clickInCell(PriceLocalizeView &view, const QUuid &priceID, int column,
                            const std::function<QRect(const QRect &)> &part)
    {
        PricingTableView *table = view.priceTable();
        const QModelIndex index = table->priceModel()->index(table->priceModel()->rowOf(priceID), column);
        table->scrollTo(index);
        const QRect target = part(table->visualRect(index));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, target.center());
    }

    static void screenshot(QWidget *widget, const char *name)
    {
        EXPECT_FALSE(saveTestScreenshot(widget, QStringLiteral("pricing"), QString::fromLatin1(name)).isEmpty());
    }
};

} // namespace obrel::test
