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

// App Store Connect's JSON:API shapes: every resource and document carries
// `links.self`, relationships are links unless the request includes them,
// `fields[<type>]` trims what is sent, and refusals are error documents.
namespace asc {

// "http://127.0.0.1:<port>" of the request, for absolute links.
QString origin(const RecordedRequest &request);
// A resource with its self link; `relationships` maps each name to its
// linkage (JSON null when the relationship is only linked).
Json resource(const RecordedRequest &request, const char *type, const QString &id, Json attributes,
              const Json &relationships = Json::object());
// Keeps only the attributes and relationships `fields[<type>]` names.
Json sparse(const RecordedRequest &request, Json resource);
// A list document: `data`, `links` (self, next when more follow), `meta.paging`.
QByteArray list(const RecordedRequest &request, const Json &data, int total, const Json &included = Json(),
                const std::optional<QString> &next = std::nullopt);
// A one-resource document.
QByteArray single(const RecordedRequest &request, const Json &data, const Json &included = Json());
// The error document: one error with status, code, title, detail and, when
// given, `source.pointer`.
StubResponse error(int status, const char *code, const QString &title, const QString &detail,
                   const QString &pointer = QString());
// Whether a URL attribute's value is acceptable: null, or an absolute URI.
bool isAbsoluteURI(const Json &value);
// A query item, decoded.
QString query(const RecordedRequest &request, const QString &key);

} // namespace asc

// The App Store page of one App Store Connect app as App Store Connect keeps
// it: a live app whose app info on sale comes first, then the editable one;
// lookups list the localizations, writes are checked and change them.
struct StoreConnectPage {
    struct Localization {
        QString id;
        Json attributes;
    };
    QString appID = QStringLiteral("asc-app-1");
    // An editable version (and app info) waits beside the live one.
    bool editable = true;
    // Only the live version (2.3) and its app info are offered: the editable
    // one is gone from the lists.
    bool onlyLive = false;
    QList<Localization> appInfoLocalizations;
    QList<Localization> versionLocalizations;
    int created = 0;
    // Writes refused, by the error code sent.
    QStringList refusals;

    void addLocale(const QString &locale, const QString &title, const QString &subtitle, const QString &keywords,
                   const QString &description)
    {
        const std::string code = locale.toStdString();
        appInfoLocalizations.append({QStringLiteral("ail-") + locale,
                                     Json{{"locale", code},
                                          {"name", title.toStdString()},
                                          {"subtitle", subtitle.toStdString()},
                                          {"privacyPolicyUrl", "https://example.com/privacy"},
                                          {"privacyChoicesUrl", nullptr},
                                          {"privacyPolicyText", nullptr}}});
        versionLocalizations.append({QStringLiteral("vl-") + locale,
                                     Json{{"locale", code},
                                          {"description", description.toStdString()},
                                          {"keywords", keywords.toStdString()},
                                          {"marketingUrl", nullptr},
                                          {"promotionalText", nullptr},
                                          {"supportUrl", "https://example.com/support"},
                                          {"whatsNew", nullptr}}});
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

private:
    StubResponse refuse(int status, const char *code, const QString &title, const QString &detail,
                        const QString &pointer = QString());
    std::optional<StubResponse> checkAttributes(const Json &attributes, const QStringList &allowed,
                                                const QStringList &urls);
};

// One generated package as the OpenAI API returns it.
Json generatedPackage(const char *kind, const QString &title, const QString &subtitle);

// A responses reply carrying three packages whose titles start with `titlePrefix`.
QByteArray packagesReply(const QString &titlePrefix);
// A responses reply in which the model refused, and one cut off at
// `max_output_tokens` in the middle of its text.
QByteArray refusalReply(const QString &refusal);
QByteArray incompleteReply(const QString &titlePrefix);
// OpenAI's error document.
StubResponse openAIError(int status, const char *message, const char *type, const char *code,
                         const char *param = nullptr);

} // namespace obrel::test
