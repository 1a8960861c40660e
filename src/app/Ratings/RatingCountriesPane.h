#pragma once

#include "RatingValues.h"
#include "Widgets/Theme.h"

#include <QWidget>

#include <optional>

class QLabel;
class QListView;
class QProgressBar;
class QStackedWidget;

namespace obrel {

class AppModel;
class RatingCountryListModel;

// One total tile: the figure over its caption.
class RatingSummaryValue : public QWidget {
    Q_OBJECT
public:
    RatingSummaryValue(const QString &title, NamedColor tint, QWidget *parent = nullptr);
    void setValue(const QString &value);
    const QString &value() const { return m_value; }
    const QString &title() const { return m_title; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_value;
    QString m_title;
    NamedColor m_tint;
};

// The left pane of the ratings mode: the totals over the listed storefronts,
// one row per storefront with its latest figures, and a footer with the
// number of storefronts or the progress of a running ratings refresh of
// its app (`appID`; another app's refresh is not shown here).
class RatingCountriesPane : public QWidget {
    Q_OBJECT
public:
    RatingCountriesPane(AppModel *model, const QUuid &appID, QWidget *parent = nullptr);

    // The storefronts listed, in order, and the one highlighted.
    void setCountries(const QList<RatingCountrySummary> &countries, const std::optional<QString> &selectedCode);
    const QList<RatingCountrySummary> &countries() const;
    const std::optional<QString> &selectedCode() const;

    // What is on screen.
    const RatingSummaryValue *totalTile() const { return m_total; }
    const RatingSummaryValue *averageTile() const { return m_average; }
    bool isShowingEmptyState() const;
    QListView *list() const { return m_list; }
    // The row's rectangle in the list's viewport.
    QRect rowRect(int row) const;
    // The fill behind a row: 0.13 selected, 0.065 on odd rows, else 0.
    qreal rowFillOpacity(int row) const;
    // The row's three cells as drawn: name, count and average.
    QStringList rowTexts(int row) const;
    bool isShowingProgress() const;
    const QProgressBar *progressBar() const { return m_progressBar; }
    // "Loading countries n/m" during a refresh, else "n Countries".
    QString footerTitle() const;
    // "Updated …" under the count; empty when not shown.
    QString footerDetail() const;

    // "n Country" for one, else "n Countries".
    static QString countriesCountText(qsizetype count);

signals:
    // A row was chosen.
    void storefrontSelected(const QString &code);

private:
    QWidget *buildHeader();
    QWidget *buildFooter();
    void updateTotals();
    void updateFooter();

    AppModel *m_model;
    QUuid m_appID;
    RatingCountryListModel *m_rows = nullptr;
    RatingSummaryValue *m_total = nullptr;
    RatingSummaryValue *m_average = nullptr;
    QWidget *m_columnHeader = nullptr;
    QStackedWidget *m_body = nullptr;
    QWidget *m_emptyState = nullptr;
    QListView *m_list = nullptr;
    QStackedWidget *m_footer = nullptr;
    QWidget *m_progressPage = nullptr;
    QProgressBar *m_progressBar = nullptr;
    QLabel *m_progressText = nullptr;
    QLabel *m_countText = nullptr;
    QLabel *m_updatedText = nullptr;
};

} // namespace obrel
