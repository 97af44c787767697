/*
 * Checks reading and writing integer preferences against real files in a throwaway configuration
 * folder. The fixture points XDG_CONFIG_HOME at a fresh folder before each test and deletes it
 * afterwards, so domain "d" is the file d.json there. Reads are tested on handwritten JSON, writes
 * by reading the values back.
 */
#include "platform/preferences/QelPreferences.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace {

class QelPreferencesTest : public testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/qel-preferences-XXXXXX";
        folder = mkdtemp(pattern);
        setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    }
    void TearDown() override
    {
        std::string command = "rm -rf '" + folder + "'";
        (void)system(command.c_str());
    }
    void write(const char *text)
    {
        FILE *file = fopen((folder + "/d.json").c_str(), "w");
        fputs(text, file);
        fclose(file);
    }
    std::string folder;
};

}  // namespace

TEST_F(QelPreferencesTest, ReadsIntegerKeysInTheirForms)
{
    // A number in a string counts ("7" gives 7) and true gives 1, while other text, a non-object
    // root or broken JSON count as not found.
    struct Case
    {
        const char *file;
        bool found;
        int64_t value;
    } cases[] = {
        {"{\"k\": 1}", true, 1},
        {"{\"k\": 0}", true, 0},
        {"{\"k\": true}", true, 1},
        {"{\"k\": \"7\"}", true, 7},
        {"{\"k\": \"yes\"}", false, 0},
        {"{\"other\": 1}", false, 0},
        {"[1]", false, 0},
        {"{", false, 0},
    };
    for (const Case &c : cases)
    {
        write(c.file);
        // No case expects -99, so a read that reports success without storing a value fails.
        int64_t value = -99;
        EXPECT_EQ(QelPreferences_getInteger("d", "k", &value), c.found) << c.file;
        if (c.found)
            EXPECT_EQ(value, c.value) << c.file;
    }
}

TEST_F(QelPreferencesTest, WritesKeepOtherKeysAndRefuseUnsafeDomains)
{
    ASSERT_TRUE(QelPreferences_setInteger("d", "a", 1));
    ASSERT_TRUE(QelPreferences_setInteger("d", "b", 2));
    int64_t value = 0;
    EXPECT_TRUE(QelPreferences_getInteger("d", "a", &value));
    EXPECT_EQ(value, 1);
    EXPECT_TRUE(QelPreferences_getInteger("d", "b", &value));
    EXPECT_EQ(value, 2);
    // The domain becomes part of a file name, so separators and ".." are refused. The cast lets
    // the list deduce one element type.
    for (const char *domain : {"../escape", "a/b", "..", "", (const char *)nullptr})
        EXPECT_FALSE(QelPreferences_setInteger(domain, "a", 1)) << (domain ? domain : "NULL");
    EXPECT_FALSE(QelPreferences_getInteger("missing", "a", &value));
}
