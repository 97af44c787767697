// The URL value: normalisation, splitting, POSIX paths, escaping; see QelUrl.h.
// Keeps no state and takes no lock; reads HOME, TMPDIR, the app library's working directory and
// the file system. Paths are built in growing strings (realpath allocates its own result), so
// no length of path can overflow a buffer. Depends on the text and integer types, http-parser.
#include "type/QelUrl.h"

#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <http_parser.h>

#include "platform/urilist/QelUriList.h"
#include "support/app/QelApp.h"
#include "support/heap/QelHeap.h"
#include "type/QelInteger.h"
#include "type/QelTypeContract.h"

// A URL here is a plain C string under reference counting, and the functions change it from one
// written form to another. QelUrl_normalize takes user text through decoding, a choice by its
// first characters, path resolution and escaping, and ends with an ASCII text. QelUrl_getParts
// splits such a text, trying http-parser before the generic splitter. File URLs turn back into
// paths through QelUrl_getPosixPath, on which QelUrl_getFileParts and QelUrl_isBundle build. Texts
// made only for use inside a function are retained before use and released after it, which
// disposes of them.
const char *QelUrl__moduleDetails = "{ \"title\" : \"URL\", \"description\" : \"Uniform Resource Locator.\", "
                                    "\"keywords\" : [ \"link\" ], \"version\" : \"1.0.0\", "
                                    "\"dependencies\" : [ \"CoreServices.framework\", \"QelInteger\", \"QelOsStatus\", "
                                    "\"QelText\", \"QelUrlParser\" ] }";

const char *QelUrlParser__moduleDetails = "{ \"title\" : \"QelUrlParser\" }";

// The closing zero makes the table a C string, so that strchr can search it in
// QelUrl_escapePosixPath; a zero placed earlier would hide the bytes after it.
const char QelUrl_reservedCharacters[45] = {
    0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
    0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E,
    0x1F, 0x22, 0x24, 0x26, 0x2B, 0x2C, 0x3A, 0x3B, 0x3D, 0x3F, 0x40, 0x23, 0x20, 0x25, 0,
};

namespace {

// Three bytes in UTF-8. A name holding this letter is escaped to "%3A", and QelUrl_getPosixPath
// turns the decoded colon back into the letter, so the name survives the round trip.
const char *const kModifierLetterColon = "\xEA\x9E\x89";  // U+A789, a colon inside a path name

bool QelUrl__beginsWith(const char *s, const char *prefix)
{
    return s && !strncmp(s, prefix, strlen(prefix));
}

bool QelUrl__isHex(char c)
{
    return isxdigit((unsigned char)c) != 0;
}

// A "%" that is no complete escape of a byte other than NUL is kept as it is, so it neither
// cuts the text nor reads past its end.
std::string QelUrl__percentDecoded(const char *text)
{
    std::string out;
    QelUriList_percentDecode(text, true, out);
    return out;
}

void QelUrl__appendEscape(std::string &out, unsigned char c)
{
    static const char digits[] = "0123456789ABCDEF";
    out += '%';
    out += digits[c >> 4];
    out += digits[c & 15];
}

bool QelUrl__exists(const std::string &path)
{
    struct stat s;
    return stat(path.c_str(), &s) == 0;
}

// The resolved path, or the path itself when it cannot be resolved.
std::string QelUrl__resolve(const std::string &path)
{
    // realpath fails unless the whole path exists, so a file still to be created keeps its path as
    // written, with links and ".." unresolved. Given a null buffer it allocates the result, which
    // must be freed.
    char *resolved = realpath(path.c_str(), nullptr);
    if (!resolved)
        return path;
    std::string out = resolved;
    free(resolved);
    return out;
}

std::string QelUrl__environment(const char *name)
{
    const char *value = getenv(name);
    return value ? value : "";
}

// The user's own temporary folder, ending with a slash.
std::string QelUrl__userTemporaryFolder()
{
    std::string folder = QelUrl__environment("TMPDIR");
    if (folder.empty())
        folder = "/tmp/";
    if (folder.back() != '/')
        folder += '/';
    return folder;
}

std::string QelUrl__executableFolder()
{
    std::string path(256, '\0');
    for (;;)
    {
        // readlink neither ends its result with NUL nor reports a cut. A count equal to the buffer
        // size may be a cut path, so 256 bytes read into 256 lead to another try with 512; only a
        // smaller count is taken as complete.
        ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
        if (n < 0)
            return "";
        if ((size_t)n < path.size())
        {
            path.resize((size_t)n);
            break;
        }
        path.resize(path.size() * 2);
    }
    path = QelUrl__resolve(path);
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

std::string QelUrl__fileUrl(const std::string &path)
{
    // The escaped text is copied into out before its release. The result has no "//": "/a" becomes
    // "file:/a", a form that both QelUrl__localFilePart and QelUrl__splitGeneric accept.
    QelText escaped = QelUrl_escapePosixPath(path.c_str());
    QelRetain(escaped);
    std::string out = std::string("file:") + escaped;
    QelRelease(escaped);
    return out;
}

QelText QelUrl__copy(const char *s, size_t n)
{
    return QelText_makeWithMaxLength(s, n);
}

// The generic syntax (RFC 3986) for what http-parser refuses: "scheme:" then an optional
// "//authority", a path, "?query" and "#fragment". Offsets into url; -1 for absent fields.
struct QelUrl__Parts
{
    // Signed, so that -1 can mark an absent field. A field can also be present and empty:
    // "mailto:x?" has a query of length 0, which is not the same as no query.
    int64_t off[UF_MAX];
    int64_t len[UF_MAX];
    uint16_t port;
};

bool QelUrl__splitGeneric(const char *url, QelUrl__Parts &parts)
{
    for (int i = 0; i < UF_MAX; ++i)
        parts.off[i] = parts.len[i] = -1;
    parts.port = 0;
    if (!QelUrl_urlContainsScheme(url))
        return false;
    const char *colon = strchr(url, ':');
    parts.off[UF_SCHEMA] = 0;
    parts.len[UF_SCHEMA] = colon - url;
    const char *p = colon + 1;
    const char *end = url + strlen(url);
    if (p[0] == '/' && p[1] == '/')
    {
        const char *authority = p + 2;
        // Fixing the end of the authority first keeps an "@" or ":" in the path or query from
        // being taken for a user or a port.
        const char *authorityEnd = authority + strcspn(authority, "/?#");
        const char *at = nullptr;
        for (const char *q = authority; q < authorityEnd; ++q)
            if (*q == '@')
                at = q;
        const char *host = authority;
        if (at)
        {
            parts.off[UF_USERINFO] = authority - url;
            parts.len[UF_USERINFO] = at - authority;
            host = at + 1;
        }
        const char *hostEnd = authorityEnd;
        const char *portColon = nullptr;
        // An address in brackets has colons of its own, so the port is looked for only after the
        // "]". This splitter keeps the brackets in the host: "[::1]:80" gives host "[::1]" and
        // port 80.
        if (*host == '[')
        {
            const char *close = (const char *)memchr(host, ']', (size_t)(authorityEnd - host));
            if (!close)
                return false;
            if (close + 1 < authorityEnd)
            {
                if (close[1] != ':')
                    return false;
                portColon = close + 1;
            }
            hostEnd = close + 1;
        }
        else
        {
            portColon = (const char *)memchr(host, ':', (size_t)(authorityEnd - host));
            if (portColon)
                hostEnd = portColon;
        }
        if (hostEnd > host)
        {
            parts.off[UF_HOST] = host - url;
            parts.len[UF_HOST] = hostEnd - host;
        }
        if (portColon && portColon + 1 < authorityEnd)
        {
            unsigned long port = 0;
            for (const char *q = portColon + 1; q < authorityEnd; ++q)
            {
                if (!isdigit((unsigned char)*q))
                    return false;
                // Testing after each digit keeps the value at 65535 or less before the next
                // multiplication, so a long run of digits cannot overflow.
                port = port * 10 + (unsigned long)(*q - '0');
                if (port > 65535)
                    return false;
            }
            parts.off[UF_PORT] = portColon + 1 - url;
            parts.len[UF_PORT] = authorityEnd - portColon - 1;
            parts.port = (uint16_t)port;
        }
        p = authorityEnd;
    }
    const char *pathEnd = p + strcspn(p, "?#");
    if (pathEnd > p)
    {
        parts.off[UF_PATH] = p - url;
        parts.len[UF_PATH] = pathEnd - p;
    }
    p = pathEnd;
    if (*p == '?')
    {
        const char *queryEnd = p + 1 + strcspn(p + 1, "#");
        parts.off[UF_QUERY] = p + 1 - url;
        parts.len[UF_QUERY] = queryEnd - p - 1;
        p = queryEnd;
    }
    if (*p == '#')
    {
        parts.off[UF_FRAGMENT] = p + 1 - url;
        parts.len[UF_FRAGMENT] = end - p - 1;
    }
    return true;
}

bool QelUrl__splitWithHttpParser(const char *url, QelUrl__Parts &parts)
{
    struct http_parser_url u;
    http_parser_url_init(&u);
    // The 0 says that url is not the "host:port" target of a CONNECT request. On failure parts has
    // not been written, and QelUrl__splitGeneric then fills it from the start.
    if (http_parser_parse_url(url, strlen(url), 0, &u) != 0)
        return false;
    for (int i = 0; i < UF_MAX; ++i)
    {
        bool set = u.field_set & (1 << i);
        parts.off[i] = set ? u.field_data[i].off : -1;
        parts.len[i] = set ? u.field_data[i].len : -1;
    }
    parts.port = u.port;
    return true;
}

// "file:" and "//" dropped, and an empty or "localhost" host with them: what is left of a local
// file URL, or nullptr for a file URL that names another host.
const char *QelUrl__localFilePart(const char *url)
{
    const char *rest = url + 5;
    if (rest[0] != '/' || rest[1] != '/')
        return rest;
    rest += 2;
    if (*rest == '/' || !*rest)
        return rest;
    if (!strncasecmp(rest, "localhost", 9) && (rest[9] == '/' || !rest[9]))
        return rest + 9;
    return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Contract.

QelUrl QelUrl_makeFromJson(struct json_object *js)
{
    // Any JSON value but a string, null included, gives an empty URL. The text is copied because
    // json-c's string belongs to js; registered with free, the copy comes under retain and
    // release.
    const char *s = json_object_get_type(js) == json_type_string ? json_object_get_string(js) : "";
    char *url = strdup(s);
    QelRegisterF(url, free, __FILE__, __LINE__, __func__, "url");
    return url;
}

struct json_object *QelUrl_getJson(const QelUrl value)
{
    return json_object_new_string(value ? value : "");
}

char *QelUrl_getSummary(const QelUrl value)
{
    if (!value)
        return strdup("");
    QelText cut = QelText_truncateWithEllipsis(value, 1024, QelTextTruncation_End);
    char *summary = strdup(cut);
    // When cut is value itself, it belongs to the caller and must not be released here. A
    // shortened copy has no holder yet, so the pair disposes of it, and only after strdup has read
    // it.
    if (cut != value)
    {
        QelRetain(cut);
        QelRelease(cut);
    }
    return summary;
}

QelUrl QelUrl_makeFromString(const char *valueText)
{
    return QelType_valueFromString(valueText, QelUrl_makeFromJson);
}

char *QelUrl_getString(const QelUrl value)
{
    return QelType_stringFromJson(QelUrl_getJson(value));
}

bool QelUrl_areEqual(const QelUrl a, const QelUrl b)
{
    return QelText_areEqual(a, b);
}

bool QelUrl_isLessThan(const QelUrl a, const QelUrl b)
{
    return QelText_isLessThan(a, b);
}

void QelUrl_retain(QelUrl value)
{
    QelRetain(value);
}

void QelUrl_release(QelUrl value)
{
    QelRelease(value);
}

// ---------------------------------------------------------------------------------------------
// Escaping and decoding.

QelText QelUrl_escapePosixPath(const QelText path)
{
    std::string out;
    for (const char *p = path ? path : ""; *p; ++p)
    {
        // strncmp stops at a NUL, so this test does not read past the end of a short text. The
        // step of 2 and the loop's own ++p together pass the letter's three bytes; otherwise its
        // last two would be handled as characters of their own.
        if (!strncmp(p, kModifierLetterColon, 3))
        {
            out += "%3A";
            p += 2;
        }
        else if (strchr(QelUrl_reservedCharacters, *p))
            QelUrl__appendEscape(out, (unsigned char)*p);
        else
            out += *p;
    }
    return QelText_make(out.c_str());
}

// Leaves every byte below 0x80 alone, "%" included, so existing escapes stay whole and a second
// run changes nothing. U+00E9, stored as C3 A9, becomes "%C3%A9".
QelText QelUrl_escapeUTF8(const QelText text)
{
    std::string out;
    for (const unsigned char *p = (const unsigned char *)(text ? text : ""); *p; ++p)
    {
        if (*p >= 0x80)
            QelUrl__appendEscape(out, *p);
        else
            out += (char)*p;
    }
    return QelText_make(out.c_str());
}

QelText QelUrl_decodeRFC3986(const QelText text)
{
    return QelText_make(QelUrl__percentDecoded(text ? text : "").c_str());
}

// ---------------------------------------------------------------------------------------------
// Tests of form.

bool QelUrl_urlContainsScheme(const char *text)
{
    if (!text || !isalpha((unsigned char)text[0]))
        return false;
    const char *p = text + 1;
    while (isalnum((unsigned char)*p) || *p == '+' || *p == '-' || *p == '.')
        ++p;
    // At least two characters must stand before the colon: "ab:x" has a scheme and "a:x" has none.
    // In "ab/c:d" the slash ends the scan before the colon, so that is no scheme either.
    return p > text + 1 && *p == ':';
}

bool QelUrl_isRelativePath(const QelUrl url)
{
    return QelText_length(url) > 0 && !QelUrl_urlContainsScheme(url) && url[0] != '/' && url[0] != '~';
}

// ---------------------------------------------------------------------------------------------
// Normalisation.

QelUrl QelUrl_normalize(const QelUrl url, QelUrlNormalizeFlags flags)
{
    if (!url)
        return nullptr;

    // Either url itself or a decoded copy; comparing the two pointers later tells which. A local
    // file URL is cut down to its path and then goes through the same branches as a typed path.
    QelText text = url;
    bool remoteFile = false;
    if (QelUrl__beginsWith(url, "file:"))
    {
        const char *local = QelUrl__localFilePart(url);
        if (local)
            text = QelUrl_decodeRFC3986(local);
        else
            remoteFile = true;  // another host's file: kept as a URL, not taken for a local path
    }
    // Only the decoded copy is ours to hold; the caller holds the URL itself, and a reference
    // pair on it would destroy an argument that nobody had retained.
    if (text != url)
        QelRetain(text);

    std::string result;
    if (remoteFile || QelUrl_urlContainsScheme(text))
    {
        // Only spaces are replaced, so a URL that already carries escapes is not escaped twice.
        for (const char *p = text; *p; ++p)
            if (*p == ' ')
                result += "%20";
            else
                result += *p;
    }
    else if (text[0] == '~')
    {
        result = QelUrl__fileUrl(QelUrl__resolve(QelUrl__environment("HOME") + (text + 1)));
    }
    else if (text[0] == '/')
    {
        std::string path = text;
        // Unless saving, a missing "/tmp/x" is taken from the user's temporary folder instead;
        // substr(4) drops "/tmp" and keeps "/x". A file about to be saved may well be missing, so
        // its path stays as given.
        if (!(flags & QelUrlNormalize_forSaving) && QelUrl__beginsWith(text, "/tmp/") && !QelUrl__exists(path))
            path = QelUrl__userTemporaryFolder() + path.substr(4);
        if ((flags & QelUrlNormalize_forLaunching) && QelUrl__beginsWith(text, "/Applications/") &&
            !QelUrl__exists(path))
        {
            std::string system = "/System" + path;
            if (QelUrl__exists(system))
                path = system;
        }
        result = QelUrl__fileUrl(QelUrl__resolve(path));
    }
    else if (flags & QelUrlNormalize_assumeHttp)
    {
        result = std::string("http://") + text;
    }
    else
    {
        const char *wd = QelGetWorkingDirectory();
        std::string workingDirectory = wd ? wd : "";
        std::string base = workingDirectory;
        // The base moves only if the working directory is the root or lies in a container, and a
        // Resources folder stands beside the executable's folder. Files to be saved then go to the
        // Desktop and others are looked up in Resources; otherwise the working directory stays the
        // base.
        if (workingDirectory == "/" || workingDirectory.find("/Library/Containers/") != std::string::npos)
        {
            std::string folder = QelUrl__executableFolder();
            std::string resources = QelUrl__resolve(folder + "/../Resources");
            // With no executable folder known, resources would be built from "/../Resources" and
            // could match an unrelated folder at the root, hence the test for an empty folder.
            if (!folder.empty() && QelUrl__exists(resources))
            {
                if (flags & QelUrlNormalize_forSaving)
                    base = QelUrl__environment("HOME") + "/Desktop";
                else
                    base = resources;
            }
        }
        std::string path = base + "/" + text;
        if ((flags & QelUrlNormalize_forLaunching) && !QelUrl__exists(path))
        {
            const std::string candidates[] = {
                QelUrl__environment("HOME") + "/Applications/" + text,
                std::string("/Applications/") + text,
                std::string("/System/Applications/") + text,
            };
            // There is no break, so the last folder that has the name wins: /System/Applications
            // over /Applications, and that over the one in HOME.
            for (const std::string &candidate : candidates)
                if (QelUrl__exists(candidate))
                    path = candidate;
        }
        result = QelUrl__fileUrl(QelUrl__resolve(path));
    }

    if (text != url)
        QelRelease(text);

    // One trailing slash goes, except the one that is the whole path of the root folder.
    if (!result.empty() && result.back() == '/' && result != "file:/")
        result.pop_back();

    return QelUrl_escapeUTF8(result.c_str());
}

// ---------------------------------------------------------------------------------------------
// Splitting.

bool QelUrl_getParts(const QelUrl url, QelText *scheme, QelText *user, QelText *host, QelInteger *port, QelText *path,
                     QelText *query, QelText *fragment)
{
    // No output is written before the URL has been split, so after false the caller's variables
    // hold what they held before.
    if (!url || !*url)
        return false;

    QelUrl__Parts parts;
    if (!QelUrl__splitWithHttpParser(url, parts))
    {
        // A data URL answers with its scheme alone, so its contents, which can be large, are not
        // copied into a path.
        if (QelUrl__beginsWith(url, "data:"))
        {
            if (scheme)
                *scheme = QelText_make("data");
            if (user)
                *user = nullptr;
            if (host)
                *host = nullptr;
            if (port)
                *port = 0;
            if (path)
                *path = nullptr;
            if (query)
                *query = nullptr;
            if (fragment)
                *fragment = nullptr;
            return true;
        }
        // Forms without an authority ("file:/a", "file:///a", "mailto:x") and schemes that
        // http-parser does not know ("svn+ssh://h"), so every URL the normaliser makes splits.
        if (!QelUrl__splitGeneric(url, parts))
            return false;
    }

    auto field = [&](int which) -> QelText {
        if (parts.off[which] < 0)
            return nullptr;
        return QelUrl__copy(url + parts.off[which], (size_t)parts.len[which]);
    };
    if (scheme)
        *scheme = field(UF_SCHEMA);
    if (user)
        *user = field(UF_USERINFO);
    if (host)
        *host = field(UF_HOST);
    if (path)
        *path = field(UF_PATH);
    if (query)
        *query = field(UF_QUERY);
    if (fragment)
        *fragment = field(UF_FRAGMENT);
    if (port)
    {
        // A written port wins; without one, "http" gives 80, "https" 443 and anything else 0.
        // http-parser also accepts a bare path such as "/a", which has no scheme, so the offset is
        // tested before the scheme is read.
        if (parts.off[UF_PORT] >= 0)
            *port = parts.port;
        else
        {
            std::string s =
                parts.off[UF_SCHEMA] >= 0 ? std::string(url + parts.off[UF_SCHEMA], (size_t)parts.len[UF_SCHEMA]) : "";
            *port = s == "http" ? 80 : (s == "https" ? 443 : 0);
        }
    }
    return true;
}

QelText QelUrl_getPosixPath(const QelUrl url)
{
    if (!QelUrl__beginsWith(url, "file:"))
        return nullptr;
    const char *p = QelUrl__localFilePart(url);
    if (!p)
        p = url + 7;  // another host: its name leads the path, as it always has
    // A colon, written or escaped, cannot stand in a path name shown to the user.
    std::string out;
    for (char c : QelUrl__percentDecoded(p))
    {
        if (c == ':')
            out += kModifierLetterColon;
        else
            out += c;
    }
    return QelText_make(out.c_str());
}

bool QelUrl_getFileParts(const QelUrl url, QelText *path, QelText *folder, QelText *fileName, QelText *extension)
{
    // For an empty URL no output is set, and for a URL that is no file URL only path is set, to
    // null. The other outputs may be read only after true.
    if (!url || !*url)
        return false;
    QelText p = QelUrl_getPosixPath(url);
    *path = p;
    if (!p)
        return false;

    size_t length = QelText_length(p);
    // Positions count from 1, and 0 means not found. For "/a/b.txt", of length 8, slash is 3: the
    // folder is "/a/" and the name is the 5 characters from position 4, "b.txt". There dot is 2,
    // giving file name "b" and extension "txt". A path ending in a slash has no name, so the file
    // name is empty and the extension null.
    size_t slash = QelText_findLastOccurrence(p, "/");
    QelText name = nullptr;
    if (slash)
    {
        *folder = QelText_substring(p, 1, (int64_t)slash);
        if (slash < length)
            name = QelText_substring(p, (int64_t)slash + 1, (int64_t)(length - slash));
    }
    else
    {
        *folder = nullptr;
        name = QelText_make(p);
    }
    QelRetain(name);
    size_t dot = name ? QelText_findLastOccurrence(name, ".") : 0;
    if (dot)
    {
        *fileName = QelText_substring(name, 1, (int64_t)dot - 1);
        *extension = QelText_substring(name, (int64_t)dot + 1, (int64_t)(QelText_length(name) - dot));
    }
    else
    {
        *fileName = QelText_make(name ? name : "");
        *extension = nullptr;
    }
    QelRelease(name);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Packages and extensions.

bool QelUrl_isBundle(const QelUrl url)
{
    if (!url || !*url)
        return false;
    QelText path = QelUrl_getPosixPath(url);
    if (!path)
        return false;
    // Held from here on, so each return below has to release path first.
    QelRetain(path);

    // What the platform would refuse as a URL: bytes outside printable ASCII, characters that
    // must be escaped, and a "%" that does not start an escape.
    bool valid = true;
    for (const char *p = url; *p && valid; ++p)
    {
        unsigned char c = (unsigned char)*p;
        // For a "%" at the end of the text, p[1] is the NUL and no hex digit, so the test stops
        // before p[2] would be read past the end.
        if (c <= 0x20 || c >= 0x7F || strchr("\"<>\\^`{|}", c))
            valid = false;
        else if (c == '%' && !(QelUrl__isHex(p[1]) && QelUrl__isHex(p[2])))
            valid = false;
    }
    if (!valid)
    {
        QEL_LOG("Error: Couldn't check '%s': Invalid URL.", url);
        QelRelease(path);
        return false;
    }

    struct stat s;
    if (stat(path, &s) != 0)
    {
        QEL_LOG("Error: Couldn't check '%s': %s", url, strerror(errno));
        QelRelease(path);
        return false;
    }

    // A folder shown as one item: applications, plug-ins, frameworks and the document packages
    // that programs of this kind save.
    static const char *const suffixes[] = {
        ".app",         ".bundle",     ".framework",    ".plugin",        ".kext",      ".prefPane", ".qlgenerator",
        ".mdimporter",  ".saver",      ".xpc",          ".appex",         ".component", ".vst",      ".vst3",
        ".clap",        ".lv2",        ".mpkg",         ".pkg",           ".rtfd",      ".wdgt",     ".xcodeproj",
        ".xcworkspace", ".playground", ".sparsebundle", ".photoslibrary",
    };
    bool package = false;
    if (S_ISDIR(s.st_mode))
    {
        std::string name = path;
        // Without this, "/a/B.app/" would leave an empty name after its last slash. The root keeps
        // its single slash, ends up with an empty name and matches no suffix.
        while (name.size() > 1 && name.back() == '/')
            name.pop_back();
        name = name.substr(name.rfind('/') + 1);
        for (const char *suffix : suffixes)
        {
            size_t n = strlen(suffix);
            // The name must be longer than the suffix, so a folder called just ".app" is no
            // package; this also keeps the subtraction from going below zero.
            if (name.size() > n && !strcasecmp(name.c_str() + name.size() - n, suffix))
                package = true;
        }
    }
    QelRelease(path);
    return package;
}

QelUrl QelUrl_appendFileExtension(const QelUrl url, struct json_object *extensions)
{
    const char *u = url ? url : "";
    size_t n = json_object_get_type(extensions) == json_type_array ? json_object_array_length(extensions) : 0;
    if (!n)
        return QelText_make(u);
    // The last dot anywhere in the URL counts: "v1.2/a" yields "2/a", which matches no ordinary
    // extension, so one is added. Only the URL's side is lowered, so "a.PNG" matches an entry
    // "png", while an entry "PNG" is never matched.
    const char *dot = strrchr(u, '.');
    if (dot)
    {
        std::string extension = dot + 1;
        for (char &c : extension)
            c = (char)tolower((unsigned char)c);
        for (size_t i = 0; i < n; ++i)
        {
            const char *candidate = json_object_get_string(json_object_array_get_idx(extensions, i));
            if (candidate && extension == candidate)
                return QelText_make(u);
        }
    }
    // The first entry is the one added: "a.txt" with the list ["png"] becomes "a.txt.png". The
    // formatted string is plain heap memory, so it is copied into a text and freed.
    char *joined = QelText_format("%s.%s", u, json_object_get_string(json_object_array_get_idx(extensions, 0)));
    QelText out = QelText_make(joined);
    free(joined);
    return out;
}
