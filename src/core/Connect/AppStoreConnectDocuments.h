/*
 * Describes the App Store Connect answers as nested structs and gives one entry point for decoding
 * them. A body goes to decodeDocument, which parses it and hands the JSON to JsonCoder; that
 * checks for an object and calls the fromJson of the type, which builds the nested values. The
 * structs are plain values without shared state. A std::optional member may be missing from the
 * answer; the others must be present.
 */
#pragma once

#include "Model/Json.h"

#include <QByteArrayView>
#include <QList>
#include <QString>

#include <optional>

namespace obrel {

// Decode-only JSON values (the App Store Connect answers): `static T fromJson(const Json&)`.
template <class T>
concept JsonDecodable = !JsonRecord<T> && requires(const Json &json) {
    { T::fromJson(json) } -> std::same_as<T>;
};

// JsonDecodable leaves out JsonRecord types, so this specialization and one constrained on
// JsonRecord cannot both match a type. It has decode alone, so encoding one of these answers
// through it does not compile.
template <JsonDecodable T>
struct JsonCoder<T> {
    static T decode(const Json &json)
    {
        // Matters for types such as Links, whose members are all optional: no missing required
        // member would turn away an array or a string. A direct call of T::fromJson skips this
        // test.
        if (!json.is_object()) {
            throw JsonDecodeError("expected an object");
        }
        return T::fromJson(json);
    }
};

// The App Store Connect answers the pricing client reads, decoded strictly:
// a required member that is missing or null, or any member of the wrong JSON
// type, fails the whole document; members not listed here are ignored.
namespace ascdocs {

// Points to another resource by id and carries none of its attributes.
struct ResourceLinkage {
    std::optional<QString> type;
    QString id;
    static ResourceLinkage fromJson(const Json &json);
};

// The paging part of a list answer. There is no further page to ask for when either the Links
// value or the next inside it is empty, so both need a test.
struct Links {
    std::optional<QString> next;
    static Links fromJson(const Json &json);
};

struct AppListResponse {
    struct Item {
        struct Attributes {
            QString name;
            QString bundleID;
            static Attributes fromJson(const Json &json);
        };
        QString id;
        Attributes attributes;
        static Item fromJson(const Json &json);
    };
    QList<Item> data;
    static AppListResponse fromJson(const Json &json);
};

// Serves two answers: as data in SubscriptionsResponse and as included in
// SubscriptionGroupsResponse.
struct SubscriptionProductResource {
    struct Attributes {
        std::optional<QString> name;
        std::optional<QString> productID;
        std::optional<QString> state;
        std::optional<QString> subscriptionPeriod;
        static Attributes fromJson(const Json &json);
    };
    struct Relationships {
        struct Group {
            std::optional<ResourceLinkage> data;
            static Group fromJson(const Json &json);
        };
        std::optional<Group> group;
        static Relationships fromJson(const Json &json);
    };
    // Required here, though optional in ResourceLinkage.
    QString type;
    QString id;
    Attributes attributes;
    std::optional<Relationships> relationships;
    static SubscriptionProductResource fromJson(const Json &json);
};

// A group names its subscriptions by id alone; their attributes are in included, so a reader joins
// the two by id. A linkage with id "7" belongs to the included product with id "7".
struct SubscriptionGroupsResponse {
    struct Group {
        struct Attributes {
            std::optional<QString> referenceName;
            static Attributes fromJson(const Json &json);
        };
        struct Relationships {
            struct Subscriptions {
                QList<ResourceLinkage> data;
                static Subscriptions fromJson(const Json &json);
            };
            Subscriptions subscriptions;
            static Relationships fromJson(const Json &json);
        };
        QString id;
        Attributes attributes;
        std::optional<Relationships> relationships;
        static Group fromJson(const Json &json);
    };
    QList<Group> data;
    std::optional<QList<SubscriptionProductResource>> included;
    std::optional<Links> links;
    static SubscriptionGroupsResponse fromJson(const Json &json);
};

struct SubscriptionsResponse {
    QList<SubscriptionProductResource> data;
    std::optional<Links> links;
    static SubscriptionsResponse fromJson(const Json &json);
};

// A price item holds no amount: it refers to a territory and a price point by id, and the amount
// is the customerPrice of that price point.
struct SubscriptionPricesResponse {
    struct Item {
        struct Attributes {
            std::optional<QString> startDate;
            std::optional<bool> preserveCurrentPrice;
            static Attributes fromJson(const Json &json);
        };
        struct Relationships {
            struct Relationship {
                std::optional<ResourceLinkage> data;
                static Relationship fromJson(const Json &json);
            };
            // Relationships, the Relationship and its data may each be empty; test them in that
            // order before reading the id.
            std::optional<Relationship> territory;
            std::optional<Relationship> subscriptionPricePoint;
            static Relationships fromJson(const Json &json);
        };
        QString id;
        std::optional<Attributes> attributes;
        std::optional<Relationships> relationships;
        static Item fromJson(const Json &json);
    };
    QList<Item> data;
    std::optional<Links> links;
    static SubscriptionPricesResponse fromJson(const Json &json);
};

// The currency is not among an item's attributes: unless the item has its own currencyCode, it
// comes from the included entry whose id is the item's territory id. An item for "USA" would take
// "USD" from the included entry "USA".
struct PricePointResponse {
    struct Item {
        struct Attributes {
            std::optional<QString> customerPrice;
            static Attributes fromJson(const Json &json);
        };
        struct Relationships {
            struct Territory {
                // Unlike ResourceLinkage, no type member.
                struct Linkage {
                    QString id;
                    static Linkage fromJson(const Json &json);
                };
                std::optional<Linkage> data;
                static Territory fromJson(const Json &json);
            };
            Territory territory;
            static Relationships fromJson(const Json &json);
        };
        QString id;
        Attributes attributes;
        std::optional<Relationships> relationships;
        std::optional<QString> territoryID;
        std::optional<QString> currencyCode;
        static Item fromJson(const Json &json);
    };
    struct Included {
        struct Attributes {
            std::optional<QString> currency;
            static Attributes fromJson(const Json &json);
        };
        QString id;
        Attributes attributes;
        static Included fromJson(const Json &json);
    };
    QList<Item> data;
    std::optional<QList<Included>> included;
    std::optional<Links> links;
    static PricePointResponse fromJson(const Json &json);
};

// Reads nothing but the id of the schedule, so an answer decodes whatever else it holds, but not
// without that id.
struct PriceScheduleResponse {
    struct Resource {
        QString id;
        static Resource fromJson(const Json &json);
    };
    Resource data;
    static PriceScheduleResponse fromJson(const Json &json);
};

// An item with neither title nor detail still decodes, so code that shows the text needs a
// fallback.
struct AppStoreConnectErrorResponse {
    struct Item {
        std::optional<QString> title;
        std::optional<QString> detail;
        static Item fromJson(const Json &json);
    };
    QList<Item> errors;
    static AppStoreConnectErrorResponse fromJson(const Json &json);
};

// Decodes a response body as the document; throws JsonDecodeError when the
// body is not one JSON object of that shape.
template <class Document>
Document decodeDocument(QByteArrayView body)
{
    return JsonCoder<Document>::decode(json::parse(body));
}

} // namespace ascdocs
} // namespace obrel
