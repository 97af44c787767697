// Tests of the screen value: descriptions through value text, summaries (a NULL name prints as
// empty), equality and order, lists holding the names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "support/heap/QelHeap.h"
#include "type/QelScreen.h"
#include "type/list/QelList_QelScreen.h"

namespace {

// Takes over the malloc'd text that the getString and getSummary calls return: it copies the text,
// frees the original and hands back a std::string. A NULL becomes "(NULL)", because building a
// std::string from a null pointer is undefined; the comparison then fails with readable text.
std::string take(char *text)
{
    std::string copy = text ? text : "(NULL)";
    free(text);
    return copy;
}

class Screen : public ::testing::Test
{
protected:
};

TEST_F(Screen, DescriptionsRoundTripThroughValueText)
{
    // The output column is the canonical form, which can differ from the input: an id given for
    // the primary screen is dropped, a missing match-id number prints as -1, and an unknown type,
    // an array or a JSON null all fall back to the active screen.
    struct Case
    {
        const char *input;
        const char *output;
        const char *summary;
    } cases[] = {
        {"{\"type\":\"active\"}", "{\"type\":\"active\"}", "The screen with the active window."},
        {"{\"type\":\"primary\",\"id\":4}", "{\"type\":\"primary\"}", "The primary screen (with the menu bar)."},
        {"{\"type\":\"secondary\"}", "{\"type\":\"secondary\"}", "A secondary screen."},
        {"{\"type\":\"match-id\",\"id\":7}", "{\"type\":\"match-id\",\"id\":7}", "Screen #7"},
        {"{\"type\":\"match-id\"}", "{\"type\":\"match-id\",\"id\":-1}", "Screen #-1"},
        {"{\"type\":\"match-name\",\"name\":\"Dell\"}", "{\"type\":\"match-name\",\"name\":\"Dell\"}",
         "The first screen whose name contains \"Dell\""},
        {"{\"type\":\"match-name\",\"name\":null}", "{\"type\":\"match-name\",\"name\":null}",
         "The first screen whose name contains \"\""},
        {"{\"type\":\"the big one\"}", "{\"type\":\"active\"}", "The screen with the active window."},
        {"[]", "{\"type\":\"active\"}", "The screen with the active window."},
        {"null", "{\"type\":\"active\"}", "The screen with the active window."},
    };
    for (const Case &c : cases)
    {
        QelScreen screen = QelScreen_makeFromString(c.input);
        QelScreen_retain(screen);
        // A parsed description has not been matched to a display yet, so it carries no facts and
        // its mask holds -1.
        EXPECT_FALSE(screen.realized);
        EXPECT_EQ(screen.glDisplayMask, -1);
        EXPECT_EQ(take(QelScreen_getString(screen)), c.output) << c.input;
        EXPECT_EQ(take(QelScreen_getSummary(screen)), c.summary) << c.input;
        // Parsing the canonical text must print that same text again, so a second round trip
        // changes nothing.
        QelScreen back = QelScreen_makeFromString(c.output);
        QelScreen_retain(back);
        EXPECT_EQ(take(QelScreen_getString(back)), c.output);
        QelScreen_release(back);
        QelScreen_release(screen);
    }
}

// Builds a screen as if it had been matched to a display. The name comes back without a reference
// held on it, so the caller must either retain the screen or put it in a list that does.
QelScreen realizedScreen(int64_t id, const char *name)
{
    QelScreen screen;
    // Zeroing the whole struct first gives a known value to whatever is not assigned below.
    memset(&screen, 0, sizeof screen);
    screen.type = QelScreenType_MatchId;
    screen.id = id;
    screen.glDisplayMask = 1;
    screen.name = QelText_make(name);
    screen.realized = true;
    screen.frameTopLeft = QelPoint2d{0, 0};
    screen.width = 1280;
    screen.height = 1024;
    screen.dpiX = screen.dpiY = 72;
    return screen;
}

TEST_F(Screen, EqualityIgnoresTypeAndMaskButNotTheFacts)
{
    QelScreen a = realizedScreen(5, "Dell Inc.: Qel Test (2010-W05)");
    QelScreen b = realizedScreen(5, "Dell Inc.: Qel Test (2010-W05)");
    QelScreen_retain(a);
    QelScreen_retain(b);
    // These two differences alone must leave a and b equal.
    b.type = QelScreenType_Primary;
    b.glDisplayMask = 8;
    EXPECT_TRUE(QelScreen_areEqual(a, b));
    b.dpiY = 144;
    EXPECT_FALSE(QelScreen_areEqual(a, b));
    // Restoring dpiY first means that the next inequality can come from the changed origin alone.
    b.dpiY = 72;
    b.frameTopLeft.x = 1280;
    EXPECT_FALSE(QelScreen_areEqual(a, b));
    // Ids 5 and 6 put a ahead of b, and the reverse comparison must be false for the order to be
    // usable in a sort.
    b.id = 6;
    EXPECT_TRUE(QelScreen_isLessThan(a, b));
    EXPECT_FALSE(QelScreen_isLessThan(b, a));
    EXPECT_EQ(
        take(QelScreen_getSummary(a)),
        "<div>Screen \"Dell Inc.: Qel Test (2010-W05)\"</div><div>1280 x 1024 points</div><div>72 x 72 DPI</div>");
    // Realized facts never reach the JSON.
    EXPECT_EQ(take(QelScreen_getString(a)), "{\"type\":\"match-id\",\"id\":5}");
    QelScreen_release(b);
    QelScreen_release(a);
}

TEST_F(Screen, ANullNameSummarisesAsEmpty)
{
    QelScreen screen = realizedScreen(1, "x");
    QelScreen_retain(screen);
    // The reference taken by the retain above belongs to this text. It is set aside while the
    // field is null and put back before the release, which would otherwise not find it and leave
    // the text alive.
    QelText name = screen.name;
    screen.name = nullptr;
    EXPECT_EQ(take(QelScreen_getSummary(screen)),
              "<div>Screen \"\"</div><div>1280 x 1024 points</div><div>72 x 72 DPI</div>");
    screen.name = name;
    // With realized cleared the summary is chosen by type, and 9 matches no known kind.
    screen.type = static_cast<QelScreenType>(9);
    screen.realized = false;
    EXPECT_EQ(take(QelScreen_getSummary(screen)), "Unknown");
    QelScreen_release(screen);
}

TEST_F(Screen, ListsHoldTheNamesAndRoundTrip)
{
    QelList_QelScreen list = QelListCreate_QelScreen();
    QelList_QelScreen_retain(list);
    // Neither screen is retained here: appending them makes the list take the references on their
    // names.
    QelScreen b = realizedScreen(9, "B");
    QelScreen a = realizedScreen(2, "A");
    QelListAppendValue_QelScreen(list, b);
    QelListAppendValue_QelScreen(list, a);
    EXPECT_EQ(QelListGetCount_QelScreen(list), 2u);
    QelListSort_QelScreen(list);
    // List positions start at 1, so after sorting the screen with id 2 comes first although it was
    // appended last.
    EXPECT_EQ(QelListGetValue_QelScreen(list, 1).id, 2);
    EXPECT_EQ(take(QelList_QelScreen_getString(list)),
              "[{\"type\":\"match-id\",\"id\":2},{\"type\":\"match-id\",\"id\":9}]");

    // The second element has no type at all and reads as the active screen, so a list keeps its
    // length when an element says nothing.
    QelList_QelScreen back = QelList_QelScreen_makeFromString("[{\"type\":\"match-name\",\"name\":\"Q\"},{}]");
    QelList_QelScreen_retain(back);
    EXPECT_EQ(take(QelList_QelScreen_getString(back)),
              "[{\"type\":\"match-name\",\"name\":\"Q\"},{\"type\":\"active\"}]");
    QelList_QelScreen_release(back);
    QelList_QelScreen_release(list);  // releases the two names
}

}  // namespace
