// The text value and its UTF-16-unit operations on ICU; see QelText.h.
// Texts are immutable, so no locks; the wildcard compare replaces the calling thread's locale.
// Depends on the registry and log (support/heap), json-c, ICU (common and i18n), regex/fnmatch.
#include "type/QelText.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "support/heap/QelHeap.h"

const char *QelText__moduleDetails =
    "{ \"title\" : \"Text\", \"description\" : \"A Unicode (UTF-8) text string.\", "
    "\"keywords\" : [ \"char *\", \"character\" ], \"version\" : \"1.0.0\", "
    "\"dependencies\" : [ \"Carbon.framework\", \"QelInteger\", \"QelReal\", \"QelTextCase\", "
    "\"QelList_QelInteger\", \"QelList_QelText\", ] }";

QelText QelText_make(const char *text)
{
    char *copy = strdup(text ? text : "");
    QelRegisterF(copy, free, __FILE__, __LINE__, __func__, "text");
    return copy;
}

QelText QelText_makeWithMaxLength(const void *data, size_t maxBytes)
{
    size_t n = (data && maxBytes) ? strnlen((const char *)data, maxBytes) : 0;
    char *text = (char *)malloc(n + 1);
    if (n)
        memcpy(text, data, n);
    text[n] = 0;
    QelRegisterF(text, free, __FILE__, __LINE__, __func__, "text");
    return text;
}

char *QelText_formatv(const char *format, va_list args)
{
    va_list measure;
    va_copy(measure, args);
    int n = vsnprintf(NULL, 0, format, measure);
    va_end(measure);
    if (n < 0)
        return strdup("");
    char *out = (char *)malloc((size_t)n + 1);
    vsnprintf(out, (size_t)n + 1, format, args);
    return out;
}

char *QelText_format(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    char *out = QelText_formatv(format, args);
    va_end(args);
    return out;
}
