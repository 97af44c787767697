// Tests of the status texts: known codes of every family, and codes outside the table written
// as four characters or in decimal.
#include "library/QelOsStatus/QelOsStatus.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

std::string text(int32_t code)
{
    char *message = QelOsStatus_getText(code);
    std::string copy = message ? message : "(NULL)";
    free(message);
    return copy;
}

TEST(OsStatus, KnownCodesGiveTheirMessages)
{
    struct Case
    {
        int32_t code;
        const char *expected;
    } cases[] = {
        {0, "(no error)"},
        {1001, "Illegal argument."},
        {1011, "None available."},
        {0x21627566 /* !buf */, "Not enough buffer space."},
        {0x73746f70 /* stop */, "The function call requires that the hardware be running but it isn't."},
        {0x77686f3f /* who? */, "The object doesn't know about the property at the given address."},
        {-67072, "unimplemented code signing feature"},
        {-67062, "code object is not signed at all"},
        {-67006, "operation was terminated by explicit cancellation"},
        {-10827, "The executable is missing"},
        {-10660, "The app cannot be run when inside a Trash folder"},
        {-6672, "The CVDisplayLink has not been started."},
        {-6670, "A CVDisplayLink cannot be created for the given DisplayRef."},
        {-43, "File not found"},
        {-37, "Bad file name"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(text(c.code), c.expected) << c.code;
}

TEST(OsStatus, UnknownCodesAreWrittenOut)
{
    struct Case
    {
        int32_t code;
        const char *expected;
    } cases[] = {
        {1005, "1005"},
        {-67038, "-67038"},
        {-50, "-50"},
        {0x61626364 /* abcd */, "'abcd'"},
        {0x61620a64 /* a line feed inside */, "1633815140"},
        {-2147483647 - 1, "-2147483648"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(text(c.code), c.expected) << c.code;
}

TEST(OsStatus, EveryFamilyIsComplete)
{
    // Every code of the signing family but one, and both launch ranges, have messages of their own.
    for (int32_t code = -67072; code <= -67006; ++code)
        if (code != -67038)
            EXPECT_NE(text(code), std::to_string(code)) << code;
    for (int32_t code = -10829; code <= -10810; ++code)
        EXPECT_NE(text(code), std::to_string(code)) << code;
    for (int32_t code = -10666; code <= -10660; ++code)
        EXPECT_NE(text(code), std::to_string(code)) << code;
}

}  // namespace
