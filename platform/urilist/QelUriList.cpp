// Parsing and validation of dropped URI lists, and the percent-decoding that URLs share with them.

#include "QelUriList.h"

#include <cstring>
#include <utility>

#include <unicode/utf8.h>

namespace {

// Turns dropped URI text into local file paths. The list reader splits the text into lines and
// passes candidates to the file URI decoder, which strips scheme and host, cuts off query and
// fragment, percent-decodes the rest and checks the result as UTF-8. A line that fails is skipped
// without spoiling the others, whereas breaking a limit on the whole list yields no paths.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// ICU's strict decoder: no overlong forms, surrogates or values past U+10FFFF.
bool isValidUtf8(const std::string &text)
{
    const auto *s = reinterpret_cast<const uint8_t *>(text.data());
    size_t n = text.size(), i = 0;
    while (i < n)
    {
        UChar32 c;
        U8_NEXT(s, i, n, c);
        if (c < 0)
            return false;
    }
    return true;
}

}  // namespace

bool QelUriList_percentDecode(std::string_view text, bool keepInvalidEscapes, std::string &out)
{
    std::string decoded;
    decoded.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
    {
        // A -1 carries through the three steps, so a short or bad escape ends as byte -1. "%41"
        // gives 4 * 16 + 1 = 65, 'A'; "%4" gives -1; "%00" gives 0, which the test below also
        // turns away.
        int high = text[i] == '%' && i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
        int low = high >= 0 && i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
        int byte = low >= 0 ? high * 16 + low : -1;
        if (text[i] != '%' || byte > 0)
        {
            decoded += byte > 0 ? char(byte) : text[i];
            // Together with the loop's own step this passes the three characters of an escape.
            i += byte > 0 ? 2 : 0;
        }
        else if (keepInvalidEscapes)
        {
            // Adds just the percent sign; the characters after it go through the loop themselves,
            // so "%%41" becomes "%A".
            decoded += '%';
        }
        else
        {
            return false;
        }
    }
    out = std::move(decoded);
    return true;
}

bool QelUriList_decodeFileUri(const std::string &uri, std::string &path)
{
    static const char scheme[] = "file://";
    if (uri.size() < sizeof scheme - 1 || strncasecmp(uri.c_str(), scheme, sizeof scheme - 1) != 0)
        return false;
    // A NUL byte, written or escaped, would make the path name another file once read as C text.
    if (uri.find('\0') != std::string::npos)
        return false;
    std::string rest = uri.substr(sizeof scheme - 1);
    // Erases nine of the ten matched characters to keep the slash: "localhost/tmp/a" becomes
    // "/tmp/a".
    if (strncasecmp(rest.c_str(), "localhost/", 10) == 0)
        rest.erase(0, 9);
    if (rest.empty() || rest[0] != '/')
        return false;  // another host, or no absolute path
    // Cut before decoding, so an escaped question mark stays in the name: "/a%3Fb?x" gives "/a?b".
    size_t end = rest.find_first_of("?#");
    if (end != std::string::npos)
        rest.resize(end);
    std::string decoded;
    if (!QelUriList_percentDecode(rest, false, decoded))
        return false;
    // Checked after decoding because plain ASCII escapes such as "%FF" can produce invalid bytes.
    if (!isValidUtf8(decoded))
        return false;
    path = decoded;
    return true;
}

std::vector<std::string> QelUriList_getLocalFilePaths(const char *data, size_t size)
{
    std::vector<std::string> paths;
    if (!data || size > QelUriList_maximumBytes)
        return paths;
    // A single NUL as the last byte is accepted as a terminator, and strnlen below leaves it out.
    if (memchr(data, '\0', size) && memchr(data, '\0', size) != data + size - 1)
        return paths;  // a NUL inside the list: not a text list at all
    std::string text(data, strnlen(data, size));
    size_t start = 0;
    while (start < text.size())
    {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        // Without a final newline, end is the text size, so start moves past it and the loop
        // stops.
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        std::string path;
        if (QelUriList_decodeFileUri(line, path))
        {
            // Tested before adding, so 1024 paths are returned but a 1025th empties the result.
            // Comments and refused lines do not count.
            if (paths.size() == QelUriList_maximumCount)
                return {};
            paths.push_back(path);
        }
    }
    return paths;
}
