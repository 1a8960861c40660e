/*
 * Shows an app's ratings as two panes and hands them fresh lists whenever the view state or the
 * model changes. The panes report choices by signals; the slots store them and end in render(),
 * which derives the summaries and the history again from the model's snapshots. Nothing derived is
 * kept, only the choices and the snapshots last seen. For a temporary app neither pane is built,
 * and isUnavailable() then makes render() and the painting do nothing.
 */
#include "RatingsView.h"

#include "RatingCountriesPane.h"
#include "RatingHistoryPane.h"

#include "AppModel/AppModel.h"
#include "Widgets/ContentUnavailableView.h"
#include "Widgets/Theme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace obrel {

namespace {

// The vertical line between the panes.
class PaneDivider : public QWidget {
public:
    explicit PaneDivider(QWidget *parent) : QWidget(parent) { setFixedWidth(1); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter(this).fillRect(rect(), Theme::color(NamedColor::separator));
    }
};

} // namespace

RatingsView::RatingsView(AppModel *model, const TrackedApp &app, const QString &search, QWidget *parent)
    : QWidget(parent), m_model(model), m_app(app), m_search(search)
{
    setObjectName(QStringLiteral("ratingsView"));
    // Returns before the panes are made and before any signal is connected, so both pane pointers
    // stay null; isUnavailable() depends on that.
    if (m_app.kind == TrackedAppKind::temporary) {
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(contentUnavailableView(QStringLiteral("star.slash"), QStringLiteral("Ratings unavailable"),
                                                 QStringLiteral("Temporary apps do not have App Store ratings."), this));
        return;
    }

    // Both panes keep their least sizes; a smaller window scrolls them whole
    // rather than cutting the history's edges.
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("ratingsScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    // Its panes' controls are the stops; the area is none of its own.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    column->addWidget(scroll);
    auto *panes = new QWidget(scroll);
    panes->setAutoFillBackground(false);
    auto *row = new QHBoxLayout(panes);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_countries = new RatingCountriesPane(model, m_app.id, panes);
    // Only the history stretches: a row 1000 wide gives 350 to the countries, 1 to the divider and
    // 649 to the history.
    m_countries->setFixedWidth(350);
    row->addWidget(m_countries);
    row->addWidget(new PaneDivider(panes));
    m_history = new RatingHistoryPane(panes);
    row->addWidget(m_history, 1);
    scroll->setWidget(panes);

    connect(m_countries, &RatingCountriesPane::storefrontSelected, this, &RatingsView::selectStorefront);
    connect(m_history, &RatingHistoryPane::metricChanged, this, &RatingsView::setMetric);
    connect(m_history, &RatingHistoryPane::timeFrameChanged, this, &RatingsView::setTimeFrame);
    connect(model, &AppModel::ratingSnapshotsChanged, this, &RatingsView::onSnapshotsChanged);
    // Loading changes no list, but render() passes the flag on to the history pane.
    connect(model, &AppModel::isLoadingSelectionChanged, this, &RatingsView::render);
    connect(&Theme::shared(), &Theme::changed, this, qOverload<>(&QWidget::update));

    // Shown at once: the first (most rated) storefront is chosen.
    m_seenSnapshots = model->ratingSnapshots();
    // The seen list is filled first, so a later announcement of the same snapshots only renders
    // and does not re-check the choice.
    ensureSelectedStorefront();
}

void RatingsView::paintEvent(QPaintEvent *)
{
    if (!isUnavailable()) {
        QPainter(this).fillRect(rect(), Theme::color(NamedColor::windowBackground));
    }
}

// A search that drops the chosen storefront moves the choice to the first match, or to none when
// nothing matches. Clearing the search does not bring the earlier choice back, as it has been
// overwritten.
void RatingsView::setSearch(const QString &search)
{
    if (search == m_search) {
        return;
    }
    m_search = search;
    if (!isUnavailable()) {
        ensureSelectedStorefront();
    }
}

void RatingsView::setMetric(RatingChartMetric metric)
{
    m_metric = metric;
    render();
}

void RatingsView::setTimeFrame(RatingTimeFrame timeFrame)
{
    m_timeFrame = timeFrame;
    render();
}

QList<RatingCountrySummary> RatingsView::countrySummaries() const
{
    // The namespace is spelled out because the member of the same name hides the free function.
    return obrel::countrySummaries(m_model->ratingSnapshots(), m_search);
}

std::optional<QString> RatingsView::activeStorefrontCode() const
{
    return obrel::activeStorefrontCode(m_selectedStorefrontCode, countrySummaries());
}

QList<RatingSnapshot> RatingsView::selectedHistory() const
{
    return obrel::selectedHistory(m_model->ratingSnapshots(), m_selectedStorefrontCode, countrySummaries(), m_timeFrame,
                                  m_model->clock().now());
}

void RatingsView::ensureSelectedStorefront()
{
    m_selectedStorefrontCode = ensuredStorefrontCode(m_selectedStorefrontCode, countrySummaries());
    render();
}

// The code is not checked against the list; one that the search hides stays active until the next
// ensureSelectedStorefront().
void RatingsView::selectStorefront(const QString &code)
{
    m_selectedStorefrontCode = code;
    render();
}

void RatingsView::onSnapshotsChanged()
{
    // The model announces every assignment; the choice is re-checked only
    // when the list really changed.
    if (m_model->ratingSnapshots() == m_seenSnapshots) {
        // Still drawn again, since the time frame is cut from the current time and old captures
        // may have left it.
        render();
        return;
    }
    m_seenSnapshots = m_model->ratingSnapshots();
    ensureSelectedStorefront();
}

void RatingsView::render()
{
    if (isUnavailable()) {
        return;
    }
    // Worked out once for both panes, so the active storefront and the history come from the same
    // list.
    const QList<RatingCountrySummary> summaries = countrySummaries();
    m_countries->setCountries(summaries, obrel::activeStorefrontCode(m_selectedStorefrontCode, summaries));
    m_history->setHistory(obrel::selectedHistory(m_model->ratingSnapshots(), m_selectedStorefrontCode, summaries,
                                                 m_timeFrame, m_model->clock().now()),
                          m_metric, m_timeFrame, m_model->isLoadingSelection());
}

} // namespace obrel
