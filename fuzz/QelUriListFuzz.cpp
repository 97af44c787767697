// Fuzz target: arbitrary bytes as the text/uri-list of a file drag. Every path taken must be an
// absolute path without NUL bytes, no more of them than the cap, and each must come back
// unchanged from its own file URI written with every byte percent-encoded. The whole input read
// as one URI must follow the same rules. Single-threaded; depends on the URI-list reader only.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "platform/urilist/QelUriList.h"

namespace {

[[noreturn]] void fail(const char *what, const std::string &path)
{
    fprintf(stderr, "%s: \"%s\"\n", what, path.c_str());
    abort();
}

std::string fullyEncodedFileUri(const std::string &path)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (unsigned char c : path)
    {
        if (c == '/')
        {
            uri += '/';
            continue;
        }
        uri += '%';
        uri += hex[c >> 4];
        uri += hex[c & 15];
    }
    return uri;
}

void checkPath(const std::string &path)
{
    if (path.empty() || path[0] != '/')
        fail("a path that is not absolute", path);
    if (path.find('\0') != std::string::npos)
        fail("a path with a NUL byte", path);
    std::string again;
    if (!QelUriList_decodeFileUri(fullyEncodedFileUri(path), again) || again != path)
        fail("a path that does not come back from its own URI", path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *text = reinterpret_cast<const char *>(data);
    std::vector<std::string> paths = QelUriList_getLocalFilePaths(text, size);
    if (paths.size() > QelUriList_maximumCount)
        fail("more paths than the cap", std::to_string(paths.size()));
    for (const std::string &path : paths)
        checkPath(path);

    std::string path;
    if (QelUriList_decodeFileUri(std::string(text, size), path))
        checkPath(path);
    return 0;
}
