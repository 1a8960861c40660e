#include "Model/Json.h"
#include "Model/JsonText.h"
#include "Model/KeyedHash.h"

#include "CollidingKeys.h"

#include <QSet>

#include <gtest/gtest.h>

#include <string>

using namespace obrel;
using namespace obrel::test;

namespace {

QByteArray nested(int depth, const QByteArray &open, const QByteArray &inner, const QByteArray &close)
{
    return open.repeated(depth) + inner + close.repeated(depth);
}

} // namespace

// Text nested past the limit is refused by both readers before it is parsed;
// brackets inside strings are text, not nesting.
TEST(JsonReading, NestingDepthIsBounded)
{
    const int limit = json::maximumNestingDepth;
    struct Row {
        const char *what;
        QByteArray text;
        bool accepted;
    };
    const Row rows[] = {
        {"arrays at the limit", nested(limit, "[", "", "]"), true},
        {"arrays past the limit", nested(limit + 1, "[", "", "]"), false},
        {"objects at the limit", nested(limit, "{\"a\":", "1", "}"), true},
        {"objects past the limit", nested(limit + 1, "{\"a\":", "1", "}"), false},
        {"a hundred thousand levels", nested(100'000, "[{\"k\":", "0", "}]"), false},
        {"unbalanced, only opening", QByteArray(100'000, '['), false},
        {"brackets inside a string", "[\"" + QByteArray(100'000, '[') + "\"]", true},
        {"an escaped quote does not end the string", "[\"\\\"" + QByteArray(10'000, '{') + "\"]", true},
        {"an escaped backslash does", "[\"\\\\\"," + nested(limit, "[", "", "]") + "]", false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        if (row.accepted) {
            EXPECT_NO_THROW(json::parse(row.text));
            EXPECT_NO_THROW(json::parseExact(row.text));
        } else {
            EXPECT_THROW(json::parse(row.text), JsonDecodeError);
            EXPECT_THROW(json::parseExact(row.text), JsonDecodeError);
        }
    }
}

// Wide objects keep their member order and find every member, also after
// members are removed, replaced, or the object is copied.
TEST(JsonReading, WideObjectsKeepOrderAndFindEveryMember)
{
    QByteArray text = "{";
    const int count = 5'000;
    for (int i = 0; i < count; ++i) {
        text += "\"k" + QByteArray::number(i) + "\":" + QByteArray::number(i) + ",";
    }
    text += "\"k7\":\"again\"}";  // a repeated key: the last value, the first place
    Json value = json::parse(text);
    ASSERT_EQ(value.size(), std::size_t(count));
    EXPECT_EQ(value.begin().key(), "k0");
    EXPECT_EQ((--value.end()).key(), "k" + std::to_string(count - 1));
    EXPECT_EQ(value.at("k7"), "again");
    EXPECT_EQ(std::next(value.begin(), 7).key(), "k7");
    for (int i : {0, 15, 16, 17, 2'500, count - 1}) {
        EXPECT_EQ(value.at("k" + std::to_string(i)), i == 7 ? Json("again") : Json(i)) << i;
    }
    EXPECT_FALSE(value.contains("k" + std::to_string(count)));

    EXPECT_EQ(value.erase("k3"), 1u);
    EXPECT_FALSE(value.contains("k3"));
    EXPECT_EQ(value.at("k4999"), 4999);
    EXPECT_EQ(std::next(value.begin(), 3).key(), "k4");
    value["k3"] = "back";
    EXPECT_EQ((--value.end()).key(), "k3");

    const Json copy = value;
    EXPECT_EQ(copy, value);
    EXPECT_EQ(copy.at("k4000"), 4000);
    EXPECT_EQ(copy.at("k3"), "back");

    // Shrinking below the indexed size keeps lookups right.
    Json small = Json::object();
    for (int i = 0; i < 20; ++i) {
        small["m" + std::to_string(i)] = i;
    }
    for (int i = 0; i < 18; ++i) {
        small.erase("m" + std::to_string(i));
    }
    EXPECT_EQ(small.dump(), R"({"m18":18,"m19":19})");
    small["m0"] = 0;
    EXPECT_EQ(small.at("m0"), 0);
    EXPECT_EQ(small.at("m19"), 19);
}

// The reference vectors of SipHash-2-4 (key 00 01 … 0f, message 00 01 … n-1).
TEST(JsonReading, SipHashMatchesTheReference)
{
    const std::uint64_t k0 = 0x0706050403020100ULL;
    const std::uint64_t k1 = 0x0f0e0d0c0b0a0908ULL;
    std::string message;
    for (int i = 0; i < 16; ++i) {
        message.push_back(char(i));
    }
    EXPECT_EQ(sipHash24(k0, k1, std::string_view(message).substr(0, 0)), 0x726fdb47dd0e0e31ULL);
    EXPECT_EQ(sipHash24(k0, k1, std::string_view(message).substr(0, 1)), 0x74f839c593dc67fdULL);
    EXPECT_EQ(sipHash24(k0, k1, std::string_view(message).substr(0, 8)), 0x93f5f5799a932462ULL);
    EXPECT_EQ(sipHash24(k0, k1, std::string_view(message).substr(0, 15)), 0xa129ca6149be45e5ULL);
}

// Keys crafted to share one std::hash value do not share one value of the
// object index, and an object of them reads whole.
TEST(JsonReading, KeysThatCollideUnderStdHashSpreadInTheIndex)
{
    const QList<QByteArray> keys = collidingKeys(2'000);
    QSet<std::size_t> plain;
    QSet<std::size_t> indexed;
    for (const QByteArray &key : keys) {
        const std::string_view view(key.constData(), std::size_t(key.size()));
        plain.insert(std::hash<std::string_view>{}(view));
        indexed.insert(JsonObjectMap<std::string, Json>::indexHash(view));
    }
    ASSERT_EQ(plain.size(), 1);  // the keys really are hostile
    EXPECT_GE(indexed.size(), keys.size() - 1);

    const Json object = json::parse(objectWithKeys(keys));
    ASSERT_EQ(object.size(), std::size_t(keys.size()));
    for (const QByteArray &key : keys) {
        EXPECT_EQ(object.at(key.toStdString()), "value");
    }
}
