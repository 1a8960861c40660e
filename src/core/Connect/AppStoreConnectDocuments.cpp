/*
 * Maps the members of App Store Connect JSON answers onto the nested structs of the header. Each
 * fromJson fills its struct by position, so the values stand in the order in which the members are
 * declared. get marks a member that must be there and getOptional one that may be missing;
 * exchanging them changes which answers are accepted. Beyond presence and JSON type nothing is
 * checked here: prices, dates and states stay plain text.
 */
#include "AppStoreConnectDocuments.h"

namespace obrel::ascdocs {

using json::get;
using json::getOptional;

ResourceLinkage ResourceLinkage::fromJson(const Json &j)
{
    // The type may be absent while the id may not, so code that sorts linkages by type has to
    // allow for an empty one.
    return {getOptional<QString>(j, "type"), get<QString>(j, "id")};
}

Links Links::fromJson(const Json &j) { return {getOptional<QString>(j, "next")}; }

AppListResponse::Item::Attributes AppListResponse::Item::Attributes::fromJson(const Json &j)
{
    // The key is bundleId although the member is bundleID; JSON names are case-sensitive, so the
    // key has to keep Apple's spelling.
    return {get<QString>(j, "name"), get<QString>(j, "bundleId")};
}

AppListResponse::Item AppListResponse::Item::fromJson(const Json &j)
{
    return {get<QString>(j, "id"), get<Attributes>(j, "attributes")};
}

// Only data is read, so paging links in this answer are dropped.
AppListResponse AppListResponse::fromJson(const Json &j) { return {get<QList<Item>>(j, "data")}; }

SubscriptionProductResource::Attributes SubscriptionProductResource::Attributes::fromJson(const Json &j)
{
    // All four are optional: a product with "attributes": {} decodes to four empty values, while a
    // product without attributes fails.
    return {getOptional<QString>(j, "name"), getOptional<QString>(j, "productId"), getOptional<QString>(j, "state"),
            getOptional<QString>(j, "subscriptionPeriod")};
}

SubscriptionProductResource::Relationships::Group
SubscriptionProductResource::Relationships::Group::fromJson(const Json &j)
{
    // A missing group and a group without data stay apart: {} leaves Relationships::group empty,
    // {"group": {}} gives a Group whose data is empty.
    return {getOptional<ResourceLinkage>(j, "data")};
}

SubscriptionProductResource::Relationships SubscriptionProductResource::Relationships::fromJson(const Json &j)
{
    return {getOptional<Group>(j, "group")};
}

SubscriptionProductResource SubscriptionProductResource::fromJson(const Json &j)
{
    return {get<QString>(j, "type"), get<QString>(j, "id"), get<Attributes>(j, "attributes"),
            getOptional<Relationships>(j, "relationships")};
}

SubscriptionGroupsResponse::Group::Attributes SubscriptionGroupsResponse::Group::Attributes::fromJson(const Json &j)
{
    return {getOptional<QString>(j, "referenceName")};
}

SubscriptionGroupsResponse::Group::Relationships::Subscriptions
SubscriptionGroupsResponse::Group::Relationships::Subscriptions::fromJson(const Json &j)
{
    return {get<QList<ResourceLinkage>>(j, "data")};
}

SubscriptionGroupsResponse::Group::Relationships
SubscriptionGroupsResponse::Group::Relationships::fromJson(const Json &j)
{
    // Stricter than the group of a product: a subscription group may come without relationships,
    // but "relationships": {} fails the document because subscriptions is required.
    return {get<Subscriptions>(j, "subscriptions")};
}

SubscriptionGroupsResponse::Group SubscriptionGroupsResponse::Group::fromJson(const Json &j)
{
    return {get<QString>(j, "id"), get<Attributes>(j, "attributes"), getOptional<Relationships>(j, "relationships")};
}

SubscriptionGroupsResponse SubscriptionGroupsResponse::fromJson(const Json &j)
{
    // Included entries are decoded as subscription products, so a single one without type, id or
    // attributes fails the whole answer, groups and all.
    return {get<QList<Group>>(j, "data"), getOptional<QList<SubscriptionProductResource>>(j, "included"),
            getOptional<Links>(j, "links")};
}

SubscriptionsResponse SubscriptionsResponse::fromJson(const Json &j)
{
    return {get<QList<SubscriptionProductResource>>(j, "data"), getOptional<Links>(j, "links")};
}

SubscriptionPricesResponse::Item::Attributes SubscriptionPricesResponse::Item::Attributes::fromJson(const Json &j)
{
    // An empty preserveCurrentPrice means that Apple sent no value, which is not the same as
    // false.
    return {getOptional<QString>(j, "startDate"), getOptional<bool>(j, "preserveCurrentPrice")};
}

SubscriptionPricesResponse::Item::Relationships::Relationship
SubscriptionPricesResponse::Item::Relationships::Relationship::fromJson(const Json &j)
{
    return {getOptional<ResourceLinkage>(j, "data")};
}

SubscriptionPricesResponse::Item::Relationships
SubscriptionPricesResponse::Item::Relationships::fromJson(const Json &j)
{
    return {getOptional<Relationship>(j, "territory"), getOptional<Relationship>(j, "subscriptionPricePoint")};
}

SubscriptionPricesResponse::Item SubscriptionPricesResponse::Item::fromJson(const Json &j)
{
    // Unlike a product, a group or a price point, a price may come without attributes, so test for
    // them before reading the start date.
    return {get<QString>(j, "id"), getOptional<Attributes>(j, "attributes"),
            getOptional<Relationships>(j, "relationships")};
}

SubscriptionPricesResponse SubscriptionPricesResponse::fromJson(const Json &j)
{
    return {get<QList<Item>>(j, "data"), getOptional<Links>(j, "links")};
}

PricePointResponse::Item::Attributes PricePointResponse::Item::Attributes::fromJson(const Json &j)
{
    // Read as a string: "9.99" is accepted, while the number 9.99 has the wrong type and fails the
    // document.
    return {getOptional<QString>(j, "customerPrice")};
}

PricePointResponse::Item::Relationships::Territory::Linkage
PricePointResponse::Item::Relationships::Territory::Linkage::fromJson(const Json &j)
{
    return {get<QString>(j, "id")};
}

PricePointResponse::Item::Relationships::Territory
PricePointResponse::Item::Relationships::Territory::fromJson(const Json &j)
{
    return {getOptional<Linkage>(j, "data")};
}

PricePointResponse::Item::Relationships PricePointResponse::Item::Relationships::fromJson(const Json &j)
{
    return {get<Territory>(j, "territory")};
}

PricePointResponse::Item PricePointResponse::Item::fromJson(const Json &j)
{
    // territoryID and currencyCode are looked up beside id, not inside attributes; they stay empty
    // when the answer gives the territory only through relationships and the currency only through
    // included.
    return {get<QString>(j, "id"), get<Attributes>(j, "attributes"), getOptional<Relationships>(j, "relationships"),
            getOptional<QString>(j, "territoryID"), getOptional<QString>(j, "currencyCode")};
}

PricePointResponse::Included::Attributes PricePointResponse::Included::Attributes::fromJson(const Json &j)
{
    return {getOptional<QString>(j, "currency")};
}

PricePointResponse::Included PricePointResponse::Included::fromJson(const Json &j)
{
    return {get<QString>(j, "id"), get<Attributes>(j, "attributes")};
}

PricePointResponse PricePointResponse::fromJson(const Json &j)
{
    return {get<QList<Item>>(j, "data"), getOptional<QList<Included>>(j, "included"), getOptional<Links>(j, "links")};
}

PriceScheduleResponse::Resource PriceScheduleResponse::Resource::fromJson(const Json &j)
{
    return {get<QString>(j, "id")};
}

PriceScheduleResponse PriceScheduleResponse::fromJson(const Json &j) { return {get<Resource>(j, "data")}; }

AppStoreConnectErrorResponse::Item AppStoreConnectErrorResponse::Item::fromJson(const Json &j)
{
    return {getOptional<QString>(j, "title"), getOptional<QString>(j, "detail")};
}

AppStoreConnectErrorResponse AppStoreConnectErrorResponse::fromJson(const Json &j)
{
    // A body without an errors array throws instead of giving an empty list, so whoever decodes an
    // error answer must be ready for JsonDecodeError; "errors": [] is accepted and gives no items.
    return {get<QList<Item>>(j, "errors")};
}

} // namespace obrel::ascdocs
