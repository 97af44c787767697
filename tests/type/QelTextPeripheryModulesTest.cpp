// Tests of what the text, URL, UUID, font, date-time and enumeration modules share: their
// module-metadata texts parse and carry the titles and dependencies, and their functions may be
// called from many threads at once (pattern matching, case change, date formatting and reading).
#include <gtest/gtest.h>
#include <math.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/type/QelTextTestSupport.h"
#include "type/QelCoordinateUnit.h"
#include "type/QelFont.h"
#include "type/QelHorizontalAlignment.h"
#include "type/QelText.h"
#include "type/QelTextCase.h"
#include "type/QelTime.h"
#include "type/QelTimeUnit.h"
#include "type/QelUrl.h"
#include "type/QelUuid.h"
#include "type/list/QelList_QelTime.h"

namespace {

class TextPeripheryModules : public HeapCheckedTest
{};

TEST_F(TextPeripheryModules, MetadataParsesWithTitlesAndDependencies)
{
    struct Case
    {
        const char *details, *title, *description;
        // Compared item by item further down, so the order matters as well as the names.
        std::vector<std::string> dependencies;
    } cases[] = {
        {QelText__moduleDetails,
         "Text",
         "A Unicode (UTF-8) text string.",
         {"Carbon.framework", "QelInteger", "QelReal", "QelTextCase", "QelList_QelInteger", "QelList_QelText"}},
        {QelTextCase__moduleDetails, "Text Case", "Describes text casing styles.", {"QelList_QelTextCase"}},
        {QelCoordinateUnit__moduleDetails,
         "Coordinate Unit",
         "The unit a coordinate uses.",
         {"QelList_QelCoordinateUnit"}},
        {QelHorizontalAlignment__moduleDetails,
         "Horizontal Alignment",
         "Horizontal alignment.",
         {"QelList_QelHorizontalAlignment"}},
        {QelFont__moduleDetails,
         "Font",
         "A font description: family, style, point size, underline.",
         {"QelBoolean", "QelColor", "QelHorizontalAlignment", "QelInteger", "QelReal", "QelText"}},
        {QelUrl__moduleDetails,
         "URL",
         "Uniform Resource Locator.",
         {"CoreServices.framework", "QelInteger", "QelOsStatus", "QelText", "QelUrlParser"}},
        {QelUuid__moduleDetails, "UUID", "Universally Unique Identifier.", {"QelText", "QelList_QelUuid"}},
        {QelTime__moduleDetails, "Date-Time", "A date and time.", {"QelText", "QelTimeUnit", "QelList_QelTime"}},
        {QelTimeUnit__moduleDetails, "Time Unit", "A delineation of time.", {"QelList_QelTimeUnit"}},
    };
    for (const Case &c : cases)
    {
        struct json_object *js = json_tokener_parse(c.details);
        // The parser returns NULL for text that is not valid JSON, and the lookups below need an
        // object.
        ASSERT_NE(js, nullptr) << c.details;
        // The lookups lend out a member that still belongs to js, so o gets no release of its own
        // and must not be used once js has been put.
        struct json_object *o;
        ASSERT_TRUE(json_object_object_get_ex(js, "title", &o));
        EXPECT_STREQ(json_object_get_string(o), c.title);
        ASSERT_TRUE(json_object_object_get_ex(js, "description", &o));
        EXPECT_STREQ(json_object_get_string(o), c.description);
        ASSERT_TRUE(json_object_object_get_ex(js, "version", &o));
        EXPECT_STREQ(json_object_get_string(o), "1.0.0");
        ASSERT_TRUE(json_object_object_get_ex(js, "keywords", &o));
        // For the keywords the type alone is checked; their content may change without touching
        // this test.
        EXPECT_EQ(json_object_get_type(o), json_type_array);
        ASSERT_TRUE(json_object_object_get_ex(js, "dependencies", &o));
        // The length is asserted first so that the loop does not index past a shorter array.
        ASSERT_EQ(json_object_array_length(o), c.dependencies.size()) << c.title;
        for (size_t i = 0; i < c.dependencies.size(); ++i)
            EXPECT_EQ(json_object_get_string(json_object_array_get_idx(o, i)), c.dependencies[i]);
        // Releases the whole tree, including the strings compared above, so it has to follow the
        // last use of o.
        json_object_put(js);
    }
    // The URL parser stands outside the table because just its title is checked here, not its
    // description, version or dependencies.
    struct json_object *parser = json_tokener_parse(QelUrlParser__moduleDetails);
    struct json_object *o;
    ASSERT_TRUE(json_object_object_get_ex(parser, "title", &o));
    EXPECT_STREQ(json_object_get_string(o), "QelUrlParser");
    json_object_put(parser);
}

TEST_F(TextPeripheryModules, CallsFromManyThreadsAgree)
{
    // The time zone is set and applied before the first thread starts: changing the environment
    // while other threads read it would be a data race.
    setenv("TZ", "UTC", 1);
    tzset();
    // A whole number, so the exact comparison after formatting and reading back does not depend on
    // a fraction surviving in the text.
    const QelTime t = 6.3e8;
    std::vector<std::thread> threads;
    // Each thread increments its own element, so no lock is needed, and the vector has its full
    // size before the threads start and is not moved under them.
    std::vector<int> failures(8, 0);
    // The index is captured by value because the loop variable changes while the threads run. The
    // rest is captured by reference, which holds because the threads are joined before these
    // locals go away.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            QelTextComparison wildcard = {QelTextComparison_MatchesWildcard, false};
            QelTextComparison regex = {QelTextComparison_MatchesRegEx, false};
            for (int k = 0; k < 50; ++k)
            {
                // Both comparisons ignore case: ".PDF" has to match "*.pdf", and "abc" has to
                // match "^A.C$".
                if (!QelText_compare("Report.PDF", wildcard, "*.pdf") || !QelText_compare("abc", regex, "^A.C$"))
                    ++failures[i];
                if (TakenText(QelText_changeCase("hello world. bye.", QelTextCase_UppercaseFirstLetterSentence)) !=
                    "Hello world. Bye.")
                    ++failures[i];
                QelText formatted = QelTime_formatWithLocale(t, QelTimeFormat_Sortable, "en_US");
                if (QelTime_makeFromISO8601(formatted) != t)
                    ++failures[i];
                // The return value is not needed; the text is handed over here, after the parse
                // above has finished reading it.
                TakenText(formatted);
                Held u(QelText_make("file:///a b/../c"));
                if (TakenText(QelUrl_normalize((QelUrl)u.p, QelUrlNormalize_default)) != "file:/a%20b/../c")
                    ++failures[i];
            }
        });
    // Joining makes the counters written by the threads visible to the loop below, and a thread
    // object destroyed while still joinable would end the program.
    for (std::thread &thread : threads)
        thread.join();
    for (int f : failures)
        EXPECT_EQ(f, 0);
}

}  // namespace
