#pragma once

// Bodies the web service stand-ins answer with, shared by the suites' own
// stand-ins and the program that plays every service at once.
#include "LoopbackServer.h"

#include "Model/Json.h"

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QStringList>
#include <QUrlQuery>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace obrel::test {

// One search or lookup result with the fields the client reads.
inline nlohmann::json appResult(qint64 id, const std::string &name)
{
    return {{"trackId", id}, {"trackName", name}, {"sellerName", "Seller " + std::to_string(id)},
            {"userRatingCount", id * 10}, {"averageUserRating", 4.5}, {"kind", "software"}};
}

inline QByteArray resultsBody(const nlohmann::json &results)
{
    const std::string text = nlohmann::json{{"resultCount", results.size()}, {"results", results}}.dump();
    return QByteArray(text.data(), qsizetype(text.size()));
}

// A top-free chart feed reply naming the given apps.
inline StubResponse chartReply(const QStringList &names)
{
    nlohmann::json entries = nlohmann::json::array();
    for (const QString &name : names) {
        entries.push_back({{"im:name", {{"label", name.toStdString()}}}});
    }
    const std::string text = nlohmann::json{{"feed", {{"entry", entries}}}}.dump();
    return StubResponse::json(QByteArray(text.data(), qsizetype(text.size())));
}

// A square app icon in a colour of its own with a letter on it.
inline StubResponse iconReply(int n)
{
    QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor::fromHsv((n * 47) % 360, 150, 220));
    QPainter painter(&image);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setPixelSize(34);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(image.rect(), Qt::AlignCenter, QString(QChar(u'A' + n % 26)));
    painter.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return StubResponse{200, {{"Content-Type", "image/png"}}, png, false};
}

// The purchasing-power backend's answer with a one-country dataset.
inline QByteArray purchasingPowerDataset()
{
    return QByteArray(R"({"status": "success", "value": {"schemaVersion": 2, "datasetVersion": "2025.03",
        "indicator": "i", "sourceURL": "https://example.org/p", "retrievedAt": "2025-03-01T08:15:30.250Z",
        "rates": [{"iso2Code": "US", "appleTerritoryID": "USA", "countryName": "United States",
                   "currencyCode": "USD", "factor": 1.0}]}})");
}

// A JSON:API list body.
inline QByteArray ascList(const Json &elements, const std::optional<QString> &next = std::nullopt)
{
    Json body = Json::object();
    body["data"] = elements;
    if (next) {
        body["links"] = Json{{"self", "x"}, {"next", next->toStdString()}};
    }
    return QByteArray::fromStdString(body.dump());
}

inline Json resource(const QString &id, Json attributes)
{
    return Json{{"type", "x"}, {"id", id.toStdString()}, {"attributes", std::move(attributes)}};
}

inline QList<std::pair<QString, QString>> queryItems(const RecordedRequest &request)
{
    QList<std::pair<QString, QString>> items;
    for (const auto &[name, value] : QUrlQuery(request.url).queryItems(QUrl::FullyDecoded)) {
        items.append({name, value});
    }
    return items;
}

// The App Store page of one App Store Connect app as App Store Connect keeps
// it: lookups list the localizations, writes change them.
struct StoreConnectPage {
    struct Localization {
        QString id;
        Json attributes;
    };
    QString appID = QStringLiteral("asc-app-1");
    bool editable = true;
    QList<Localization> appInfoLocalizations;
    QList<Localization> versionLocalizations;
    int created = 0;

    void addLocale(const QString &locale, const QString &title, const QString &subtitle, const QString &keywords,
                   const QString &description)
    {
        const std::string code = locale.toStdString();
        appInfoLocalizations.append({QStringLiteral("ail-") + locale,
                                     Json{{"locale", code},
                                          {"name", title.toStdString()},
                                          {"subtitle", subtitle.toStdString()},
                                          {"privacyPolicyUrl", "https://example.com/privacy"}}});
        versionLocalizations.append({QStringLiteral("vl-") + locale,
                                     Json{{"locale", code},
                                          {"description", description.toStdString()},
                                          {"keywords", keywords.toStdString()},
                                          {"marketingUrl", ""},
                                          {"promotionalText", ""},
                                          {"supportUrl", "https://example.com/support"},
                                          {"whatsNew", ""}}});
    }

    static Json list(const QList<Localization> &localizations)
    {
        Json items = Json::array();
        for (const auto &localization : localizations) {
            items.push_back(resource(localization.id, localization.attributes));
        }
        return items;
    }

    const Localization *versionLocalization(const QString &locale) const
    {
        for (const auto &localization : versionLocalizations) {
            if (localization.attributes.value("locale", std::string()) == locale.toStdString()) {
                return &localization;
            }
        }
        return nullptr;
    }

    const Localization *appInfoLocalization(const QString &locale) const
    {
        for (const auto &localization : appInfoLocalizations) {
            if (localization.attributes.value("locale", std::string()) == locale.toStdString()) {
                return &localization;
            }
        }
        return nullptr;
    }

    std::optional<StubResponse> answer(const RecordedRequest &request);
};

// One generated package as the OpenAI API returns it.
Json generatedPackage(const char *kind, const QString &title, const QString &subtitle);

// A responses reply carrying three packages whose titles start with `titlePrefix`.
QByteArray packagesReply(const QString &titlePrefix);

} // namespace obrel::test
