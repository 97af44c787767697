// Tests of EDID reading and screen naming: the facts of a block, refusal of short or
// headerless data, the product-name descriptor, and the name formats.
#include "library/QelScreenCommon/QelScreenEdid.h"

#include <gtest/gtest.h>

#include <vector>

#include "ScreenTestEdid.h"

namespace {

TEST(ScreenEdid, ReadsManufacturerSerialWeekYearAndProduct)
{
    std::vector<uint8_t> bytes = makeTestEdid("DEL", "Qel Test", 0x12345678, 5, 20);
    QelScreenEdid edid;
    ASSERT_TRUE(QelScreenEdid_parse(bytes.data(), bytes.size(), &edid));
    EXPECT_EQ(edid.manufacturerId, pnpId("DEL"));
    EXPECT_EQ(edid.serial, 0x12345678u);
    EXPECT_EQ(edid.week, 5);
    EXPECT_EQ(edid.year, 2010);
    EXPECT_EQ(edid.productName, "Qel Test");
}

TEST(ScreenEdid, RefusesShortOrHeaderlessData)
{
    std::vector<uint8_t> good = makeTestEdid("DEL", "Qel Test", 0, 1, 30);
    std::vector<uint8_t> noHeader = good;
    noHeader[0] = 0x01;
    std::vector<uint8_t> truncatedHeader = good;
    truncatedHeader[7] = 0xFF;
    struct Case
    {
        const uint8_t *bytes;
        size_t length;
    } cases[] = {
        {nullptr, 128},
        {good.data(), 0},
        {good.data(), 8},
        {good.data(), 127},
        {noHeader.data(), noHeader.size()},
        {truncatedHeader.data(), truncatedHeader.size()},
    };
    for (const Case &c : cases)
    {
        // Copy into exactly-sized storage so reading past the end shows under the address sanitizer.
        std::vector<uint8_t> exact(c.bytes ? c.bytes : good.data(), (c.bytes ? c.bytes : good.data()) + c.length);
        QelScreenEdid edid;
        edid.week = -7;
        EXPECT_FALSE(QelScreenEdid_parse(c.bytes ? exact.data() : nullptr, c.length, &edid)) << c.length;
        EXPECT_EQ(edid.week, -7);
    }
    // Extension blocks after the first are allowed.
    good.resize(256, 0);
    QelScreenEdid edid;
    EXPECT_TRUE(QelScreenEdid_parse(good.data(), good.size(), &edid));
}

TEST(ScreenEdid, ProductNameWithoutLineFeedOrNameDescriptor)
{
    std::vector<uint8_t> full = makeTestEdid("DEL", "ABCDEFGHIJKLM", 0, 1, 30);  // 13 characters: no line feed
    QelScreenEdid edid;
    ASSERT_TRUE(QelScreenEdid_parse(full.data(), full.size(), &edid));
    EXPECT_EQ(edid.productName, "ABCDEFGHIJKLM");

    // A NUL inside the descriptor ends the name as the line feed would (found by fuzzing).
    std::vector<uint8_t> nul = makeTestEdid("DEL", "ABCDEFG", 0, 1, 30);
    nul[72 + 5 + 3] = 0;
    ASSERT_TRUE(QelScreenEdid_parse(nul.data(), nul.size(), &edid));
    EXPECT_EQ(edid.productName, "ABC");

    std::vector<uint8_t> nameless = makeTestEdid("DEL", nullptr, 0, 1, 30);
    ASSERT_TRUE(QelScreenEdid_parse(nameless.data(), nameless.size(), &edid));
    EXPECT_EQ(edid.productName, "");
}

TEST(ScreenEdid, NamesFollowTheAvailableFacts)
{
    struct Case
    {
        const char *manufacturer;
        const char *product;
        bool hasEdid;
        uint32_t serial;
        int year, week;
        const char *expected;
    } cases[] = {
        {"Dell Inc.", "Qel Test", true, 0, 2010, 5, "Dell Inc.: Qel Test (2010-W05)"},
        {"Dell Inc.", "Qel Test", true, 42, 2010, 12, "Dell Inc.: Qel Test (42, 2010-W12)"},
        {"Dell Inc.", "Qel Test", true, 0xFFFFFFFF, 2020, 52, "Dell Inc.: Qel Test (-1, 2020-W52)"},
        {"Dell Inc.", "", true, 0, 2010, 0, "Dell Inc. (2010-W00)"},
        {"", "screen", false, 0, 0, 0, "screen"},
        {"", "", false, 0, 0, 0, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(QelScreenEdid_composeName(c.manufacturer, c.product, c.hasEdid, c.serial, c.year, c.week),
                  c.expected);
}

}  // namespace
