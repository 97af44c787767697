// Parsing and validation of dropped URI lists.

#include "QelUriList.h"

#include <cstring>

namespace {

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

bool isValidUtf8(const std::string &text)
{
    const unsigned char *s = reinterpret_cast<const unsigned char *>(text.data());
    size_t n = text.size(), i = 0;
    while (i < n) {
        unsigned char c = s[i];
        size_t length;
        unsigned int codePoint;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            length = 2;
            codePoint = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3;
            codePoint = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4;
            codePoint = c & 0x07;
        } else {
            return false;
        }
        if (i + length > n)
            return false;
        for (size_t k = 1; k < length; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                return false;
            codePoint = (codePoint << 6) | (s[i + k] & 0x3F);
        }
        static const unsigned int smallest[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (codePoint < smallest[length] || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

}  // namespace

bool QelUriList_decodeFileUri(const std::string &uri, std::string &path)
{
    static const char scheme[] = "file://";
    if (uri.size() < sizeof scheme - 1 || strncasecmp(uri.c_str(), scheme, sizeof scheme - 1) != 0)
        return false;
    std::string rest = uri.substr(sizeof scheme - 1);
    if (strncasecmp(rest.c_str(), "localhost/", 10) == 0)
        rest.erase(0, 9);
    if (rest.empty() || rest[0] != '/')
        return false;  // another host, or no absolute path
    size_t end = rest.find_first_of("?#");
    if (end != std::string::npos)
        rest.resize(end);
    std::string decoded;
    decoded.reserve(rest.size());
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != '%') {
            decoded += rest[i];
            continue;
        }
        int high = i + 1 < rest.size() ? hexValue(rest[i + 1]) : -1;
        int low = i + 2 < rest.size() ? hexValue(rest[i + 2]) : -1;
        if (high < 0 || low < 0)
            return false;
        char c = char(high * 16 + low);
        if (c == '\0')
            return false;
        decoded += c;
        i += 2;
    }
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
    if (memchr(data, '\0', size) && memchr(data, '\0', size) != data + size - 1)
        return paths;  // a NUL inside the list: not a text list at all
    std::string text(data, strnlen(data, size));
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        std::string path;
        if (QelUriList_decodeFileUri(line, path)) {
            if (paths.size() == QelUriList_maximumCount)
                return {};
            paths.push_back(path);
        }
    }
    return paths;
}
