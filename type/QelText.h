// The text value: immutable NUL-terminated UTF-8 on the reference-counting heap, measured and
// cut in UTF-16 code units (1-based, clamped), with searching, comparing, case change, splitting
// and trimming. Unicode work goes through ICU; patterns through the C library's regex and fnmatch.
// Keeps no state; the wildcard compare sets the calling thread's locale (see QelText_compare).
// Depends on the registry (support/heap), json-c, ICU, and the integer/real/list types.
#pragma once

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <json-c/json.h>

#include "type/QelTextCase.h"

#include "type/QelInteger.h"
#include "type/QelReal.h"

// The list handle, as the list module declares it (its header includes this one).
typedef const struct QelList_QelInteger_struct *QelList_QelInteger;

// A text is never changed after it is made. NULL is a value of its own (no text), distinct from "".
typedef const char *QelText;

typedef const struct QelList_QelText_struct *QelList_QelText;

#ifdef __cplusplus
#include <unicode/uversion.h>
U_NAMESPACE_BEGIN
class UnicodeString;
U_NAMESPACE_END
extern "C" {
#endif

typedef enum : int32_t
{
    QelTextComparison_Equals = 0,
    QelTextComparison_Contains = 1,
    QelTextComparison_BeginsWith = 2,
    QelTextComparison_EndsWith = 3,
    QelTextComparison_MatchesWildcard = 4,
    QelTextComparison_MatchesRegEx = 5,
} QelTextComparisonType;

typedef struct
{
    QelTextComparisonType type;
    bool isCaseSensitive;
} QelTextComparison;

typedef enum : int32_t
{
    QelTextTruncation_Beginning = 0,  // keep the end
    QelTextTruncation_End = 1,  // keep the beginning
} QelTextTruncation;

extern const char *QelText__moduleDetails;

// --- Making. Every result is a new registered text with count zero unless stated otherwise.
QelText QelText_make(const char *text);  // NULL gives ""
QelText QelText_makeWithMaxLength(const void *data, size_t maxBytes);  // not validated
QelText QelText_makeFromData(const unsigned char *data, unsigned long size);  // NULL unless UTF-8
QelText QelText_makeFromUtf32(const uint32_t *values, size_t count);
QelText QelText_makeFromMacRoman(const char *text);

// printf-style formatting into an exact-size malloc'd buffer; NOT registered: free it, or copy it
// into a text with QelText_make. Every summary of every type is made with it.
char *QelText_format(const char *format, ...) __attribute__((format(printf, 1, 2)));
char *QelText_formatv(const char *format, va_list args);

// --- Contract.
QelText QelText_makeFromJson(struct json_object *js);
struct json_object *QelText_getJson(const QelText value);
char *QelText_getSummary(const QelText value);
QelText QelText_makeFromString(const char *valueText);
char *QelText_getString(const QelText value);
void QelText_retain(QelText value);
void QelText_release(QelText value);

// --- Measuring. Lengths are UTF-16 code units; NULL and invalid UTF-8 have length 0.
size_t QelText_length(const QelText text);
size_t QelText_byteCount(const QelText text);
bool QelText_isEmpty(const QelText text);
bool QelText_isPopulated(const QelText text);

// --- Comparing (width-insensitive, canonically equivalent forms equal). NULL sorts last.
bool QelText_areEqual(const QelText a, const QelText b);
bool QelText_isLessThan(const QelText a, const QelText b);
bool QelText_isLessThanCaseInsensitive(const QelText a, const QelText b);
bool QelText_isLessThanNumeric(const QelText a, const QelText b);
bool QelText_compare(const QelText text, QelTextComparison comparison, const QelText pattern);

// --- Searching. Positions in UTF-16 units from 1; 0 means not found.
size_t QelText_findFirstOccurrence(const QelText text, const QelText pattern, size_t startPosition);
size_t QelText_findLastOccurrence(const QelText text, const QelText pattern);
QelList_QelInteger QelText_findOccurrences(const QelText text, const QelText pattern);

// --- Building.
QelText QelText_append(const QelText *texts, size_t count);
QelText QelText_appendWithSeparator(QelList_QelText texts, const QelText separator, bool includeEmptyParts);
QelText QelText_substring(const QelText text, int64_t start, int64_t count);
QelText QelText_truncateWithEllipsis(const QelText text, int64_t maxLength, QelTextTruncation where);
QelText QelText_insert(const QelText text, int64_t position, const QelText insertion);
QelText QelText_removeAt(const QelText text, int64_t start, int64_t count);
QelText QelText_replace(const QelText text, const QelText find, const QelText replacement);
QelText QelText_trim(const QelText text);
// A malloc'd array of count new texts (the caller frees the array and owns the texts), or NULL.
QelText *QelText_split(const QelText text, const QelText separator, bool includeEmptyParts, size_t *count);
QelText QelText_changeCase(const QelText text, QelTextCase textCase);
// A malloc'd array of scalar values (unconvertible characters become '?'), or NULL for an empty text.
uint32_t *QelText_getUtf32Values(const QelText text, size_t *count);

#ifdef __cplusplus
}

// The platform's Unicode string here is ICU's; NULL gives NULL.
QelText QelText_makeFromCFString(const icu::UnicodeString *string);
#endif
