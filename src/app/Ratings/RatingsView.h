#pragma once

#include "RatingValues.h"

#include "Model/TrackedApp.h"

#include <QWidget>

#include <optional>

namespace obrel {

class AppModel;
class RatingCountriesPane;
class RatingHistoryPane;

// The ratings mode of an app: the storefronts with their latest figures on
// the left, the chosen storefront's history on the right. It only reads the
// model; new snapshots come from the window's Refresh.
class RatingsView : public QWidget {
    Q_OBJECT
public:
    RatingsView(AppModel *model, const TrackedApp &app, const QString &search, QWidget *parent = nullptr);

    const TrackedApp &app() const { return m_app; }
    // The workspace toolbar's search text; narrows the storefronts listed.
    const QString &search() const { return m_search; }
    void setSearch(const QString &search);

    // View state.
    const std::optional<QString> &selectedStorefrontCode() const { return m_selectedStorefrontCode; }
    RatingChartMetric metric() const { return m_metric; }
    void setMetric(RatingChartMetric metric);
    RatingTimeFrame timeFrame() const { return m_timeFrame; }
    void setTimeFrame(RatingTimeFrame timeFrame);

    // Derived from the model and the view state, afresh on every call.
    QList<RatingCountrySummary> countrySummaries() const;
    std::optional<QString> activeStorefrontCode() const;
    QList<RatingSnapshot> selectedHistory() const;

    // Actions.
    void ensureSelectedStorefront();
    void selectStorefront(const QString &code);

    // The panes; none for a temporary app, which shows "Ratings unavailable".
    RatingCountriesPane *countriesPane() const { return m_countries; }
    RatingHistoryPane *historyPane() const { return m_history; }
    bool isUnavailable() const { return m_countries == nullptr; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void onSnapshotsChanged();
    void render();

    AppModel *m_model;
    TrackedApp m_app;
    QString m_search;
    std::optional<QString> m_selectedStorefrontCode;
    RatingChartMetric m_metric = RatingChartMetric::count;
    RatingTimeFrame m_timeFrame = RatingTimeFrame::all;
    // The snapshots last seen, so only a change of value re-checks the choice.
    QList<RatingSnapshot> m_seenSnapshots;
    RatingCountriesPane *m_countries = nullptr;
    RatingHistoryPane *m_history = nullptr;
};

} // namespace obrel
