/*
 * Turns a keyword's popularity into daily searches for one storefront and a low-to-high download
 * range for each ranking position. The United States volume from the shared curve is scaled by a
 * storefront factor, then by the click-through rate of the position. Both lookup tables are
 * function-local statics: built on first use, initialised once even across threads, and shared by
 * reference afterwards.
 */
#include "DownloadForecast.h"

#include "KeywordCurves.h"

namespace obrel {

namespace {

constexpr double otherMarketFactor = 0.03;
constexpr double otherClickThroughRate = 0.001;

} // namespace

const QHash<QString, double> &DownloadForecast::marketFactors()
{
    static const QHash<QString, double> factors = [] {
        QHash<QString, double> map;
        const auto add = [&map](std::initializer_list<const char *> codes, double factor) {
            for (const char *code : codes) {
                map.insert(QString::fromLatin1(code), factor);
            }
        };
        add({"US"}, 1);
        add({"CN"}, 0.45);
        add({"JP"}, 0.35);
        add({"GB"}, 0.3);
        add({"DE"}, 0.25);
        add({"FR"}, 0.22);
        add({"KR"}, 0.2);
        add({"BR"}, 0.18);
        add({"IN", "CA"}, 0.15);
        add({"AU", "RU", "IT"}, 0.12);
        add({"ES", "MX"}, 0.1);
        add({"TW"}, 0.08);
        add({"NL"}, 0.07);
        add({"SE", "CH"}, 0.06);
        add({"PL", "TR", "TH", "ID"}, 0.05);
        add({"BE", "AT", "NO", "DK", "SG", "IL", "AE", "SA", "PH", "MY"}, 0.04);
        add({"ZA", "IE", "FI", "PT", "NZ", "CL", "AR", "CO", "NG", "EG"}, 0.03);
        add({"PK", "KE", "GH"}, 0.02);
        return map;
    }();
    return factors;
}

const QHash<int, double> &DownloadForecast::clickThroughRates()
{
    static const QHash<int, double> rates = [] {
        const double shares[] = {0.3,   0.18,  0.12,   0.085,  0.06,   0.045,  0.033,  0.025,  0.019,  0.013,
                                 0.009, 0.007, 0.0055, 0.0042, 0.0033, 0.0025, 0.0019, 0.0014, 0.001, 0.0007};
        QHash<int, double> map;
        for (int i = 0; i < int(std::size(shares)); ++i) {
            // Array index 0 holds the rate for position 1, hence the shifted key.
            map.insert(i + 1, shares[i]);
        }
        return map;
    }();
    return rates;
}

double DownloadForecast::searchVolume(qint64 popularity)
{
    return estimatedDailySearches(popularity);
}

std::optional<DownloadForecast> DownloadForecast::make(std::optional<qint64> popularity, QStringView storefrontCode)
{
    if (!popularity || *popularity < 1) {
        return std::nullopt;
    }
    const double volume = searchVolume(*popularity);
    // The table's keys are upper case, so the code is raised first; a storefront without an entry
    // gets 0.03.
    const double factor = marketFactors().value(storefrontCode.toString().toUpper(), otherMarketFactor);
    DownloadForecast forecast;
    forecast.dailySearches = volume * factor;
    for (int position = 1; position <= 20; ++position) {
        const double expected = forecast.dailySearches * clickThroughRates().value(position, otherClickThroughRate);
        // Popularity 50 in "gb" gives 200 * 0.3 = 60 searches; position 1 expects 60 * 0.3 = 18,
        // stored as 0.9 to 3.6.
        forecast.positions.append({position, 0.05 * expected, 0.2 * expected});
    }
    return forecast;
}

} // namespace obrel
