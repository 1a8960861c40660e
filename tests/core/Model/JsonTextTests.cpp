/*
 * Checks that JSON numbers keep their exact decimal digits when read, and that the writer's output
 * matches byte for byte. The reading test passes literals through parseExact and looks at them as
 * raw text or as a Decimal. The writing test builds one value and compares its compact form with
 * its pretty, key-sorted form.
 */
#include "Model/JsonText.h"

#include <gtest/gtest.h>

using namespace obrel;

TEST(JsonText, ParseExactKeepsTheDigitsOfEveryNonIntegerNumber)
{
    const Json value = json::parseExact(
        R"({"a": 0.1, "b": 12, "c": -3, "d": 1.10, "e": 2.5E-3, "f": 123456789012345678901234567890.125,
           "g": 18446744073709551615, "h": [0.30000000000000004, "x", null, true]})");
    // The raw text stays as written, so "1.10" further down keeps its trailing zero.
    EXPECT_EQ(json::rawNumberText(value["a"]), "0.1");
    EXPECT_TRUE(value["b"].is_number_integer());
    EXPECT_EQ(value["c"].get<int>(), -3);
    EXPECT_EQ(json::rawNumberText(value["d"]), "1.10");
    // The exponent is resolved without a binary double in between: 2.5E-3 becomes 0.0025.
    EXPECT_EQ(json::exactDecimal(value["e"])->toString(), "0.0025");
    EXPECT_EQ(json::exactDecimal(value["f"])->toString(), "123456789012345678901234567890.125");
    EXPECT_EQ(json::exactDecimal(value["g"])->toString(), "18446744073709551615");
    EXPECT_EQ(json::exactDecimal(value["h"][0])->toString(), "0.30000000000000004");
    EXPECT_EQ(json::exactDecimal(value["b"])->toString(), "12");
    // Values that are not numbers give an empty result, not an exception.
    EXPECT_FALSE(json::exactDecimal(value["h"][1]).has_value());
    EXPECT_FALSE(json::exactDecimal(value["h"][2]).has_value());
    // Key order is kept.
    EXPECT_EQ(value.begin().key(), "a");

    EXPECT_THROW(json::parseExact("{\"a\": 1,}"), JsonDecodeError);
    EXPECT_THROW(json::parseExact("[1] x"), JsonDecodeError);
    EXPECT_THROW(json::parseExact(""), JsonDecodeError);
}

TEST(JsonText, WritesCompactAndPrettyFormsByteForByte)
{
    Json inner = Json::object();
    inner["z"] = "a/b \"q\" \\ \n\t\x01 é";
    // Written from a Decimal, 0.50 comes out as 0.5 in both forms.
    inner["Alpha"] = json::rawNumber(*Decimal::parse(u"0.50"));
    inner["beta"] = 7;
    Json value = Json::object();
    value["list"] = Json::array({inner, false});
    value["empty"] = Json::array();
    value["n"] = nullptr;

    EXPECT_EQ(json::write(value),
              QByteArray(R"({"list":[{"z":"a\/b \"q\" \\ \n\t\u0001 é","Alpha":0.5,"beta":7},false],"empty":[],"n":null})"));

    // Sorting puts "Alpha" before "beta" and also applies inside nested objects; array elements
    // keep their places.
    const QByteArray pretty = json::write(value, {.pretty = true, .sortedKeys = true});
    EXPECT_EQ(pretty, QByteArray("{\n"
                                 "  \"empty\" : [],\n"
                                 "  \"list\" : [\n"
                                 "    {\n"
                                 "      \"Alpha\" : 0.5,\n"
                                 "      \"beta\" : 7,\n"
                                 "      \"z\" : \"a\\/b \\\"q\\\" \\\\ \\n\\t\\u0001 é\"\n"
                                 "    },\n"
                                 "    false\n"
                                 "  ],\n"
                                 "  \"n\" : null\n"
                                 "}"));
}
