#pragma once

#include "PricingRules.h"

#include "AppModel/AppModel.h"
#include "Model/TrackedApp.h"

#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace obrel {

class AppStoreConnectConfigurationView;
class BusyButton;
class PricePublishView;
class PricingTableView;
class SymbolLabel;
class ThemedLabel;

// One of the four figures above the price table.
class PricingSummaryCard : public QWidget {
    Q_OBJECT
public:
    explicit PricingSummaryCard(QWidget *parent = nullptr);
    void set(const PricingSummary &summary);
    const PricingSummary &summary() const { return m_summary; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    PricingSummary m_summary;
    ThemedLabel *m_title;
    ThemedLabel *m_value;
    ThemedLabel *m_detail;
};

// The price localization mode of one app: the header with the pricing target
// menu, the US base price and the plan, rates, App Store Connect and publish
// buttons; below it the empty state, or the summary cards, the filter bar and
// the price table of the plan. Holds only presentation state; every action is
// a model operation or a sheet.
class PriceLocalizeView : public QWidget {
    Q_OBJECT
public:
    PriceLocalizeView(AppModel *model, const TrackedApp &app, QWidget *parent = nullptr);
    ~PriceLocalizeView() override;

    const TrackedApp &app() const { return m_app; }

    // Presentation state.
    QString basePrice() const;
    void setBasePrice(const QString &text);
    const QString &search() const { return m_search; }
    void setSearch(const QString &search);
    PricingFilter filter() const { return m_filter; }
    void setFilter(PricingFilter filter);
    bool isConfiguring() const;
    bool isPublishing() const;
    const std::optional<QUuid> &validationTargetID() const { return m_validationTargetID; }

    // Actions.
    void generatePlan();
    void selectTarget(const QUuid &targetID);
    void synchronizeSubscriptions();
    void updateRates();
    // Opens the App Store Connect setup for every price, or for one.
    void configure(const std::optional<QUuid> &priceID = std::nullopt);
    void openPublishSheet();
    // Return in a row's override field; and leaving it otherwise (Tab, a
    // click elsewhere), which stores the price as Return does.
    void commitOverride(const QUuid &priceID, const QString &text);
    void leaveOverride(const QUuid &priceID, const QString &text);
    void resetOverride(const QUuid &priceID);

    // Derived, recomputed on every read.
    bool canPublish() const;
    QString publishHelp() const;
    QList<LocalizedPrice> filteredPrices() const;

    // What is on screen, for the window and for tests.
    QToolButton *targetMenuButton() const { return m_targetButton; }
    QString targetMenuTitle() const;
    QString targetMenuSubtitle() const;
    QLineEdit *basePriceField() const { return m_basePriceField; }
    // The base price field's line: why the price typed is not taken; empty
    // while nothing is refused.
    QString basePriceRefusal() const;
    // The same line while the base price's save waits for another program:
    // the store's sentence; empty otherwise.
    QString basePriceWait() const;
    // The model's plan with the overrides whose saves wait in place.
    std::optional<PricingPlan> shownPlan() const;
    QWidget *basePriceLine() const { return m_basePriceLineRow; }
    QPushButton *planButton() const { return m_planButton; }
    BusyButton *ratesButton() const { return m_ratesButton; }
    QPushButton *configureButton() const { return m_configureButton; }
    BusyButton *syncButton() const { return m_syncButton; }
    QPushButton *publishButton() const { return m_publishButton; }
    bool showsEmptyState() const;
    // The purchasing-power dataset is still on its way.
    bool showsDatasetLoading() const;
    QPushButton *generatePricesButton() const { return m_generatePricesButton; }
    QList<PricingSummaryCard *> summaryCards() const { return m_cards; }
    QLineEdit *searchField() const { return m_searchField; }
    QComboBox *filterPicker() const { return m_filterPicker; }
    QLabel *datasetLabel() const { return m_datasetLabel; }
    PricingTableView *priceTable() const { return m_table; }
    AppStoreConnectConfigurationView *configurationSheet() const;
    PricePublishView *publishSheet() const;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *makeHeader();
    QWidget *makeBasePriceLine();
    QWidget *makeEmptyState();
    QWidget *makeDatasetLoading();
    QWidget *makePlanArea();
    void rebuildTargetMenu();
    void refresh();
    void refreshTable();
    void syncBasePriceFromPlan();
    void restartAutoSynchronization();
    void applyTheme();
    void followApp();
    std::optional<LocalizedPrice> storedPrice(const QUuid &priceID) const;
    // Whose limit an override is held to, and how high it is.
    std::optional<OverrideLimit> overrideLimit(const LocalizedPrice &price) const;
    void storeOverride(const QUuid &priceID, const QString &text, const std::optional<Decimal> &value);
    void watchOverrideField(QLineEdit *field, const QUuid &priceID);
    void watchBasePriceField();
    // The field holds a price other than the one it shows untouched.
    bool basePriceTyped() const;
    BasePriceLimit currentBasePriceLimit() const;

    AppModel *m_model;
    TrackedApp m_app;
    QString m_search;
    PricingFilter m_filter = PricingFilter::all;
    std::optional<QUuid> m_validationTargetID;
    QPointer<AppStoreConnectConfigurationView> m_configuration;
    QPointer<PricePublishView> m_publishing;

    // The plan's base price the field was last synchronised with.
    std::optional<Decimal> m_shownBasePrice;
    // The price the field shows when it is not being edited: the plan's, or
    // the last one read without refusal; and whether its text was refused.
    QString m_heldBasePrice = QStringLiteral("9.99");
    bool m_basePriceRefused = false;
    void fitBasePriceField();
    void showBasePriceWhole(const QString &text);
    // Left, a text wider than the field shows its first digits.
    void showBasePriceStart();
    void sayBasePriceRefusal(const QString &refusal);
    void sayBasePriceLine(const QString &text, NamedColor color);
    // The base price's save waiting for another program, said on its line.
    void sayBasePriceWait();
    const PendingPriceChange *pendingBasePrice() const;
    // The store's sentence while a write waits for another program.
    std::optional<QString> waitingSentence() const;
    // The lifecycle task and the link it ran for.
    TaskRef m_autoSync;
    std::optional<QString> m_autoSyncKey;

    ThemedLabel *m_subtitle = nullptr;
    QToolButton *m_targetButton = nullptr;
    QMenu *m_targetMenu = nullptr;
    SymbolLabel *m_targetSymbol = nullptr;
    QLabel *m_targetTitle = nullptr;
    ThemedLabel *m_targetSubtitle = nullptr;
    QWidget *m_basePriceBox = nullptr;
    QLineEdit *m_basePriceField = nullptr;
    QWidget *m_basePriceLineRow = nullptr;
    ThemedLabel *m_basePriceLine = nullptr;
    SymbolLabel *m_basePriceLineSymbol = nullptr;
    QPushButton *m_planButton = nullptr;
    BusyButton *m_ratesButton = nullptr;
    QPushButton *m_configureButton = nullptr;
    BusyButton *m_syncButton = nullptr;
    QPushButton *m_publishButton = nullptr;
    QStackedWidget *m_body = nullptr;
    QWidget *m_emptyState = nullptr;
    QPushButton *m_generatePricesButton = nullptr;
    QWidget *m_datasetLoading = nullptr;
    QWidget *m_planArea = nullptr;
    QList<PricingSummaryCard *> m_cards;
    QWidget *m_searchCapsule = nullptr;
    QLineEdit *m_searchField = nullptr;
    QComboBox *m_filterPicker = nullptr;
    QLabel *m_datasetLabel = nullptr;
    PricingTableView *m_table = nullptr;
};

} // namespace obrel
