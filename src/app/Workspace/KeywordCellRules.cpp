/*
 * Turns scores, positions and snapshots into the colours and short texts that the keyword table
 * and the detail sheet show. The functions keep no state here, so they can be called in any order.
 * Painters combine them, for instance scoreColor for a bar's tint and scoreFraction for its
 * length. Missing data gives a dash, a neutral colour or a fixed text instead of an error.
 */
#include "KeywordCellRules.h"

#include "Catalogue/DownloadForecast.h"

#include <cmath>

namespace obrel {

// Both limits belong to the better colour: 35 is green when lower is better and yellow when higher
// is better, while 34 in the second case is red.
CellColor scoreColor(int value, ScoreDirection direction)
{
    if (direction == ScoreDirection::lowerIsBetter) {
        if (value <= 35) {
            return CellColor::green;
        }
        return value <= 65 ? CellColor::yellow : CellColor::red;
    }
    if (value >= 65) {
        return CellColor::green;
    }
    return value >= 35 ? CellColor::yellow : CellColor::red;
}

// Has an orange step that detailTierColor lacks, so the same tier can differ between table and
// sheet: 60 is orange here and yellow there.
CellColor rankingTierColor(int score)
{
    if (score <= 35) {
        return CellColor::green;
    }
    if (score <= 55) {
        return CellColor::yellow;
    }
    return score <= 75 ? CellColor::orange : CellColor::red;
}

CellColor detailTierColor(int score)
{
    return scoreColor(score, ScoreDirection::lowerIsBetter);
}

CellColor forecastPositionColor(int position)
{
    if (position <= 5) {
        return CellColor::purple;
    }
    return position <= 10 ? CellColor::blue : CellColor::gray;
}

// Matches the whole text, case included. A missing or unknown classification falls through to the
// thumbs-up.
QString insightEmoji(const std::optional<QString> &classification)
{
    const QString text = classification.value_or(QString());
    if (text == QLatin1String("Sweet Spot")) {
        return QStringLiteral("\U0001F3AF");
    }
    if (text == QLatin1String("Good Target")) {
        return QStringLiteral("\u2705");
    }
    if (text == QLatin1String("Hidden Gem")) {
        return QStringLiteral("\U0001F48E");
    }
    if (text == QLatin1String("High Competition")) {
        return QStringLiteral("\u2694\uFE0F");
    }
    if (text == QLatin1String("Low Volume")) {
        return QStringLiteral("\U0001F50D");
    }
    if (text == QLatin1String("Avoid")) {
        return QStringLiteral("\U0001F6AB");
    }
    return QStringLiteral("\U0001F44D");
}

// "Low Volume" has its own emoji but no colour of its own; like a missing or unknown
// classification it gets the secondary colour.
CellColor insightColor(const std::optional<QString> &classification)
{
    const QString text = classification.value_or(QString());
    if (text == QLatin1String("Sweet Spot") || text == QLatin1String("Good Target")) {
        return CellColor::green;
    }
    if (text == QLatin1String("Hidden Gem")) {
        return CellColor::blue;
    }
    if (text == QLatin1String("High Competition")) {
        return CellColor::yellow;
    }
    if (text == QLatin1String("Avoid")) {
        return CellColor::red;
    }
    return CellColor::secondary;
}

QString shortTierTitle(const QString &title)
{
    return QString(title).replace(QLatin1String("Top "), QLatin1String("T"));
}

bool isAwaitingFirstSnapshot(const TrackedKeyword &keyword, const std::optional<RefreshState> &state)
{
    if (keyword.latestSnapshot || !state) {
        return false;
    }
    return state->kind() == RefreshState::Case::queued || state->kind() == RefreshState::Case::refreshing;
}

namespace {

const QString emDash = QStringLiteral("\u2014");

} // namespace

QString rowPositionText(const std::optional<TrackedApp> &selectedApp, const TrackedKeyword &keyword)
{
    // The snapshot test must come before the position is read, since that dereferences the
    // optional.
    if (!selectedApp || selectedApp->kind == TrackedAppKind::temporary || !keyword.latestSnapshot) {
        return emDash;
    }
    return detailPositionText(keyword.latestSnapshot->position);
}

QString detailPositionText(std::optional<int> position)
{
    return position ? QStringLiteral("#") + QString::number(*position) : QStringLiteral("Not ranked");
}

QString estimatedDownloadsText(const TrackedKeyword &keyword)
{
    std::optional<qint64> popularity;
    if (keyword.latestSnapshot && keyword.latestSnapshot->estimatedPopularity) {
        popularity = *keyword.latestSnapshot->estimatedPopularity;
    }
    const auto forecast = DownloadForecast::make(popularity, keyword.storefront.code);
    // The emptiness test guards front() below.
    if (!forecast || forecast->positions.isEmpty()) {
        return emDash;
    }
    const PositionDownloadEstimate &first = forecast->positions.front();
    return downloadRangeText(first.low, first.high);
}

QString downloadRangeText(double low, double high)
{
    if (high < 1) {
        return QStringLiteral("<1/day");
    }
    // Rounds outwards, so 12.7 to 30.1 reads 12–31. With 0.4 to 3.2 the floor of 0 is raised to 1,
    // giving 1–4.
    const qint64 lo = std::max<qint64>(qint64(std::floor(low)), 1);
    const qint64 hi = std::max<qint64>(qint64(std::ceil(high)), lo);
    return QString::number(lo) + QChar(0x2013) + QString::number(hi) + QStringLiteral("/day");
}

QString competitorCountText(const TrackedKeyword &keyword)
{
    if (!keyword.latestSnapshot) {
        return emDash;
    }
    const auto &snapshot = *keyword.latestSnapshot;
    // The list size stands in only when no count is stored; a stored 0 is shown as 0.
    const qint64 count = snapshot.competitorCount.value_or(int(snapshot.competitors.size()));
    return QString::number(count) + QStringLiteral(" apps");
}

int typedKeywordCount(const QString &text)
{
    // "a,,b" counts 2, and so does "a, " because the space after the comma is a piece.
    int count = 0;
    for (const QStringView piece : QStringView(text).split(QLatin1Char(','))) {
        count += piece.isEmpty() ? 0 : 1;
    }
    return count;
}

QString appendingSuggestion(const QString &text, const QString &keyword)
{
    // Trimming serves the blank test alone; the text itself keeps its spaces.
    const QString separator = text.trimmed().isEmpty() ? QString() : QStringLiteral(", ");
    return text + separator + keyword;
}

int roundedSliderValue(double position)
{
    return int(std::lround(position));
}

double scoreFraction(int score)
{
    // Dividing by 100.0 keeps the fraction: 37 gives 0.37, and 140 is clamped to 1.
    return std::clamp(score, 0, 100) / 100.0;
}

} // namespace obrel
