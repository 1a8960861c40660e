#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QtGlobal>

#include <span>

namespace obrel {

// A fixed curve: points with strictly increasing x.
struct CurvePoint {
    double x;
    double y;
};
using Curve = std::span<const CurvePoint>;

namespace curves {

// x: rating count of the strongest app in the top half; y: popularity points.
inline constexpr CurvePoint popularityRatingPoints[] = {
    {10, 1}, {100, 5}, {1'000, 10}, {10'000, 17}, {100'000, 24}, {1'000'000, 30}};
// x: median rating count of all results; y: popularity points.
inline constexpr CurvePoint popularityMedianPoints[] = {{10, 0.5}, {100, 3}, {1'000, 5}, {10'000, 8}, {50'000, 10}};
// x: keyword tokens; y: popularity points added (never positive).
inline constexpr CurvePoint wordCountPoints[] = {{1, 0}, {2, -3}, {3, -8}, {4, -15}, {5, -22}, {6, -28}};
// x: popularity; y: estimated daily searches in the United States.
inline constexpr CurvePoint dailySearchPoints[] = {
    {5, 1},       {10, 3},      {15, 5},      {20, 10},     {25, 20},      {30, 35},      {35, 55},
    {40, 90},     {45, 140},    {50, 200},    {55, 290},    {60, 400},     {65, 550},     {70, 750},
    {75, 1'100},  {80, 2'000},  {85, 4'000},  {90, 8'000},  {95, 16'000},  {100, 32'000}};
// x: median rating count; y: difficulty score.
inline constexpr CurvePoint ratingVolumePoints[] = {
    {10, 5}, {100, 20}, {1'000, 40}, {10'000, 65}, {100'000, 85}, {1'000'000, 100}};
// x: median ratings per year; y: difficulty score.
inline constexpr CurvePoint reviewVelocityPoints[] = {{10, 5}, {100, 25}, {1'000, 50}, {10'000, 75}, {100'000, 100}};

} // namespace curves

// Logarithmic between points, a line through the origin below the first
// point, flat after the last; 0 for x ≤ 0 or NaN.
double logInterpolate(Curve points, double x);
// Linear between points, flat outside them.
double linearInterpolate(Curve points, double x);
// 0 for no values; the mean of the two middle values for an even count.
double median(QList<double> values);
// Estimated daily searches in the United States for a popularity score.
double estimatedDailySearches(qint64 popularity);

// Lower-cased (locale-independent) and split at every user-perceived
// character that is neither a letter nor a number; no empty pieces.
QStringList tokenize(QStringView text);

} // namespace obrel
