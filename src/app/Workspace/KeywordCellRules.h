#pragma once

#include "Model/RefreshState.h"
#include "Model/TrackedApp.h"
#include "Model/TrackedKeyword.h"

#include <QString>

#include <optional>

namespace obrel {

enum class ScoreDirection { higherIsBetter, lowerIsBetter };

// The named colours the keyword cells pick from; the theme paints them.
enum class CellColor { green, yellow, orange, red, blue, purple, gray, secondary };

// Score bars and tiles. The two directions are deliberately not mirror images:
// 65 is yellow when lower is better and green when higher is better.
CellColor scoreColor(int value, ScoreDirection direction);
// The table's four-colour tier bars.
CellColor rankingTierColor(int score);
// The detail sheet's tier cards use the lower-is-better score rule.
CellColor detailTierColor(int score);
// Forecast bars and legend: purple for 1-5, blue for 6-10, gray beyond.
CellColor forecastPositionColor(int position);

QString insightEmoji(const std::optional<QString> &classification);
CellColor insightColor(const std::optional<QString> &classification);

// "Top 10" reads "T10".
QString shortTierTitle(const QString &title);

// Placeholders only before the first snapshot, while a refresh is queued or running.
bool isAwaitingFirstSnapshot(const TrackedKeyword &keyword, const std::optional<RefreshState> &state);

// "—" without a selected app, for a temporary app or without a snapshot; "#n" or "Not ranked".
QString rowPositionText(const std::optional<TrackedApp> &selectedApp, const TrackedKeyword &keyword);
// The detail tile: "#n" or "Not ranked".
QString detailPositionText(std::optional<int> position);

// Position 1's download range: "—" without a forecast, else downloadRangeText.
QString estimatedDownloadsText(const TrackedKeyword &keyword);
// "<1/day" below one download, else "lo–hi/day" with lo at least 1 and hi at least lo.
QString downloadRangeText(double low, double high);

// "<count> apps" with a snapshot, "—" without one.
QString competitorCountText(const TrackedKeyword &keyword);

// The add-keywords counter: pieces between commas, empty pieces dropped, spaces counted.
int typedKeywordCount(const QString &text);
// Appends a suggestion after ", " unless the text is blank.
QString appendingSuggestion(const QString &text, const QString &keyword);

// A slider position stored as a whole number, halves away from zero.
int roundedSliderValue(double position);

// Bar length for a score: clamped to 0-100, then a share of the width.
double scoreFraction(int score);

} // namespace obrel
