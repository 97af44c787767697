// Tests of the drag event value: value text with and without URLs, the summary, the order by
// position and then by URL list.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/heap/QelHeap.h"
#include "type/QelDragEvent.h"
#include "type/list/QelList_QelUrl.h"

namespace {

// Copies a returned C string and frees the original, so that a check can compare it without
// leaking. A null result becomes "(NULL)", which shows up in a failed comparison instead of
// crashing the string constructor.
std::string take(char *text)
{
    std::string copy = text ? text : "(NULL)";
    free(text);
    return copy;
}

class DragEvent : public ::testing::Test
{
protected:
};

TEST_F(DragEvent, ValueTextRoundTrips)
{
    struct Case
    {
        const char *input;
        const char *output;
        // True for an empty list too: "urls":[] gives a list without entries, while a missing key
        // gives a null pointer. The difference lasts through writing, since a null list leaves the
        // key out altogether.
        bool hasUrls;
    } cases[] = {
        {"{\"position\":{\"x\":0.5,\"y\":-0.25}}", "{\"position\":{\"x\":0.5,\"y\":-0.25}}", false},
        {"{\"position\":{\"x\":0.5,\"y\":0.0},\"urls\":[\"file:///tmp/a.png\",\"file:///tmp/b.png\"]}",
         // json-c's plain flags escape the slashes.
         "{\"position\":{\"x\":0.5,\"y\":0.0},\"urls\":[\"file:\\/\\/\\/tmp\\/a.png\",\"file:\\/\\/\\/tmp\\/b.png\"]}",
         true},
        {"{\"urls\":[]}", "{\"position\":{\"x\":0.0,\"y\":0.0},\"urls\":[]}", true},
        {"null", "{\"position\":{\"x\":0.0,\"y\":0.0}}", false},
        {"42", "{\"position\":{\"x\":0.0,\"y\":0.0}}", false},
    };
    for (const Case &c : cases)
    {
        QelDragEvent event = QelDragEvent_makeFromString(c.input);
        QelDragEvent_retain(event);
        EXPECT_EQ(event.urls != nullptr, c.hasUrls) << c.input;
        std::string text = take(QelDragEvent_getString(event));
        EXPECT_EQ(text, c.output) << c.input;
        // The written text is read and written once more. Both the values and the texts have to
        // match, so the output form must be stable even where the input was not in that form, such
        // as 42 or null.
        QelDragEvent back = QelDragEvent_makeFromString(text.c_str());
        QelDragEvent_retain(back);
        EXPECT_TRUE(QelDragEvent_areEqual(event, back)) << c.input;
        EXPECT_EQ(take(QelDragEvent_getString(back)), text);
        QelDragEvent_release(back);
        QelDragEvent_release(event);
    }
}

TEST_F(DragEvent, SummaryIsPositionThenTheUrlList)
{
    // An empty list still gets its own line in the summary, "Empty list", after the position and
    // the line break.
    QelList_QelUrl empty = QelListCreate_QelUrl();
    QelDragEvent event = QelDragEvent_make(empty, QelPoint2d{0.5f, 0});
    QelDragEvent_retain(event);
    EXPECT_EQ(take(QelDragEvent_getSummary(event)), "0.5,0<br>Empty list");
    QelDragEvent_release(event);
}

TEST_F(DragEvent, OrderByPositionThenByUrls)
{
    QelDragEvent a =
        QelDragEvent_makeFromString("{\"position\":{\"x\":0,\"y\":0},\"urls\":[\"file:///a\",\"file:///b\"]}");
    QelDragEvent b =
        QelDragEvent_makeFromString("{\"position\":{\"x\":0,\"y\":0},\"urls\":[\"file:///a\",\"file:///c\"]}");
    // With x at -1 this event sorts before a, although its only URL would sort after a's; the URLs
    // count only when the positions tie.
    QelDragEvent c = QelDragEvent_makeFromString("{\"position\":{\"x\":-1,\"y\":0},\"urls\":[\"file:///z\"]}");
    QelDragEvent_retain(a);
    QelDragEvent_retain(b);
    QelDragEvent_retain(c);
    EXPECT_TRUE(QelDragEvent_isLessThan(a, b));
    EXPECT_FALSE(QelDragEvent_isLessThan(b, a));
    // The order is strict: an event is not less than itself, as sorting requires.
    EXPECT_FALSE(QelDragEvent_isLessThan(a, a));
    EXPECT_TRUE(QelDragEvent_isLessThan(c, a));
    EXPECT_FALSE(QelDragEvent_areEqual(a, b));
    QelDragEvent_release(c);
    QelDragEvent_release(b);
    QelDragEvent_release(a);
}

}  // namespace
