// Reads the text/uri-list that file drags carry: one URI per line, "#" lines are comments.
// Only local file URIs are taken ("file:///path" or "file://localhost/path"), percent-decoded;
// a URI that decodes to a NUL byte, to invalid UTF-8 or to a relative path is refused, and
// the list is capped so a drag cannot make us hold unbounded data.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

constexpr size_t QelUriList_maximumBytes = 1 << 20;
constexpr size_t QelUriList_maximumCount = 1024;

// The local file paths of the list, in order. A list with no acceptable file gives an empty
// vector; so does a list over QelUriList_maximumBytes or with more than the maximum count.
std::vector<std::string> QelUriList_getLocalFilePaths(const char *data, size_t size);

// Percent-decoding as file URIs and URLs need it: "%" and two hex digits (either case) give the
// byte they name. A "%" that starts no such escape, or one that names NUL (which would cut a C
// text short), is kept as it is when keepInvalidEscapes; otherwise it refuses the whole text
// (false, out untouched).
bool QelUriList_percentDecode(std::string_view text, bool keepInvalidEscapes, std::string &out);

// Percent-decodes a file URI's path; false for anything but a local file URI with a valid path
// (absolute, valid UTF-8, without NUL bytes).
bool QelUriList_decodeFileUri(const std::string &uri, std::string &path);
