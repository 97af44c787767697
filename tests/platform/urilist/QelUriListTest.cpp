/*
 * Feeds URI text to the decoder and compares both the verdict and the decoded path. Single URIs,
 * whole lists and bare percent-decoding are tested separately, from the strictest function to the
 * most lenient. Refused input must leave the output string alone, which the tests detect by
 * filling it with a marker first.
 */
#include "platform/urilist/QelUriList.h"

#include <gtest/gtest.h>

TEST(QelUriList, DecodesOnlyLocalFileUris)
{
    // Only an empty host or localhost is accepted, the scheme ignores case, and a query or
    // fragment is cut off. Escapes must decode to valid UTF-8: %C3%A9 passes, while a lone %C3, a
    // surrogate or an overlong form is refused.
    struct Case
    {
        const char *uri;
        bool accepted;
        const char *path;
    } cases[] = {
        {"file:///tmp/a%20b.txt", true, "/tmp/a b.txt"},
        {"file://localhost/tmp/x", true, "/tmp/x"},
        {"FILE:///tmp/upper", true, "/tmp/upper"},
        {"file:///tmp/caf%C3%A9", true, "/tmp/café"},
        {"file:///tmp/q?query#fragment", true, "/tmp/q"},
        {"file://otherhost/tmp/x", false, ""},
        {"http://example.com/x", false, ""},
        {"file:relative", false, ""},
        {"file:///tmp/nul%00byte", false, ""},
        {"file:///tmp/trailing%", false, ""},
        {"file:///tmp/half%4", false, ""},
        {"file:///tmp/bad%C3", false, ""},
        {"file:///tmp/surrogate%ED%A0%80", false, ""},
        {"file:///tmp/overlong%C0%AF", false, ""},
    };
    for (const Case &c : cases)
    {
        std::string path;
        EXPECT_EQ(QelUriList_decodeFileUri(c.uri, path), c.accepted) << c.uri;
        if (c.accepted)
            EXPECT_EQ(path, c.path) << c.uri;
    }
    // A NUL byte written into the URI is refused like an escaped one (found by fuzzing).
    std::string path = "untouched";
    EXPECT_FALSE(QelUriList_decodeFileUri(std::string("file:///a\0file:///b", 19), path));
    EXPECT_EQ(path, "untouched");
}

TEST(QelUriList, ListsKeepOrderSkipCommentsAndAreCapped)
{
    std::string list = "# comment\r\nfile:///a\r\nhttp://x/y\r\nfile:///b\n\nfile:///c";
    EXPECT_EQ(QelUriList_getLocalFilePaths(list.data(), list.size()), (std::vector<std::string>{"/a", "/b", "/c"}));

    std::string text = "just some text";
    EXPECT_TRUE(QelUriList_getLocalFilePaths(text.data(), text.size()).empty());

    std::string many;
    // The <= writes one entry more than the maximum, and the expected result is an empty list, not
    // a shortened one.
    for (size_t i = 0; i <= QelUriList_maximumCount; ++i)
        many += "file:///f\n";
    EXPECT_TRUE(QelUriList_getLocalFilePaths(many.data(), many.size()).empty());

    // One NUL refuses the whole list, including the valid first line.
    std::string embedded("file:///a\n\0file:///b\n", 21);
    EXPECT_TRUE(QelUriList_getLocalFilePaths(embedded.data(), embedded.size()).empty());
    EXPECT_TRUE(QelUriList_getLocalFilePaths(nullptr, 0).empty());
}

TEST(QelUriList, PercentDecodingKeepsOrRefusesWhatIsNoEscape)
{
    // Decoding works on bytes without a UTF-8 check, so %e9 yields the single byte E9. In "%%41"
    // the first percent sign starts no escape and is kept, then %41 becomes A.
    struct Case
    {
        const char *text;
        const char *kept;  // keeping invalid escapes as they are
        const char *refused;  // refusing them; nullptr: the text is refused
    } cases[] = {
        {"a%20b%2fc%2F", "a b/c/", "a b/c/"},
        {"%41%e9", "A\xe9", "A\xe9"},
        {"plain", "plain", "plain"},
        {"", "", ""},
        {"100%", "100%", nullptr},
        {"%4", "%4", nullptr},
        {"%zz1", "%zz1", nullptr},
        {"cut%00here", "cut%00here", nullptr},
        {"%%41", "%A", nullptr},
        {"%2541", "%41", "%41"},  // decoded once only
    };
    for (const Case &c : cases)
    {
        std::string kept = "untouched", refused = "untouched";
        EXPECT_TRUE(QelUriList_percentDecode(c.text, true, kept)) << c.text;
        EXPECT_EQ(kept, c.kept) << c.text;
        EXPECT_EQ(QelUriList_percentDecode(c.text, false, refused), c.refused != nullptr) << c.text;
        EXPECT_EQ(refused, c.refused ? c.refused : "untouched") << c.text;
    }
}
