// Tests of the URL value: normalisation against a temporary HOME, working directory, user
// temporary folder and symbolic link; splitting; POSIX paths and file parts; escaping and
// decoding; the package test; file extensions; the value-text contract and the URL list.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "tests/type/QelTextTestSupport.h"
#include "support/app/QelApp.h"
#include "type/QelUrl.h"
#include "type/list/QelList_QelUrl.h"

namespace {

// The app support library keeps the working directory the process started in, so the test
// process starts in a temporary folder of its own: made and entered before any library's
// initialisation (constructor priority 101), removed at exit.
char gStartFolder[64];

// Runs at exit. The process first moves to the root so that it is not standing in the folder it
// deletes; if that fails, or no folder was made, nothing is removed.
void QelUrlTest__removeStartFolder()
{
    if (!gStartFolder[0] || chdir("/") != 0)
        return;
    // The deletion is recursive because the suite leaves nested folders behind. Symbolic links
    // inside are removed as links and not followed.
    std::string command = std::string("rm -rf '") + gStartFolder + "'";
    (void)!system(command.c_str());
}

// If no folder can be made, gStartFolder stays empty and the suite setup reports it, since an
// assertion is not possible this early. The cleanup is registered only once the process has really
// entered the folder.
__attribute__((constructor(101))) void QelUrlTest__startInTemporaryFolder()
{
    // This must be a writable array, because mkdtemp replaces the six X characters in place with
    // the name it chose.
    char pattern[] = "/tmp/qelurlXXXXXX";
    if (!mkdtemp(pattern))
        return;
    // The temporary directory may itself be reached through a symbolic link. The expected URLs are
    // built from this path and compared with resolved ones, so it has to be resolved as well.
    char *resolved = realpath(pattern, nullptr);
    snprintf(gStartFolder, sizeof gStartFolder, "%s", resolved ? resolved : pattern);
    free(resolved);
    if (chdir(gStartFolder) == 0)
        atexit(QelUrlTest__removeStartFolder);
}

// Fixture with two lifetimes. The folder tree and its paths are static, built once and shared by
// the tests, which only read them. HOME and TMPDIR are pointed into that tree before each test and
// put back afterwards, so a test may rely on them without affecting the next.
class Url : public HeapCheckedTest
{
protected:
    static void SetUpTestSuite()
    {
        // Without a start folder the paths below would begin at the root of the disk, so the setup
        // stops before creating anything.
        ASSERT_TRUE(gStartFolder[0]);
        base = gStartFolder;
        home = base + "/home";
        work = base + "/work";
        // The slash at the end is deliberate: the expected URL for a missing file in the temporary
        // folder contains the double slash that results from joining the two.
        temporary = base + "/tmp/";
        // Parents come before their children in this list, since mkdir creates one level at a
        // time: home has to exist before home/docs.
        for (const std::string &d : {home, home + "/docs", work, temporary, base + "/My.app", base + "/Plain.folder"})
            mkdir(d.c_str(), 0700);
        // Each temporary stream closes at the end of its statement, so the files are on disk
        // before a test looks for them. The one named file.app has a package's suffix without
        // being a folder.
        std::ofstream(work + "/image.png") << "x";
        std::ofstream(home + "/docs/file.txt") << "x";
        std::ofstream(base + "/file.app") << "x";
        symlink(work.c_str(), (base + "/link").c_str());
        // A folder whose resolved path is longer than the old 1024-byte buffers.
        deep = base;
        // Twelve levels of 200 characters plus a slash add 2412 characters to the path, while each
        // single name stays below the usual limit of 255.
        for (int i = 0; i < 12; ++i)
        {
            deep += "/" + std::string(200, (char)('a' + i));
            mkdir(deep.c_str(), 0700);
        }
        // The short link lets a test hand in a brief path that resolves to the very long one.
        symlink(deep.c_str(), (base + "/deeplink").c_str());
    }

    void SetUp() override
    {
        HeapCheckedTest::SetUp();
        // Both values have to be saved before either is replaced, or TearDown would restore the
        // test's own settings.
        saveEnv("HOME");
        saveEnv("TMPDIR");
        setenv("HOME", home.c_str(), 1);
        setenv("TMPDIR", temporary.c_str(), 1);
        // The app library's working directory is where the process started: the test's folder.
        char *resolved = realpath(QelGetWorkingDirectory(), nullptr);
        // Resolved for the same reason as the start folder, so that it can be compared with what
        // the normaliser returns for relative paths.
        workingDirectory = resolved ? resolved : "";
        free(resolved);
    }

    void TearDown() override
    {
        // A variable that did not exist before is removed again rather than set to empty text,
        // because the two can mean different things to the code reading them.
        for (auto &[name, value] : savedEnv)
            if (value.first)
                setenv(name.c_str(), value.second.c_str(), 1);
            else
                unsetenv(name.c_str());
        savedEnv.clear();
        HeapCheckedTest::TearDown();
    }

    // The value is copied into a string because a later setenv may overwrite or free what getenv
    // points to. The boolean keeps "not set" apart from "set to nothing".
    void saveEnv(const char *name)
    {
        const char *v = getenv(name);
        savedEnv.emplace_back(name, std::make_pair(v != nullptr, std::string(v ? v : "")));
    }

    // Runs one URL through the normaliser and returns a plain string. The input stays in a Held
    // for the whole call; the end of the first test covers an argument without a holder.
    static std::string Normalized(const std::string &url, int flags = 0)
    {
        Held u(QelText_make(url.c_str()));
        return TakenText(QelUrl_normalize((QelUrl)u.p, (QelUrlNormalizeFlags)flags));
    }

    static std::string base, home, work, temporary, deep;
    // Each entry holds the variable's name, whether it was set, and its old value.
    std::vector<std::pair<std::string, std::pair<bool, std::string>>> savedEnv;
    std::string workingDirectory;
};
std::string Url::base, Url::home, Url::work, Url::temporary, Url::deep;

TEST_F(Url, NormalisesEveryFormIntoOneFileUrl)
{
    // A name of 5000 characters is longer than file systems allow, so it cannot exist and must
    // come back unresolved, escaped and uncut.
    std::string longMissing = "/" + std::string(5000, 'q') + "/x y";
    // Paths that exist are resolved through links, while missing ones keep their spelling, even
    // with ".." inside. Escapes are decoded and written anew, so %20 stays %20, but a percent sign
    // that starts no usable escape becomes %25. A missing file under /tmp is moved to the user's
    // temporary folder, except when the URL is meant for saving.
    struct Case
    {
        std::string input;
        int flags;
        std::string expected;
    } cases[] = {
        {"/Users/me/My File.txt", 0, "file:/Users/me/My%20File.txt"},
        {"mailto:a b", 0, "mailto:a%20b"},
        {"http://example.com/a b/", 0, "http://example.com/a%20b"},
        {"/x/\xC3\xA9", 0, "file:/x/%C3%A9"},
        {"/x/y/", 0, "file:/x/y"},
        {"/", 0, "file:/"},  // the root folder keeps its path
        {"file:///", 0, "file:/"},
        {"/a:b;c=d", 0, "file:/a%3Ab%3Bc%3Dd"},
        {"qel-missing.png", 0, "file:" + workingDirectory + "/qel-missing.png"},
        {"work/image.png", 0, "file:" + work + "/image.png"},
        {"link/image.png", 0, "file:" + work + "/image.png"},  // through the symbolic link
        {"link/../home/docs/", 0, "file:" + home + "/docs"},  // ".." of the link's target
        {"deeplink/", 0, "file:" + deep},
        {"my file.txt", QelUrlNormalize_forSaving, "file:" + base + "/my%20file.txt"},
        {"image.png", QelUrlNormalize_assumeHttp, "http://image.png"},
        {"qel-missing/../x.png", 0, "file:" + workingDirectory + "/qel-missing/../x.png"},  // unresolved
        {"~/docs/file.txt", 0, "file:" + home + "/docs/file.txt"},
        {"~", 0, "file:" + home},
        {base + "/link/image.png", 0, "file:" + work + "/image.png"},
        {"file://" + base + "/link/image.png", 0, "file:" + work + "/image.png"},
        {"file:" + base + "/link/image.png", 0, "file:" + work + "/image.png"},
        {"file:///tmp/qel-missing%20y", 0, "file:" + temporary + "/qel-missing%20y"},
        {"file:///tmp/qel-missing%20y", QelUrlNormalize_forSaving, "file:/tmp/qel-missing%20y"},
        {"file://localhost" + base + "/link", 0, "file:" + work},  // stays absolute
        {"file://LOCALHOST/x", 0, "file:/x"},
        {"file://otherhost/x y", 0, "file://otherhost/x%20y"},
        {"file:/x/100%", 0, "file:/x/100%25"},  // a trailing "%" cuts nothing
        {"file:/x/a%00b", 0, "file:/x/a%2500b"},  // nor does "%00"
        {"file:/x/a%zzb", 0, "file:/x/a%25zzb"},
        {longMissing, 0, "file:/" + std::string(5000, 'q') + "/x%20y"},
        {base + "/deeplink", 0, "file:" + deep},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Normalized(c.input, c.flags), c.expected) << c.input << " flags " << c.flags;
    EXPECT_EQ(QelUrl_normalize(nullptr, QelUrlNormalize_default), nullptr);

    // An argument nobody holds survives the call.
    QelText unheld = QelText_make("mailto:x");
    EXPECT_EQ(TakenText(QelUrl_normalize(unheld, QelUrlNormalize_default)), "mailto:x");
    EXPECT_TRUE(QelHeap_isLive(unheld, nullptr));
    // The text was made without an owner. Taking one reference and giving it up again disposes of
    // it, so the test leaves nothing behind.
    QelRetain(unheld);
    QelRelease(unheld);
}

TEST_F(Url, SplitsEveryFormTheNormaliserMakes)
{
    // A port that is not given comes from the scheme, 443 for https and 80 for http, and is 0 for
    // the others here. Parts that are absent are null, not empty text. A port of 99999 exceeds the
    // largest one, 65535, and makes the whole URL fail.
    struct Case
    {
        const char *url;
        bool ok;
        const char *scheme, *user, *host;
        QelInteger port;
        const char *path, *query, *fragment;
    } cases[] = {
        {"https://h/p?q#f", true, "https", nullptr, "h", 443, "/p", "q", "f"},
        {"http://u:pw@example.com:8080/a/b", true, "http", "u:pw", "example.com", 8080, "/a/b", nullptr, nullptr},
        {"http://example.com", true, "http", nullptr, "example.com", 80, nullptr, nullptr, nullptr},
        {"file:/a/b", true, "file", nullptr, nullptr, 0, "/a/b", nullptr, nullptr},
        {"file:///a/b", true, "file", nullptr, nullptr, 0, "/a/b", nullptr, nullptr},
        {"file:/", true, "file", nullptr, nullptr, 0, "/", nullptr, nullptr},
        {"file:", true, "file", nullptr, nullptr, 0, nullptr, nullptr, nullptr},
        {"file://localhost/x", true, "file", nullptr, "localhost", 0, "/x", nullptr, nullptr},
        {"mailto:a%20b", true, "mailto", nullptr, nullptr, 0, "a%20b", nullptr, nullptr},
        {"svn+ssh://h:22/r#x", true, "svn+ssh", nullptr, "h", 22, "/r", nullptr, "x"},
        {"data:text/plain,hi", true, "data", nullptr, nullptr, 0, nullptr, nullptr, nullptr},
        {"", false, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr},
        {"just words", false, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr},
        {"x://h:99999/", false, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr},
    };
    // Null is turned into a visible word so that a missing part cannot pass for an empty one. The
    // text is also taken over here, so this may be called just once for each part.
    auto str = [](QelText t) { return t ? TakenText(t) : std::string("(null)"); };
    auto want = [](const char *s) { return std::string(s ? s : "(null)"); };
    for (const Case &c : cases)
    {
        QelText scheme = nullptr, user = nullptr, host = nullptr, path = nullptr, query = nullptr, fragment = nullptr;
        // Starting at -1 shows that the call really wrote the port, since 0 is a valid answer for
        // a URL without one.
        QelInteger port = -1;
        bool ok = QelUrl_getParts(c.url, &scheme, &user, &host, &port, &path, &query, &fragment);
        // A wrong answer ends the test, because the outputs below mean something only after a
        // successful split. For refused URLs they are not examined.
        ASSERT_EQ(ok, c.ok) << c.url;
        if (!ok)
            continue;
        EXPECT_EQ(str(scheme), want(c.scheme)) << c.url;
        EXPECT_EQ(str(user), want(c.user)) << c.url;
        EXPECT_EQ(str(host), want(c.host)) << c.url;
        EXPECT_EQ(port, c.port) << c.url;
        EXPECT_EQ(str(path), want(c.path)) << c.url;
        EXPECT_EQ(str(query), want(c.query)) << c.url;
        EXPECT_EQ(str(fragment), want(c.fragment)) << c.url;
    }
    // A null URL is refused. In the next call each output is null, showing that a caller may ask
    // for just the parts it needs, or merely for whether the URL is valid.
    EXPECT_FALSE(QelUrl_getParts(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_TRUE(QelUrl_getParts("https://h/p", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));

    // Whatever the normaliser makes can be split back.
    for (const char *input : {"/a b", "image.png", "mailto:x", "~/y"})
    {
        std::string normalised = Normalized(input);
        QelText path = nullptr;
        EXPECT_TRUE(QelUrl_getParts(normalised.c_str(), nullptr, nullptr, nullptr, nullptr, &path, nullptr, nullptr))
            << normalised;
        // The value is not compared; the call is there to give up the path that the split handed
        // over.
        TakenText(path);
    }
}

TEST_F(Url, PosixPathsAndFileParts)
{
    // A colon in the URL, plain or as %3A, turns into the three bytes EA 9E 89 in the path. The
    // literals are broken before the b because it is a hexadecimal digit and would otherwise be
    // read as part of the escape. Escapes that are incomplete, invalid or stand for NUL remain as
    // text.
    struct Case
    {
        const char *url, *path;
    } cases[] = {
        {"file:/a%3Ab", "/a\xEA\x9E\x89"
                        "b"},
        {"file:/a:b", "/a\xEA\x9E\x89"
                      "b"},
        {"file:///tmp/x%20y", "/tmp/x y"},
        {"file:/a%2", "/a%2"},
        {"file:/a%", "/a%"},
        {"file:/a%00b", "/a%00b"},
        {"file:/a%zzb", "/a%zzb"},
        {"file://localhost/x", "/x"},
        {"file:/%C3%A9", "/\xC3\xA9"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TakenText(QelUrl_getPosixPath(c.url)), c.path) << c.url;
    EXPECT_EQ(QelUrl_getPosixPath("http://x/y"), nullptr);
    EXPECT_EQ(QelUrl_getPosixPath(nullptr), nullptr);

    std::string longPath = "/" + std::string(3000, 'p');
    EXPECT_EQ(TakenText(QelUrl_getPosixPath(("file:" + longPath).c_str())), longPath);

    // The last dot divides name and extension, so b.tar.gz gives b.tar and gz, and .hidden gives
    // an empty name with the extension hidden. The folder keeps its closing slash and is null when
    // the path has none.
    struct Parts
    {
        const char *url, *path, *folder, *fileName, *extension;
    } parts[] = {
        {"file:/a/b.tar.gz", "/a/b.tar.gz", "/a/", "b.tar", "gz"},
        {"file:/a/", "/a/", "/a/", "", nullptr},
        {"file:/a/.hidden", "/a/.hidden", "/a/", "", "hidden"},
        {"file:name", "name", nullptr, "name", nullptr},
        {"file:/a/b", "/a/b", "/a/", "b", nullptr},
    };
    auto str = [](QelText t) { return t ? TakenText(t) : std::string("(null)"); };
    auto want = [](const char *s) { return std::string(s ? s : "(null)"); };
    for (const Parts &p : parts)
    {
        // These start without a value, so on success the call must write each of the four, with
        // null for a missing part.
        QelText path, folder, fileName, extension;
        ASSERT_TRUE(QelUrl_getFileParts(p.url, &path, &folder, &fileName, &extension)) << p.url;
        EXPECT_EQ(str(path), want(p.path)) << p.url;
        EXPECT_EQ(str(folder), want(p.folder)) << p.url;
        EXPECT_EQ(str(fileName), want(p.fileName)) << p.url;
        EXPECT_EQ(str(extension), want(p.extension)) << p.url;
    }
    // The value 1 is a marker that is compared but not followed as a pointer. It shows what a
    // refusal does to the outputs: the path is set to null, while the folder is left as it was.
    QelText path = (QelText)1, folder = (QelText)1, fileName = (QelText)1, extension = (QelText)1;
    EXPECT_FALSE(QelUrl_getFileParts("http://x/y", &path, &folder, &fileName, &extension));
    EXPECT_EQ(path, nullptr);
    EXPECT_EQ(folder, (QelText)1);
    EXPECT_FALSE(QelUrl_getFileParts("", &path, &folder, &fileName, &extension));
}

TEST_F(Url, EscapingAndDecoding)
{
    // The two functions divide the work. This one escapes spaces, reserved and control characters,
    // turns EA 9E 89 back into an escaped colon, and leaves slashes and accented letters alone.
    // QelUrl_escapeUTF8 escapes the accented letter but not the space.
    EXPECT_EQ(TakenText(QelUrl_escapePosixPath("/a b&c+d,e:f;g=h?i@j#k%l\"m$n\x01o\xEA\x9E\x89p\xC3\xA9")),
              "/a%20b%26c%2Bd%2Ce%3Af%3Bg%3Dh%3Fi%40j%23k%25l%22m%24n%01o%3Ap\xC3\xA9");
    EXPECT_EQ(TakenText(QelUrl_escapeUTF8("a\xC3\xA9 b")), "a%C3%A9 b");
    EXPECT_EQ(strlen(QelUrl_reservedCharacters), 44u);

    // A plus sign stays a plus and is not read as a space, as form data would have it. Hexadecimal
    // digits are accepted in either case.
    struct Case
    {
        const char *in, *out;
    } decodes[] = {
        {"%41%42", "AB"},   {"a%2", "a%2"},  // an incomplete escape is kept, it does not end the text
        {"a%", "a%"},       {"a%00b", "a%00b"},  // nor does an escaped NUL cut it
        {"a%zzb", "a%zzb"}, {"a+b%2b", "a+b+"}, {"%e2%82%ac", "\xE2\x82\xAC"},
    };
    for (const Case &c : decodes)
        EXPECT_EQ(TakenText(QelUrl_decodeRFC3986(c.in)), c.out) << c.in;

    // A scheme starts with a letter and ends at a colon that comes before any slash. A single
    // letter does not count, so c:\x is taken for a drive path.
    struct Scheme
    {
        const char *text;
        bool scheme;
    } schemes[] = {{"mailto:x", true}, {"svn+ssh://h", true}, {"c:\\x", false}, {"/a:b", false},
                   {"a/b:c", false},   {"1a:b", false},       {"ab", false},    {"", false}};
    for (const Scheme &s : schemes)
        EXPECT_EQ(QelUrl_urlContainsScheme(s.text), s.scheme) << s.text;
    EXPECT_FALSE(QelUrl_urlContainsScheme(nullptr));

    // Relative means that there is some text, no scheme, and neither a slash nor a tilde at the
    // start.
    struct Relative
    {
        const char *url;
        bool relative;
    } relatives[] = {{"a/b", true}, {"/a", false}, {"~/a", false}, {"http://x", false}, {"", false}};
    for (const Relative &r : relatives)
        EXPECT_EQ(QelUrl_isRelativePath(r.url), r.relative) << r.url;
}

TEST_F(Url, FoldersWithBundleSuffixesArePackages)
{
    // Both conditions have to hold: the path leads to an existing folder, and its name has a
    // package's suffix. A slash at the end does not hide the suffix.
    EXPECT_TRUE(QelUrl_isBundle(("file:" + base + "/My.app").c_str()));
    EXPECT_TRUE(QelUrl_isBundle(("file:" + base + "/My.app/").c_str()));
    EXPECT_FALSE(QelUrl_isBundle(("file:" + base + "/Plain.folder").c_str()));
    EXPECT_FALSE(QelUrl_isBundle(("file:" + base + "/file.app").c_str()));  // a file, not a folder
    EXPECT_FALSE(QelUrl_isBundle(("file:" + base + "/Missing.app").c_str()));  // logs why
    EXPECT_FALSE(QelUrl_isBundle(("file:" + base + "/bad path.app").c_str()));  // not a valid URL
    EXPECT_FALSE(QelUrl_isBundle("http://example.com/x.app"));
    EXPECT_FALSE(QelUrl_isBundle(nullptr));
}

TEST_F(Url, AppendsAnExtensionOnlyWhenMissing)
{
    struct json_object *extensions = json_tokener_parse("[\"png\",\"jpg\"]");
    struct json_object *empty = json_tokener_parse("[]");
    // The first entry of the list is the one appended. Matching ignores case, so x.PNG is left
    // alone, and a dot in a folder name is not taken for an extension. One that is not listed is
    // kept and added to: x.gif becomes x.gif.png. An empty or null list changes nothing.
    struct Case
    {
        const char *url;
        struct json_object *extensions;
        const char *expected;
    } cases[] = {
        {"x.PNG", extensions, "x.PNG"},
        {"x", extensions, "x.png"},
        {"x.jpg", extensions, "x.jpg"},
        {"a.dir/x", extensions, "a.dir/x.png"},
        {"x.gif", extensions, "x.gif.png"},
        {"x", empty, "x"},
        {"x", nullptr, "x"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TakenText(QelUrl_appendFileExtension(c.url, c.extensions)), c.expected) << c.url;
    // The cases only borrow the two arrays, so these can be released once the loop is done.
    json_object_put(extensions);
    json_object_put(empty);
}

TEST_F(Url, ValueTextRoundTripsAndDefaults)
{
    // The samples include empty text and a URL with quotation marks, which the JSON form has to
    // escape and restore.
    for (const char *value : {"", "file:/a%20b", "https://h/p?q=\"x\"#f"})
    {
        Held u(QelText_make(value));
        std::string written = Taken(QelUrl_getString((QelUrl)u.p));
        Held back(QelUrl_makeFromString(written.c_str()));
        EXPECT_STREQ((QelUrl)back.p, value);
        EXPECT_TRUE(QelUrl_areEqual((QelUrl)u.p, (QelUrl)back.p));
    }
    // Valid JSON of another type and broken JSON both give an empty URL, not null, so callers may
    // use the result without a check.
    for (const char *wrong : {"12", "{", "null", "[1]"})
    {
        QelUrl u = QelUrl_makeFromString(wrong);
        ASSERT_NE(u, nullptr) << wrong;
        EXPECT_EQ(TakenText(u), "");
    }
    EXPECT_EQ(Taken(QelUrl_getString(nullptr)), "\"\"");
    EXPECT_EQ(Taken(QelUrl_getSummary(nullptr)), "");
    // The URL has 9 + 2000 = 2009 characters. The summary keeps the first 1024 and adds an
    // ellipsis, which takes three bytes in UTF-8.
    std::string longUrl = "http://h/" + std::string(2000, 'u');
    Held l(QelText_make(longUrl.c_str()));
    EXPECT_EQ(Taken(QelUrl_getSummary((QelUrl)l.p)), longUrl.substr(0, 1024) + "\xE2\x80\xA6");
    Held s(QelText_make("a<b"));
    EXPECT_EQ(Taken(QelUrl_getSummary((QelUrl)s.p)), "a<b");
    EXPECT_TRUE(QelUrl_isLessThan("a", "b"));
    // Null sorts after a real URL, so missing entries gather at the end of a sorted list.
    EXPECT_TRUE(QelUrl_isLessThan("a", nullptr));
}

TEST_F(Url, ListHoldsItsOwnReferences)
{
    QelList_QelUrl list = QelList_QelUrl_makeFromString("[\"file:/b\",\"file:/a\",\"file:/b\"]");
    QelList_QelUrl_retain(list);
    ASSERT_EQ(QelListGetCount_QelUrl(list), 3u);
    // Sorting changes the list itself, giving a, b, b. Positions count from 1: from 0, index 1
    // would be file:/b.
    QelListSort_QelUrl(list);
    EXPECT_STREQ(QelListGetValue_QelUrl(list, 1), "file:/a");
    // Removing duplicates returns a second list with its own retain and release, and the first
    // keeps its three entries. Slashes are written as \/ in the list's JSON and read back as plain
    // slashes.
    QelList_QelUrl unique = QelListRemoveDuplicates_QelUrl(list);
    QelList_QelUrl_retain(unique);
    EXPECT_EQ(QelListGetCount_QelUrl(unique), 2u);
    EXPECT_EQ(Taken(QelList_QelUrl_getString(unique)), "[\"file:\\/a\",\"file:\\/b\"]");
    Held back(QelList_QelUrl_makeFromString(Taken(QelList_QelUrl_getString(list)).c_str()));
    EXPECT_TRUE(QelList_QelUrl_areEqual(list, (QelList_QelUrl)back.p));
    QelList_QelUrl_release(unique);
    QelList_QelUrl_release(list);
}

}  // namespace
