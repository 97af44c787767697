// Time unit: keys, summaries and lengths from one table; see QelTimeUnit.h.
// No state, no locks. Depends on json-c and the time unit list.
#include "type/QelTimeUnit.h"

#include "type/QelEnumeration__private.h"
#include "type/list/QelList_QelTimeUnit.h"

// Describes each time unit once in a table that serves its JSON key and its summary, with a
// parallel array for its length. The enumeration value doubles as the index into the lengths, so
// the enumeration and both lists must keep the same order, from longest to shortest.
const char *QelTimeUnit__moduleDetails =
    "{ \"title\" : \"Time Unit\", \"description\" : \"A delineation of time.\", "
    "\"keywords\" : [ ], \"version\" : \"1.0.0\", \"dependencies\" : [ \"QelList_QelTimeUnit\" ] }";

// The value after the entries is the fallback unit. A new unit needs an entry here, one in the
// lengths and a larger count.
static const QelEnumerationTable<QelTimeUnit, 14> QelTimeUnit__table = {
    {
        {QelTimeUnit_Millennium, "millennium", "Millennium"},
        {QelTimeUnit_Century, "century", "Century"},
        {QelTimeUnit_Decade, "decade", "Decade"},
        {QelTimeUnit_Year, "year", "Year"},
        {QelTimeUnit_Quarter, "quarter", "Quarter"},
        {QelTimeUnit_Month, "month", "Month"},
        {QelTimeUnit_WeekSunday, "week-sunday", "Week (Sunday\xE2\x80\x93Saturday)"},
        {QelTimeUnit_WeekMonday, "week-monday", "Week (Monday\xE2\x80\x93Sunday)"},
        {QelTimeUnit_Day, "day", "Day"},
        {QelTimeUnit_Hour, "hour", "Hour"},
        {QelTimeUnit_HalfHour, "half-hour", "Half Hour"},
        {QelTimeUnit_QuarterHour, "quarter-hour", "Quarter Hour"},
        {QelTimeUnit_Minute, "minute", "Minute"},
        {QelTimeUnit_Second, "second", "Second"},
    },
    QelTimeUnit_Millennium,
};

// Parallel to the table: nominal lengths in seconds (365-day years, 30-day months, 121-day quarters).
static const int64_t QelTimeUnit__seconds[14] = {
    31536000000, 3153600000, 315360000, 31536000, 10454400, 2592000, 604800, 604800, 86400, 3600, 1800, 900, 60, 1,
};

QEL_ENUMERATION_CONTRACT(QelTimeUnit, QelTimeUnit__table)
QEL_ENUMERATION_ALLOWED_VALUES(QelTimeUnit, QelTimeUnit__table)

bool QelTimeUnit_areEqual(const QelTimeUnit a, const QelTimeUnit b)
{
    return a == b;
}

bool QelTimeUnit_isLessThan(const QelTimeUnit a, const QelTimeUnit b)
{
    // Reversed because larger values are shorter units: second (13) sorts before minute (12).
    return a > b;
}

int64_t QelTimeUnit_getSeconds(QelTimeUnit unit)
{
    // The unsigned cast also catches negative numbers, which would otherwise index before the
    // array.
    if ((uint32_t)unit >= 14)
        return 1;
    return QelTimeUnit__seconds[unit];
}
