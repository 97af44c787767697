// Time unit: the calendar units (millennium down to second) that date-time rounding and
// tolerances use. A plain 32-bit enumeration; keys, summaries and lengths come from one table.
// No state, no locks. Depends on json-c and its list type.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include <json-c/json.h>

typedef const struct QelList_QelTimeUnit_struct *QelList_QelTimeUnit;

#ifdef __cplusplus
extern "C" {
#endif

typedef enum : int32_t
{
    QelTimeUnit_Millennium = 0,
    QelTimeUnit_Century = 1,
    QelTimeUnit_Decade = 2,
    QelTimeUnit_Year = 3,
    QelTimeUnit_Quarter = 4,
    QelTimeUnit_Month = 5,
    QelTimeUnit_WeekSunday = 6,
    QelTimeUnit_WeekMonday = 7,
    QelTimeUnit_Day = 8,
    QelTimeUnit_Hour = 9,
    QelTimeUnit_HalfHour = 10,
    QelTimeUnit_QuarterHour = 11,
    QelTimeUnit_Minute = 12,
    QelTimeUnit_Second = 13,
} QelTimeUnit;

extern const char *QelTimeUnit__moduleDetails;

QelTimeUnit QelTimeUnit_makeFromJson(struct json_object *js);  // fallback: millennium
struct json_object *QelTimeUnit_getJson(const QelTimeUnit value);
char *QelTimeUnit_getSummary(const QelTimeUnit value);
QelTimeUnit QelTimeUnit_makeFromString(const char *valueText);
char *QelTimeUnit_getString(const QelTimeUnit value);
QelList_QelTimeUnit QelTimeUnit_getAllowedValues(void);
bool QelTimeUnit_areEqual(const QelTimeUnit a, const QelTimeUnit b);
// The shorter unit sorts first.
bool QelTimeUnit_isLessThan(const QelTimeUnit a, const QelTimeUnit b);
void QelTimeUnit_retain(QelTimeUnit value);
void QelTimeUnit_release(QelTimeUnit value);

// Nominal length: 365-day years, 30-day months, 121-day quarters; 1 for a number outside the table.
int64_t QelTimeUnit_getSeconds(QelTimeUnit unit);

#ifdef __cplusplus
}
#endif
