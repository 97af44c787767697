// Fuzz target: arbitrary bytes through the operations of the text, URL, date-time and font
// modules that take outside input (dropped-file URLs, patterns, date texts): the bytes are one
// text, and also split in two halves as a text and a pattern. Fails on sanitizer reports and on
// heap values that an input leaves registered. Single-threaded; depends on the core type modules.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "support/heap/QelHeap.h"
#include "type/QelFont.h"
#include "type/QelText.h"
#include "type/QelTime.h"
#include "type/QelUrl.h"
#include "type/list/QelList_QelInteger.h"
#include "type/list/QelList_QelTime.h"

namespace {

void dispose(const void *value)
{
    QelRetain(value);
    QelRelease(value);
}

void run(const uint8_t *data, size_t size)
{
    std::string bytes((const char *)data, size);
    const char *c = bytes.c_str();
    size_t half = strlen(c) / 2;
    std::string first(c, half), second(c + half);

    // URLs.
    QelUrl url = QelText_make(c);
    QelRetain(url);
    dispose(QelUrl_normalize(url, (QelUrlNormalizeFlags)(size % 8)));
    QelText scheme, user, host, path, query, fragment, folder, name, extension;
    QelInteger port;
    if (QelUrl_getParts(url, &scheme, &user, &host, &port, &path, &query, &fragment))
        for (QelText t : {scheme, user, host, path, query, fragment})
            dispose(t);
    path = nullptr;
    if (QelUrl_getFileParts(url, &path, &folder, &name, &extension))
        for (QelText t : {folder, name, extension})
            dispose(t);
    dispose(path);
    for (QelText t :
         {QelUrl_decodeRFC3986(url), QelUrl_escapePosixPath(url), QelUrl_escapeUTF8(url), QelUrl_getPosixPath(url)})
        dispose(t);
    free(QelUrl_getSummary(url));
    QelRelease(url);

    // Date-times.
    QelTime_makeFromISO8601(c);
    QelTime_makeFromRFC822(c);
    QelTime time = QelTime_makeFromUnknownFormat(c);
    if (isnan(time))
        time = QelTime_makeFromString(c);
    free(QelTime_getSummary(time));
    dispose(QelTime_formatWithLocale(time, (QelTimeFormat)(size % 13), first.c_str()));
    QelTime_round(time, (QelTimeUnit)(size % 15), (QelRoundingMethod)(size % 4));

    // Fonts read from the bytes, summarised (the name goes into HTML).
    QelFont font = QelFont_makeFromString(c);
    QelFont_retain(font);
    free(QelFont_getSummary(font));
    QelFont_release(font);

    // Texts: the first half as a text, the second as a pattern.
    QelText a = QelText_make(first.c_str()), b = QelText_make(second.c_str());
    QelRetain(a);
    QelRetain(b);
    QelText_areEqual(a, b);
    QelText_isLessThan(a, b);
    QelText_isLessThanCaseInsensitive(a, b);
    QelText_isLessThanNumeric(a, b);
    for (int type = 0; type < 6; ++type)
        QelText_compare(a, QelTextComparison{(QelTextComparisonType)type, (size & 1) != 0}, b);
    QelText_findFirstOccurrence(a, b, size % 7);
    QelText_findLastOccurrence(a, b);
    dispose(QelText_findOccurrences(a, b));
    int64_t start = (int64_t)(size % 11) - 5, count = (int64_t)(size % 13) - 3;
    auto dropNew = [&](QelText r) {
        if (r != a && r != b)
            dispose(r);
    };
    dropNew(QelText_substring(a, start, count));
    dropNew(QelText_removeAt(a, start, count));
    dropNew(QelText_insert(a, start, b));
    dropNew(QelText_truncateWithEllipsis(a, count, (QelTextTruncation)(size & 1)));
    dropNew(QelText_replace(a, b, "x"));
    dropNew(QelText_trim(a));
    for (int textCase = 0; textCase < 5; ++textCase)
        dropNew(QelText_changeCase(a, (QelTextCase)textCase));
    size_t n;
    if (QelText *parts = QelText_split(a, b, size & 1, &n))
    {
        for (size_t i = 0; i < n; ++i)
            dispose(parts[i]);
        free(parts);
    }
    if (uint32_t *values = QelText_getUtf32Values(a, &n))
    {
        dispose(QelText_makeFromUtf32(values, n));
        free(values);
    }
    dispose(QelText_makeFromData(data, size));
    dispose(QelText_makeFromMacRoman(c));
    QelRelease(a);
    QelRelease(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The first reading of an empty list may make that list type's default once for the
    // process; a second run of the same input must leave nothing behind.
    uint64_t before = QelHeap_getLiveCount();
    run(data, size);
    if (QelHeap_getLiveCount() != before)
    {
        before = QelHeap_getLiveCount();
        run(data, size);
        if (QelHeap_getLiveCount() != before)
        {
            fprintf(stderr, "%llu heap values left registered\n",
                    (unsigned long long)(QelHeap_getLiveCount() - before));
            abort();
        }
    }
    return 0;
}
