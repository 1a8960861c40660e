#pragma once

#include "KeywordCellRules.h"

#include "Catalogue/DownloadForecast.h"
#include "Model/TrackedKeyword.h"

#include <QDialog>
#include <QWidget>

class QListView;
class QPushButton;

namespace obrel {

// A score tile: title, the value out of 100 in the score colour, and a bar.
class DetailScoreCard : public QWidget {
    Q_OBJECT
public:
    DetailScoreCard(const QString &title, std::optional<int> value, ScoreDirection direction, QWidget *parent = nullptr);
    QSize sizeHint() const override { return {200, 82}; }
    QSize minimumSizeHint() const override { return {100, 82}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_title;
    std::optional<int> m_value;
    ScoreDirection m_direction;
};

// A tile with a caption and a plain value ("Position").
class DetailStatCard : public QWidget {
    Q_OBJECT
public:
    DetailStatCard(const QString &title, const QString &value, QWidget *parent = nullptr);
    QSize sizeHint() const override { return {200, 82}; }
    QSize minimumSizeHint() const override { return {100, 82}; }
    QString value() const { return m_value; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_title;
    QString m_value;
};

// How hard the top 5, 10 or 20 is: score, bar, interpretation and the reviews behind it.
class RankingTierCard : public QWidget {
    Q_OBJECT
public:
    explicit RankingTierCard(const RankingTier &tier, QWidget *parent = nullptr);
    QSize sizeHint() const override { return {280, contentHeight()}; }
    QSize minimumSizeHint() const override { return {150, contentHeight()}; }
    // Everything the card draws, padding included; never below 112.
    static int contentHeight();
    // The three lines under the divider.
    QStringList detailLines() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    RankingTier m_tier;
};

// Estimated daily downloads for positions 1 to 20: an optimistic and, over
// it, a conservative bar per position.
class DownloadForecastChart : public QWidget {
    Q_OBJECT
public:
    explicit DownloadForecastChart(const DownloadForecast &forecast, QWidget *parent = nullptr);
    QSize sizeHint() const override { return {820, 330}; }
    QSize minimumSizeHint() const override { return {400, 330}; }

    // "Estimated daily searches: " and the compact figure.
    QString dailySearchesText() const;
    // The bar extents drawn for one position, in widget coordinates.
    QRectF optimisticBar(int position) const;
    QRectF conservativeBar(int position) const;
    // Round steps for the downloads axis, from 0 to at least `maximum`.
    static QList<double> axisTicks(double maximum);
    // The texts of a row of evenly stepped axis marks, each with the fraction
    // digits the step needs.
    static QStringList axisTickTexts(const QList<double> &ticks);
    // The marks the downloads axis shows for this forecast.
    QList<double> axisMarks() const { return axisTicks(axisMaximum()); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QRectF plotRect() const;
    qreal tickLabelWidth() const;
    double axisMaximum() const;

    DownloadForecast m_forecast;
};

// Everything the latest snapshot of one keyword holds, read-only.
class KeywordDetailView : public QDialog {
    Q_OBJECT
public:
    KeywordDetailView(const TrackedKeyword &keyword, QWidget *parent = nullptr);

    const TrackedKeyword &keyword() const { return m_keyword; }
    QPushButton *doneButton() const { return m_done; }
    DownloadForecastChart *forecastChart() const { return m_chart; }
    QListView *competitorList() const { return m_competitors; }
    QList<RankingTierCard *> tierCards() const;

private:
    QWidget *buildBody();

    TrackedKeyword m_keyword;
    QPushButton *m_done;
    DownloadForecastChart *m_chart = nullptr;
    QListView *m_competitors = nullptr;
};

} // namespace obrel
