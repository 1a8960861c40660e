/*
 * Builds the keyword export as one CSV string: a header row, then a row for each keyword of the
 * chosen apps. The coroutine reads the apps from the database, narrows them to one when an ID is
 * given, and awaits the keywords app by app, so rows stay grouped by app. Each value passes
 * through cell for its text, then appendRow and escaped for the CSV form. The caller gets the
 * whole text, or nullopt once an error has been reported.
 */
#include "AppModel.h"

#include "Model/Instant.h"
#include "Storage/DatabaseStore.h"

namespace obrel {

namespace {

QString platformTitle(ApplePlatform platform)
{
    switch (platform) {
    case ApplePlatform::iPhone: return QStringLiteral("iPhone");
    case ApplePlatform::iPad: return QStringLiteral("iPad");
    case ApplePlatform::mac: return QStringLiteral("Mac");
    case ApplePlatform::vision: return QStringLiteral("Vision");
    }
    // With no default case, a compiler that checks enum switches can point out a platform added
    // without a title.
    return {};
}

// An absent value becomes an empty cell, so it stays distinct from a real 0, which is written as
// "0".
QString number(const std::optional<int> &value)
{
    return value ? QString::number(*value) : QString();
}

// The score of the last tier with that title.
QString tierScore(const std::optional<KeywordSnapshot> &snapshot, const QString &title)
{
    if (!snapshot) {
        return {};
    }
    std::optional<int> score;
    for (const auto &tier : snapshot->rankingTiers) {
        if (tier.title == title) {
            score = tier.score;
        }
    }
    return number(score);
}

QString cell(KeywordCSVColumn column, const TrackedApp &app, const TrackedKeyword &keyword)
{
    const auto &snapshot = keyword.latestSnapshot;
    switch (column) {
    case KeywordCSVColumn::app: return app.name;
    case KeywordCSVColumn::appKind: return rawValue(app.kind);
    case KeywordCSVColumn::platform: return platformTitle(app.platform);
    case KeywordCSVColumn::keyword: return keyword.text;
    case KeywordCSVColumn::notes: return keyword.notes;
    case KeywordCSVColumn::storefront: return keyword.storefront.code;
    case KeywordCSVColumn::country: return keyword.storefront.name;
    // A keyword with no snapshot yet still gets a date here, its own updatedAt, while its score
    // cells stay empty.
    case KeywordCSVColumn::lastUpdate: return formatInstant(snapshot ? snapshot->capturedAt : keyword.updatedAt);
    case KeywordCSVColumn::popularity: return snapshot ? number(snapshot->estimatedPopularity) : QString();
    case KeywordCSVColumn::difficulty: return snapshot ? number(snapshot->estimatedDifficulty) : QString();
    case KeywordCSVColumn::position: return snapshot ? number(snapshot->position) : QString();
    case KeywordCSVColumn::opportunity: return snapshot ? number(snapshot->opportunity) : QString();
    case KeywordCSVColumn::classification:
        return snapshot ? snapshot->classification.value_or(QString()) : QString();
    // The title must equal the stored tier's title exactly; otherwise the cell is empty.
    case KeywordCSVColumn::top5Difficulty: return tierScore(snapshot, QStringLiteral("Top 5"));
    case KeywordCSVColumn::top10Difficulty: return tierScore(snapshot, QStringLiteral("Top 10"));
    case KeywordCSVColumn::top20Difficulty: return tierScore(snapshot, QStringLiteral("Top 20"));
    case KeywordCSVColumn::topApps: {
        if (!snapshot) {
            return {};
        }
        QStringList names;
        for (const auto &competitor : snapshot->competitors) {
            // Tested before the append, so seven competitors give the first five names in stored
            // order.
            if (names.size() == 5) {
                break;
            }
            names.append(competitor.name);
        }
        return names.join(QStringLiteral("; "));
    }
    }
    return {};
}

QString escaped(const QString &text)
{
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n'))
        && !text.contains(QLatin1Char('\r'))) {
        return text;
    }
    QString quoted = text;
    // Inner quotes are doubled before the outer pair is added, or the outer pair would be doubled
    // too: 5" tv, hd becomes "5"" tv, hd".
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

void appendRow(QString &text, const QStringList &cells)
{
    for (qsizetype i = 0; i < cells.size(); ++i) {
        // The comma depends on position, not content, so an empty cell keeps its place: a,
        // nothing, b gives a,,b.
        if (i > 0) {
            text += QLatin1Char(',');
        }
        text += escaped(cells[i]);
    }
    text += QLatin1String("\r\n");
}

} // namespace

QCoro::Task<std::optional<QString>> AppModel::exportKeywordsCSVAsync(std::optional<QUuid> appID,
                                                                     QList<KeywordCSVColumn> columns, Cancellation cancellation)
{
    if (columns.isEmpty()) {
        setErrorMessage(QStringLiteral("Select at least one column to export."));
        co_return std::nullopt;
    }
    try {
        QList<TrackedApp> apps = m_database->loadApps();
        if (appID) {
            // An ID that matches no app empties the list, and the export is then the header row
            // alone, not a failure.
            apps.removeIf([&](const TrackedApp &app) { return app.id != *appID; });
        }
        QString text;
        QStringList header;
        for (const auto column : columns) {
            header.append(rawValue(column));
        }
        appendRow(text, header);
        for (const auto &app : apps) {
            const QList<TrackedKeyword> keywords = co_await loadKeywordsAwaited(app.id, cancellation);
            for (const auto &keyword : keywords) {
                QStringList cells;
                cells.reserve(columns.size());
                for (const auto column : columns) {
                    // Same column order as the header loop; the two must stay in step for values
                    // to sit under their titles.
                    cells.append(cell(column, app, keyword));
                }
                appendRow(text, cells);
            }
        }
        co_return text;
    } catch (...) {
        // A failure part-way drops the rows already built, so a partial export is not returned.
        present(std::current_exception());
    }
    co_return std::nullopt;
}

} // namespace obrel
