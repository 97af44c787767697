// The date-time value: seconds since 2001-01-01 00:00:00 UTC (NaN: no valid time), with
// calendar work in the process's local time zone and the user's locale (glibc's per-locale
// strptime_l/strftime_l, timegm, mktime). The once-only locale log line is guarded by a
// one-time initialisation; otherwise no state and no locks. Depends on text, time unit, lists.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include <json-c/json.h>
#include <locale.h>

#include "type/QelText.h"
#include "type/QelTimeUnit.h"

typedef double QelTime;
typedef const struct QelList_QelTime_struct *QelList_QelTime;

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : int32_t
{
    QelWeekday_Sunday = 0,
    QelWeekday_Monday = 1,
    QelWeekday_Tuesday = 2,
    QelWeekday_Wednesday = 3,
    QelWeekday_Thursday = 4,
    QelWeekday_Friday = 5,
    QelWeekday_Saturday = 6,
} QelWeekday;

typedef enum : int32_t
{
    QelTimeFormat_Sortable = 0,  // "%Y-%m-%d %H:%M:%SZ", in UTC
    QelTimeFormat_DateTime12 = 1,  // D_FMT T_FMT_AMPM
    QelTimeFormat_DateTime24 = 2,  // D_FMT T_FMT
    QelTimeFormat_DateTimeShort12 = 3,  // "%b %e, %Y" T_FMT_AMPM
    QelTimeFormat_DateTimeShort24 = 4,
    QelTimeFormat_DateTimeLong12 = 5,  // "%A, %B %e, %Y" T_FMT_AMPM
    QelTimeFormat_DateTimeLong24 = 6,
    QelTimeFormat_Date = 7,  // D_FMT
    QelTimeFormat_DateShort = 8,  // "%b %e, %Y"
    QelTimeFormat_DateLong = 9,  // "%A, %B %e, %Y"
    QelTimeFormat_Time12 = 10,  // T_FMT_AMPM
    QelTimeFormat_Time24 = 11,  // T_FMT
} QelTimeFormat;

typedef enum : int32_t
{
    QelRoundingMethod_Nearest = 0,
    QelRoundingMethod_Down = 1,
    QelRoundingMethod_Up = 2,
} QelRoundingMethod;

extern const char *QelTime__moduleDetails;

QelTime QelTime_makeFromJson(struct json_object *js);
struct json_object *QelTime_getJson(const QelTime value);  // NaN and infinities as "nan", "inf", "-inf"
char *QelTime_getSummary(const QelTime value);  // "Unknown" when it has no calendar form
QelTime QelTime_makeFromString(const char *valueText);
char *QelTime_getString(const QelTime value);
bool QelTime_areEqual(const QelTime a, const QelTime b);
bool QelTime_isLessThan(const QelTime a, const QelTime b);
void QelTime_retain(QelTime value);
void QelTime_release(QelTime value);

QelTime QelTime_getCurrent(void);
// Local calendar fields; out-of-range fields are normalised (month 13 is next January).
QelTime QelTime_make(int64_t year, int64_t month, int64_t dayOfMonth, int64_t hour, int64_t minute, double second);
bool QelTime_isLeapYear(int64_t year);
// Every output may be NULL. All local except second, which comes from the time value itself.
bool QelTime_getComponents(const QelTime time, int64_t *year, int64_t *dayOfYear, int64_t *month, int64_t *dayOfMonth,
                           int64_t *week, QelWeekday *weekday, int64_t *hour, int64_t *minute, double *second);

// NaN when the text fits none of the reader's forms.
QelTime QelTime_makeFromRFC822(const char *text);
QelTime QelTime_makeFromISO8601(const char *text);
QelTime QelTime_makeFromUnknownFormat(const char *text);

// New texts; NULL for a format outside the table or a time with no calendar form.
QelText QelTime_format(const QelTime time, const QelTimeFormat format);
QelText QelTime_formatWithLocale(const QelTime time, const QelTimeFormat format, const char *localeIdentifier);
// A new malloc'd strftime format for the locale; NULL outside the table.
char *QelTime_stringForFormat(QelTimeFormat format, locale_t locale);
// Replaces every "Y" by "y" in place and returns the same buffer.
char *QelTime_changeTo2DigitYear(char *format);

QelTime QelTime_round(const QelTime time, const QelTimeUnit unit, const QelRoundingMethod method);
QelTime QelTime_removeDate(const QelTime time);
bool QelTime_areEqualWithinTolerance(QelList_QelTime times, const double tolerance, const QelTimeUnit unit);
bool QelTime_areTimesOfDayEqualWithinTolerance(QelList_QelTime times, const double tolerance, const QelTimeUnit unit);
bool QelTime_isTimeOfDayLessThan(const QelTime a, const QelTime b, const QelTime startOfDay);

#ifdef __cplusplus
}
#endif
