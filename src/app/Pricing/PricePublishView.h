#pragma once

#include "PricingRules.h"

#include "Connect/PricePublishRun.h"
#include "Model/ExistingSubscriberPolicy.h"
#include "Model/PricingPlan.h"
#include "Model/PricingTarget.h"
#include "Model/TrackedApp.h"
#include "Widgets/ThemedLabel.h"

#include <QAbstractTableModel>
#include <QDate>
#include <QDialog>
#include <QLabel>
#include <QSet>
#include <QUuid>

#include <optional>

class QComboBox;
class QDateEdit;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTableView;

namespace obrel {

class AppModel;
class BusyButton;
class StatusLabel;
class ThemedLabel;

// The validated prices the publishing sheet lists, with a checkbox each.
class PublishablePriceModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { check, country, pppTarget, applePrice, pricePoint, columnTotal };

    PublishablePriceModel(QList<LocalizedPrice> prices, const QSet<QUuid> *selection, QObject *parent = nullptr);
    const LocalizedPrice &price(int row) const { return m_prices.at(row); }
    // The selection changed outside the checkboxes.
    void selectionChanged();
    void setPrices(QList<LocalizedPrice> prices);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

signals:
    void toggled(const QUuid &priceID, bool on);

private:
    QList<LocalizedPrice> m_prices;
    const QSet<QUuid> *m_selection;
};

// The review-and-publish sheet of one pricing target's plan: the validated
// prices to send, the timing, the subscriber policy for a subscription, the
// confirmation, then the result, or the summary of an unfinished run and a
// way to resume it. Open it with open(); closing it does not stop a publish
// under way.
class PricePublishView : public QDialog {
    Q_OBJECT
public:
    PricePublishView(AppModel *model, const TrackedApp &app, const PricingTarget &target, const PricingPlan &plan,
                     QWidget *parent = nullptr);

    // Presentation state.
    QDate effectiveDate() const { return m_effectiveDate; }
    void setEffectiveDate(const QDate &date);
    const QSet<QUuid> &selectedIDs() const { return m_selectedIDs; }
    void setSelected(const QUuid &priceID, bool selected);
    bool isConfirming() const { return m_isConfirming; }
    bool didPublish() const { return m_didPublish; }
    const std::optional<ExistingSubscriberPolicy> &subscriberPolicy() const { return m_subscriberPolicy; }
    void setSubscriberPolicy(const std::optional<ExistingSubscriberPolicy> &policy);

    // Derived, recomputed on every read.
    QList<LocalizedPrice> publishablePrices() const;
    // Validated rows left out because a change of the user's to them is not
    // saved yet (the plan's base price: every row).
    QList<LocalizedPrice> waitingPrices() const;
    // Why they are left out; empty when none is.
    QString leftOutText() const;
    QList<LocalizedPrice> selectedPrices() const;
    bool includesBaseTerritory() const;
    QList<TerritoryPublishResult> resumableResults() const;
    bool canResume() const;
    QDate earliestSelectableDate() const;
    QString countText() const;
    QString publishTitle() const;
    bool canStartPublish() const;
    QString confirmationMessage() const;
    QString resultMessage() const;
    // The summary of this target's unfinished last run, empty otherwise.
    QString shownRunSummary() const;

    // Actions.
    void prepareSelection();
    void toggleSelectAll();
    // The publish button: asks for confirmation.
    void requestPublish();
    // "Publish to Apple".
    void publish();

    // What is on screen, for tests.
    BusyButton *publishButton() const { return m_publishButton; }
    QPushButton *selectAllButton() const { return m_selectAllButton; }
    QPushButton *closeButton() const { return m_closeButton; }
    QDateEdit *datePicker() const { return m_datePicker; }
    QComboBox *policyPicker() const { return m_policyPicker; }
    QTableView *priceList() const { return m_list; }
    QLabel *countLabel() const { return m_countLabel; }
    // The run summary's text; hidden while there is none.
    QLabel *runSummaryLabel() const { return m_summaryText; }
    // The line naming the rows left out while their changes wait; hidden while none is.
    QLabel *leftOutLabel() const { return m_leftOutText; }
    bool showsResult() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    QWidget *makeHeader();
    QWidget *makeReview();
    QWidget *makeResult();
    QWidget *makeFooter();
    void refresh();
    // The plan as the model now holds it, while it is this target's.
    void followPlan();
    bool waits(const LocalizedPrice &price) const;
    // A failure of the publish this sheet started is said on its footer's
    // line: the model's message of it is taken back before an alert says it
    // again.
    void keepFailureOnItsLine();
    void applyTheme();
    std::optional<PricePublishRun> runOfThisTarget() const;
    // The resumable rows when there are any, else every publishable row.
    void selectResumableRows();
    // A subscription resume: only rows this target's unfinished run left
    // unresolved are selected.
    bool resumesUnresolvedOnly() const;

    AppModel *m_model;
    TrackedApp m_app;
    PricingTarget m_target;
    PricingPlan m_plan;
    QDate m_effectiveDate;
    QSet<QUuid> m_selectedIDs;
    bool m_isConfirming = false;
    bool m_didPublish = false;
    // From "Publish to Apple" until the model's answer: one publish per confirmation.
    bool m_publishStarted = false;
    std::optional<ExistingSubscriberPolicy> m_subscriberPolicy;

    PublishablePriceModel *m_listModel = nullptr;
    QStackedWidget *m_body = nullptr;
    QWidget *m_review = nullptr;
    QWidget *m_result = nullptr;
    QWidget *m_warning = nullptr;
    QWidget *m_leftOut = nullptr;
    ThemedLabel *m_leftOutText = nullptr;
    QWidget *m_columnHeader = nullptr;
    QDateEdit *m_datePicker = nullptr;
    QComboBox *m_policyPicker = nullptr;
    QLabel *m_countLabel = nullptr;
    QPushButton *m_selectAllButton = nullptr;
    QTableView *m_list = nullptr;
    ThemedLabel *m_resultTitle = nullptr;
    ThemedLabel *m_resultMessage = nullptr;
    QWidget *m_scheduleRow = nullptr;
    QLabel *m_scheduleID = nullptr;
    QWidget *m_summary = nullptr;
    class PricingSymbolLabel *m_summarySymbol = nullptr;
    ThemedLabel *m_summaryText = nullptr;
    QPushButton *m_closeButton = nullptr;
    BusyButton *m_publishButton = nullptr;
};

} // namespace obrel
