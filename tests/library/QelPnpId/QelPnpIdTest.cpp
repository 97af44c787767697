// Tests of the manufacturer names: registered ids give the company, others their letters;
// bit 15 of the id is ignored.
#include "library/QelPnpId/QelPnpId.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

uint16_t idOf(const char letters[3])
{
    return static_cast<uint16_t>(((letters[0] - 0x40) << 10) | ((letters[1] - 0x40) << 5) | (letters[2] - 0x40));
}

std::string company(uint16_t id)
{
    char *name = QelPnpId_getString(id);
    std::string copy = name;
    free(name);
    return copy;
}

TEST(PnpId, RegisteredIdsGiveTheCompany)
{
    struct Case
    {
        const char *letters;
        const char *expected;
    } cases[] = {
        {"DEL", "Dell Inc."},
        {"AAA", "Avolites Ltd"},
        {"GSM", "LG Electronics"},
    };
    for (const Case &c : cases)
    {
        EXPECT_EQ(company(idOf(c.letters)), c.expected);
        EXPECT_EQ(company(idOf(c.letters) | 0x8000), c.expected) << "bit 15 is ignored";
    }
}

TEST(PnpId, UnregisteredIdsGiveTheirLetters)
{
    EXPECT_EQ(company(0), "@@@");
    EXPECT_EQ(company(0x8000), "@@@");
    EXPECT_EQ(company(idOf("QZQ")), "QZQ");
    EXPECT_EQ(company(0x7FFF), "___");  // letters past Z print as the characters after it
}

}  // namespace
