// The date-time value; see QelTime.h. Calendar work uses the process's time zone (localtime_r,
// mktime, timegm) and per-call locale objects (newlocale, strptime_l, strftime_l), so nothing is
// shared between threads except two one-time log lines, guarded by std::call_once.
// Lives in type/ rather than with the time node classes: the shader type reads the current time,
// and a value type must not reach up into node/. Depends on the text, time unit and list types.
#include "type/QelTime.h"

#include <ctype.h>
#include <langinfo.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>

#include <mutex>
#include <string>

#include "support/heap/QelHeap.h"
#include "type/QelTypeContract.h"
#include "type/list/QelList_QelTime.h"

// Converts between a double that counts seconds from the start of 2001 in UTC and calendar fields,
// JSON and text. Each text reader pairs a list of strptime formats with a parallel list of zone
// rules and hands both to one helper, which tries them in order and gives NaN when none fits.
// Writing builds a strftime format for a locale and applies it to local time, or to UTC for the
// sortable form. Rounding splits a time into local fields, changes them and rebuilds it, relying
// on QelTime_make to carry overflowing fields into the next hour, month or year.
const char *QelTime__moduleDetails =
    "{ \"title\" : \"Date-Time\", \"description\" : \"A date and time.\", \"keywords\" : [ ], "
    "\"version\" : \"1.0.0\", \"dependencies\" : [ \"QelText\", \"QelTimeUnit\", \"QelList_QelTime\" ] }";

namespace {

// Added to a QelTime to get Unix time and subtracted to come back: Unix time 978307260 is QelTime
// 60.
const double kUnixTimeOfEpoch = 978307200;  // 2001-01-01 00:00:00 UTC

// Beyond this the calendar year no longer fits the C library's int.
bool QelTime__isConvertible(double unixTime)
{
    // A year averages about 31.56 million seconds, so 6.7e16 s is roughly 2.12 billion years, just
    // under the int limit of 2.147 billion. NaN and infinities fail isfinite, which also keeps
    // them out of the casts to time_t.
    return isfinite(unixTime) && fabs(unixTime) < 6.7e16;
}

// Callers pass whole seconds that are already floored. The cast to time_t cuts toward zero, so
// -0.5 would otherwise land in second 0 instead of second -1.
bool QelTime__localFields(double unixSeconds, struct tm *fields)
{
    if (!QelTime__isConvertible(unixSeconds))
        return false;
    time_t t = (time_t)unixSeconds;
    return localtime_r(&t, fields) != nullptr;
}

// The user's locale as the environment names it, without its codeset ("de_DE.UTF-8" → "de_DE").
std::string QelTime__currentLocaleIdentifier()
{
    // The order is the C library's own precedence: LC_ALL overrides LC_TIME, which overrides LANG.
    // A variable that is set but empty counts as unset.
    for (const char *name : {"LC_ALL", "LC_TIME", "LANG"})
    {
        const char *value = getenv(name);
        if (value && *value)
        {
            std::string id = value;
            // Cuts at the first dot or at sign, so a modifier goes too: "de_DE@euro" gives
            // "de_DE". A value such as ".UTF-8" is left empty and becomes "C" below.
            id.resize(id.find_first_of(".@") == std::string::npos ? id.size() : id.find_first_of(".@"));
            if (id == "POSIX" || id.empty())
                id = "C";
            return id;
        }
    }
    return "C";
}

// A locale object for the identifier, never NULL: its UTF-8 form first, then the name as
// given; when neither is installed, C.UTF-8 (said once in the log).
locale_t QelTime__newLocale(const char *identifier)
{
    std::string id = identifier ? identifier : "";
    // Accepts the hyphenated spelling as well: "de-DE" is looked up as "de_DE".
    for (char &c : id)
        if (c == '-')
            c = '_';
    locale_t locale = (locale_t)0;
    if (!id.empty())
    {
        // An identifier that already names a codeset skips this attempt and is tried only as
        // given.
        if (id.find('.') == std::string::npos)
            locale = newlocale(LC_ALL_MASK, (id + ".UTF-8").c_str(), (locale_t)0);
        if (!locale)
            locale = newlocale(LC_ALL_MASK, id.c_str(), (locale_t)0);
    }
    if (!locale)
    {
        static std::once_flag warned;
        // Only the first identifier that can't be loaded is logged; later failures, even for other
        // identifiers, fall back silently.
        std::call_once(warned, [&] {
            QEL_LOG("Warning: The locale '%s' isn't installed; dates are read and written with C.UTF-8 instead.",
                    id.c_str());
        });
        locale = newlocale(LC_ALL_MASK, "C.UTF-8", (locale_t)0);
    }
    // The "C" locale is part of every C library, so this last attempt is what lets callers use the
    // result without a check. The caller must pass it to freelocale.
    if (!locale)
        locale = newlocale(LC_ALL_MASK, "C", (locale_t)0);
    return locale;
}

// Whether a strptime format reads a year (otherwise the year field is left to us).
bool QelTime__formatHasYear(const char *format)
{
    for (const char *p = format; *p; ++p)
        if (*p == '%' && p[1])
        {
            // Stepping past the character after the percent sign keeps "%%Y" from counting as a
            // year: the pair is consumed together and the Y is then plain text.
            ++p;
            // E and O only modify the conversion that follows, so "%Ey" is judged by its y.
            while (*p == 'E' || *p == 'O')
                ++p;
            // Besides the plain year and century conversions, this covers the composite ones that
            // contain a year: D, F, c and x.
            if (strchr("YyCGgDFcx", *p))
                return true;
        }
    return false;
}

// Tells QelTime__parse how to turn the fields it read into an instant. NameFromText is only a
// starting point: once the name is read, it is replaced by FromText or Local.
enum class QelTime__Zone
{
    Utc,  // fields are UTC
    Local,  // fields are local time
    FromText,  // a numeric offset read by %z
    NameFromText,  // a zone name that follows the fields
};

// Parses text with one format; true when it fits, leaving nothing but white space. Sets
// unixTime to whole seconds.
bool QelTime__parse(const char *text, const char *format, QelTime__Zone zone, locale_t locale, double *unixTime)
{
    struct tm fields;
    // strptime_l writes only the fields its format mentions, so the rest must start from a known
    // value. This includes tm_gmtoff, which is set only by %z.
    memset(&fields, 0, sizeof fields);
    const char *rest = strptime_l(text, format, &fields, locale);
    if (!rest)
        return false;

    // -1 asks mktime to work out whether daylight saving applies; a zone name in the text replaces
    // it with a definite 0 or 1.
    int zoneIsDst = -1;
    long offset = 0;
    if (zone == QelTime__Zone::NameFromText)
    {
        // The C library skips a %Z name without reading it, so the name is read here.
        while (isspace((unsigned char)*rest))
            ++rest;
        const char *nameEnd = rest;
        while (*nameEnd && !isspace((unsigned char)*nameEnd))
            ++nameEnd;
        std::string name(rest, (size_t)(nameEnd - rest));
        rest = nameEnd;
        // tzname and daylight are filled in by tzset, so it must run before they are compared with
        // the name.
        tzset();
        // These names all mean offset zero. Switching to FromText here leaves offset at 0, so the
        // fields go through timegm unchanged.
        if (name == "UTC" || name == "GMT" || name == "UT" || name == "Z")
            zone = QelTime__Zone::FromText;
        else if (tzname[0] && name == tzname[0])
        {
            // The name settles an hour that occurs twice when the clocks go back: in a New York
            // process, 01:30 "EST" and 01:30 "EDT" become instants one hour apart. Names of zones
            // other than the process's own are rejected.
            zone = QelTime__Zone::Local;
            zoneIsDst = 0;
        }
        else if (tzname[1] && daylight && name == tzname[1])
        {
            zone = QelTime__Zone::Local;
            zoneIsDst = 1;
        }
        else
            return false;
    }
    else if (zone == QelTime__Zone::FromText)
        offset = fields.tm_gmtoff;

    while (isspace((unsigned char)*rest))
        ++rest;
    // Rejecting leftovers is what lets the caller try formats in sequence. With "%m/%d/%y", the
    // text "3/4/2024" is read as year 20 with "24" left over, so it fails here and a later %Y
    // format gets its turn.
    if (*rest)
        return false;

    // A format without a year leaves the year to us; a text that names the year 1900 (field
    // value 0) keeps it.
    if (!QelTime__formatHasYear(format))
        fields.tm_year = 100;

    time_t t;
    if (zone == QelTime__Zone::Local)
    {
        fields.tm_isdst = zoneIsDst;  // unknown unless the text named the zone
        t = mktime(&fields);
    }
    else
    {
        // timegm takes the fields as UTC, and the offset counts seconds east of UTC, so it is
        // subtracted: 03:04:05 +0100 has offset 3600 and becomes 02:04:05 UTC.
        t = timegm(&fields) - offset;
    }
    *unixTime = (double)t;
    return true;
}

// The first format that fits wins, so the order of the table decides between readings of an
// ambiguous text. formats and zones must both hold count entries. A null or empty text gives NaN,
// as does one that no format fits.
QelTime QelTime__readWithFormats(const char *text, const char *const *formats, const QelTime__Zone *zones, size_t count,
                                 locale_t locale)
{
    if (!text || !*text)
        return NAN;
    for (size_t i = 0; i < count; ++i)
    {
        double unixTime;
        if (QelTime__parse(text, formats[i], zones[i], locale, &unixTime))
            return unixTime - kUnixTimeOfEpoch;
    }
    return NAN;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Contract.

QelTime QelTime_makeFromJson(struct json_object *js)
{
    // A null object reads as 0, the start of 2001. The strings "nan", "inf" and "-inf" come back
    // as numbers because json-c converts a string with strtod.
    return js ? json_object_get_double(js) : 0;
}

struct json_object *QelTime_getJson(const QelTime value)
{
    // Non-finite times are written as the strings reals use, never as bare (invalid JSON) tokens.
    if (isnan(value))
        return json_object_new_string("nan");
    if (isinf(value))
        return json_object_new_string(value > 0 ? "inf" : "-inf");
    return json_object_new_double(value);
}

char *QelTime_getSummary(const QelTime value)
{
    // Rounded to hundredths before splitting, so 59.996 s carries into the next minute instead of
    // printing as "60.00".
    double unixTime = value + kUnixTimeOfEpoch;
    if (!QelTime__isConvertible(unixTime))
        return strdup("Unknown");
    // The range check above keeps the product under 6.7e18, which fits a long long.
    long long centiseconds = llround(unixTime * 100);
    // Division cuts toward zero, so a negative remainder needs one more second taken off to get a
    // floor. For -1.5 s: -150 / 100 is -1, less 1 is -2, and hundredths becomes -150 + 200 = 50.
    long long whole = centiseconds / 100 - (centiseconds % 100 < 0 ? 1 : 0);
    long long hundredths = centiseconds - whole * 100;
    struct tm fields;
    if (!QelTime__localFields((double)whole, &fields))
        return strdup("Unknown");
    // The remainder is brought into 0 to 59 for times before 1970 too: whole = -2 gives 58, and
    // with 50 hundredths the text shows 58.50.
    double second = (double)(((whole % 60) + 60) % 60) + hundredths / 100.0;
    return QelText_format("%04lld-%02lld-%02lld %02lld:%02lld:%05.02f", (long long)fields.tm_year + 1900,
                          (long long)fields.tm_mon + 1, (long long)fields.tm_mday, (long long)fields.tm_hour,
                          (long long)fields.tm_min, second);
}

QelTime QelTime_makeFromString(const char *valueText)
{
    return QelType_valueFromString(valueText, QelTime_makeFromJson);
}

char *QelTime_getString(const QelTime value)
{
    return QelType_stringFromJson(QelTime_getJson(value));
}

// NaN is not equal to anything, itself included, so two invalid times compare as different.
bool QelTime_areEqual(const QelTime a, const QelTime b)
{
    return a == b;
}

// False whenever either side is NaN, so an invalid time is neither before nor after another.
bool QelTime_isLessThan(const QelTime a, const QelTime b)
{
    return a < b;
}

void QelTime_retain(QelTime) {}
void QelTime_release(QelTime) {}

// ---------------------------------------------------------------------------------------------
// Making and splitting.

QelTime QelTime_getCurrent(void)
{
    struct timeval now;
    gettimeofday(&now, nullptr);
    return (double)now.tv_sec + now.tv_usec / 1e6 - kUnixTimeOfEpoch;
}

bool QelTime_isLeapYear(int64_t year)
{
    // Divisible by 4 but not by 100, or divisible by 400: 2024 and 2000 are leap years, 1900 is
    // not.
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

QelTime QelTime_make(int64_t year, int64_t month, int64_t dayOfMonth, int64_t hour, int64_t minute, double second)
{
    struct tm fields;
    memset(&fields, 0, sizeof fields);
    fields.tm_year = (int)(year - 1900);
    fields.tm_mon = (int)(month - 1);
    fields.tm_mday = (int)dayOfMonth;
    fields.tm_hour = (int)hour;
    fields.tm_min = (int)minute;
    // Seconds stay out of the calendar conversion and are added as a double at the end. This keeps
    // the fraction and allows any size: 90.5 lands a minute and a half after the given minute.
    fields.tm_sec = 0;
    // The caller doesn't say whether daylight saving applies, so mktime decides from the zone's
    // rules for that date.
    fields.tm_isdst = -1;
    time_t t = mktime(&fields);
    double unixTime;
    // -1 is mktime's failure value but also the instant one second before 1970. As tm_sec is 0, a
    // zone offset in whole minutes can't produce that instant, so the two don't collide.
    if (t != (time_t)-1)
        unixTime = (double)t;
    else
    {
        // Outside what mktime converts: count the days ourselves.
        int64_t leapYears = 0;
        // Counts the leap days between the given year and 1970. For 1 January 1968 there is one,
        // and the sum below is -2 * 365 + 1 - 1 - 1 = -731 days, the 366 + 365 days of 1968 and
        // 1969.
        for (int64_t y = year; y < 1970; ++y)
            if (QelTime_isLeapYear(y))
                ++leapYears;
        static const int monthLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        int64_t days = dayOfMonth;
        for (int64_t m = 1; m < month && m <= 12; ++m)
            days += monthLengths[m - 1];
        if (QelTime_isLeapYear(year) && days >= 60 && leapYears > 0)
            --leapYears;
        // Without a result from mktime there is no offset for the date itself, so the offset in
        // force now is used.
        time_t now = time(nullptr);
        struct tm local;
        localtime_r(&now, &local);
        unixTime = (double)(((year - 1970) * 365 + days - 1 - leapYears) * 86400 + hour * 3600 + minute * 60) -
                   (double)local.tm_gmtoff;
    }
    return unixTime - kUnixTimeOfEpoch + second;
}

// On failure, for NaN or a time beyond the calendar range, it returns false and leaves every
// output untouched.
bool QelTime_getComponents(const QelTime time, int64_t *year, int64_t *dayOfYear, int64_t *month, int64_t *dayOfMonth,
                           int64_t *week, QelWeekday *weekday, int64_t *hour, int64_t *minute, double *second)
{
    struct tm fields;
    // Flooring puts half a second before midnight in the old day; see QelTime__localFields for why
    // the value must arrive whole.
    if (!QelTime__localFields(floor(time + kUnixTimeOfEpoch), &fields))
        return false;
    if (year)
        *year = fields.tm_year + 1900;
    if (dayOfYear)
        *dayOfYear = fields.tm_yday + 1;
    if (month)
        *month = fields.tm_mon + 1;
    if (dayOfMonth)
        *dayOfMonth = fields.tm_mday;
    if (week)
    {
        // %V is the ISO 8601 week, which starts on Monday and can belong to the neighbouring year:
        // 1 January 2021 is in week 53.
        char buffer[8];
        strftime(buffer, sizeof buffer, "%V", &fields);
        *week = atoll(buffer);
    }
    if (weekday)
        *weekday = (QelWeekday)fields.tm_wday;
    if (hour)
        *hour = fields.tm_hour;
    if (minute)
        *minute = fields.tm_min;
    if (second)
        *second = time >= 0 ? fmod(time, 60) : fmod(60 + fmod(time, 60), 60);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Reading texts.

QelTime QelTime_makeFromRFC822(const char *text)
{
    // The third form is the common one with seconds and a zone name ("… 03:04:05 GMT").
    static const char *const formats[] = {"%a, %d %b %Y %T %z", "%a, %d %b %Y %R", "%a, %d %b %Y %T"};
    static const QelTime__Zone zones[] = {QelTime__Zone::FromText, QelTime__Zone::NameFromText,
                                          QelTime__Zone::NameFromText};
    // Day and month names in this format are English in any country, so the user's locale must not
    // take part.
    locale_t c = newlocale(LC_ALL_MASK, "C", (locale_t)0);
    QelTime t = QelTime__readWithFormats(text, formats, zones, 3, c);
    freelocale(c);
    return t;
}

QelTime QelTime_makeFromISO8601(const char *text)
{
    // The zone is matched as literal text, so only UTC times are read. A text ending in "+02:00"
    // or one with fractional seconds fits none of the forms and gives NaN.
    static const char *const formats[] = {"%Y-%m-%dT%H:%M:%SZ", "%Y-%m-%d %H:%M:%SZ", "%Y-%m-%dT%H:%M:%S+00:00",
                                          "%Y-%m-%d %H:%M:%S+00:00"};
    static const QelTime__Zone zones[] = {QelTime__Zone::Utc, QelTime__Zone::Utc, QelTime__Zone::Utc,
                                          QelTime__Zone::Utc};
    locale_t c = newlocale(LC_ALL_MASK, "C", (locale_t)0);
    QelTime t = QelTime__readWithFormats(text, formats, zones, 4, c);
    freelocale(c);
    return t;
}

QelTime QelTime_makeFromUnknownFormat(const char *text)
{
    if (!text || !*text)
        return NAN;
    locale_t locale = QelTime__newLocale(QelTime__currentLocaleIdentifier().c_str());
    struct Form
    {
        QelTimeFormat format;
        bool twoDigitYear;
    };
    // The two-digit year is tried before the four-digit one because %Y also accepts short numbers:
    // "3/4/24" would be read as the year 24. A four-digit text fails the %y form on its leftover
    // digits, so nothing is lost by that order.
    static const Form forms[15] = {
        {QelTimeFormat_Sortable, false},
        {QelTimeFormat_DateTime12, true},
        {QelTimeFormat_DateTime12, false},
        {QelTimeFormat_DateTime24, true},
        {QelTimeFormat_DateTime24, false},
        {QelTimeFormat_DateTimeShort12, false},
        {QelTimeFormat_DateTimeShort24, false},
        {QelTimeFormat_DateTimeLong12, false},
        {QelTimeFormat_DateTimeLong24, false},
        {QelTimeFormat_Date, true},
        {QelTimeFormat_Date, false},
        {QelTimeFormat_DateShort, false},
        {QelTimeFormat_DateLong, false},
        {QelTimeFormat_Time12, false},
        {QelTimeFormat_Time24, false},
    };
    char *formats[15];
    QelTime__Zone zones[15];
    for (int i = 0; i < 15; ++i)
    {
        // Every format in the table is within range, so none of these strings is NULL, and each is
        // freed after the read.
        formats[i] = QelTime_stringForFormat(forms[i].format, locale);
        if (forms[i].twoDigitYear)
            QelTime_changeTo2DigitYear(formats[i]);
        // The sortable form ends in a literal Z and is therefore UTC. The test goes by position,
        // so the sortable entry must stay first in the table.
        zones[i] = i == 0 ? QelTime__Zone::Utc : QelTime__Zone::Local;
    }
    QelTime t = QelTime__readWithFormats(text, formats, zones, 15, locale);
    for (char *f : formats)
        free(f);
    freelocale(locale);
    return t;
}

// ---------------------------------------------------------------------------------------------
// Writing texts.

char *QelTime_stringForFormat(QelTimeFormat format, locale_t locale)
{
    // The unsigned cast turns a negative number into a huge one, so a single comparison rejects
    // both ends.
    if ((uint32_t)format > QelTimeFormat_Time24)
        return nullptr;
    // Each result is copied into a string at once, since a later nl_langinfo_l call may overwrite
    // the text it returned.
    std::string date = nl_langinfo_l(D_FMT, locale);
    std::string time24 = nl_langinfo_l(T_FMT, locale);
    std::string time12 = nl_langinfo_l(T_FMT_AMPM, locale);
    // Locales that keep no 12-hour clock give an empty 12-hour format; their own clock stands in,
    // so no form loses its time of day.
    if (time12.empty())
        time12 = time24;
    // The order of day, month and year is fixed here, while the names are still written in the
    // language of the locale given to strftime_l.
    const std::string shortDate = "%b %e, %Y", longDate = "%A, %B %e, %Y";
    std::string out;
    switch (format)
    {
    case QelTimeFormat_Sortable: out = "%Y-%m-%d %H:%M:%SZ"; break;
    case QelTimeFormat_DateTime12: out = date + " " + time12; break;
    case QelTimeFormat_DateTime24: out = date + " " + time24; break;
    case QelTimeFormat_DateTimeShort12: out = shortDate + " " + time12; break;
    case QelTimeFormat_DateTimeShort24: out = shortDate + " " + time24; break;
    case QelTimeFormat_DateTimeLong12: out = longDate + " " + time12; break;
    case QelTimeFormat_DateTimeLong24: out = longDate + " " + time24; break;
    case QelTimeFormat_Date: out = date; break;
    case QelTimeFormat_DateShort: out = shortDate; break;
    case QelTimeFormat_DateLong: out = longDate; break;
    case QelTimeFormat_Time12: out = time12; break;
    case QelTimeFormat_Time24: out = time24; break;
    }
    return strdup(out.c_str());
}

// Goes by single characters, not by conversions: "%m/%d/%Y" becomes "%m/%d/%y", and a literal Y in
// the text changes as well. NULL is returned as it came.
char *QelTime_changeTo2DigitYear(char *format)
{
    for (char *p = format; p && *p; ++p)
        if (*p == 'Y')
            *p = 'y';
    return format;
}

QelText QelTime_format(const QelTime time, const QelTimeFormat format)
{
    // The temporary string lives until the end of the full expression, so the pointer stays valid
    // throughout the call.
    return QelTime_formatWithLocale(time, format, QelTime__currentLocaleIdentifier().c_str());
}

QelText QelTime_formatWithLocale(const QelTime time, const QelTimeFormat format, const char *localeIdentifier)
{
    locale_t locale = QelTime__newLocale(localeIdentifier);

    static std::once_flag logged;
    // Logs the locale of the first call only; later calls with other identifiers add nothing.
    std::call_once(logged, [&] {
        QEL_LOG("macOS Locale: %s", localeIdentifier ? localeIdentifier : "");
        QEL_LOG("    C Locale: %s", nl_langinfo_l(_NL_LOCALE_NAME(LC_TIME), locale));
    });

    char *formatText = QelTime_stringForFormat(format, locale);
    if (!formatText)
    {
        freelocale(locale);
        return nullptr;
    }
    QelText result = nullptr;
    // Drops the fraction downwards, so a time half a second before a minute still shows the
    // earlier minute.
    double unixTime = floor(time + kUnixTimeOfEpoch);
    struct tm fields;
    bool converted = false;
    if (QelTime__isConvertible(unixTime))
    {
        time_t t = (time_t)unixTime;
        // The sortable text claims UTC with its Z, so its fields must come from gmtime_r; the
        // other formats show local time.
        converted =
            format == QelTimeFormat_Sortable ? gmtime_r(&t, &fields) != nullptr : localtime_r(&t, &fields) != nullptr;
    }
    if (converted)
    {
        char buffer[1024];
        size_t n = strftime_l(buffer, sizeof buffer, formatText, &fields, locale);
        // strftime_l returns 0 when the text doesn't fit and leaves the buffer unspecified. Ending
        // the text at n then gives an empty string instead of stray bytes.
        buffer[n < sizeof buffer ? n : sizeof buffer - 1] = 0;
        result = QelText_make(buffer);
    }
    free(formatText);
    freelocale(locale);
    return result;
}

// ---------------------------------------------------------------------------------------------
// Rounding and comparing.

QelTime QelTime_round(const QelTime time, const QelTimeUnit unit, const QelRoundingMethod method)
{
    int64_t Y, M, D, h, m;
    QelWeekday weekday;
    double s;
    if (!QelTime_getComponents(time, &Y, nullptr, &M, &D, nullptr, &weekday, &h, &m, &s))
        return NAN;
    int64_t W = weekday;
    bool nearest = method == QelRoundingMethod_Nearest, down = method == QelRoundingMethod_Down,
         up = method == QelRoundingMethod_Up;
    if (!nearest && !down && !up)
        return time;

    // Works on multiples of size in the year number. For decades, nearest takes 2025 to 2020
    // (remainder 5 is not above 5) and 2026 to 2030. Up keeps 1 January 2020 at midnight, but
    // moves one second later to 2030.
    auto years = [&](int64_t size, int64_t threshold) {
        int64_t r = Y % size, cut = Y - r;
        if (nearest)
            return QelTime_make(r > threshold ? cut + size : cut, 1, 1, 0, 0, 0);
        if (down)
            return QelTime_make(cut, 1, 1, 0, 0, 0);
        bool after = r || M - 1 || D - 1 || h || m || s != 0;
        return QelTime_make(after ? cut + size : cut, 1, 1, 0, 0, 0);
    };
    // cut is the last multiple of size. With quarter hours, minute 52 has remainder 7 and goes to
    // 45, while minute 53 has remainder 8 and goes to 60, which QelTime_make carries into the next
    // hour.
    auto minutes = [&](int64_t size, int64_t threshold) {
        int64_t cut = m / size * size;
        if (nearest)
            return QelTime_make(Y, M, D, h, m % size > threshold ? cut + size : cut, 0);
        if (down)
            return QelTime_make(Y, M, D, h, cut, 0);
        return QelTime_make(Y, M, D, h, (m % size || s != 0) ? cut + size : cut, 0);
    };

    switch (unit)
    {
    case QelTimeUnit_Millennium: return years(1000, 500);
    case QelTimeUnit_Century: return years(100, 50);
    case QelTimeUnit_Decade: return years(10, 5);
    case QelTimeUnit_Year:
        if (nearest)
            return QelTime_make(M > 6 ? Y + 1 : Y, 1, 1, 0, 0, 0);
        if (down)
            return QelTime_make(Y, 1, 1, 0, 0, 0);
        return QelTime_make((M - 1 || D - 1 || h || m || s != 0) ? Y + 1 : Y, 1, 1, 0, 0, 0);
    case QelTimeUnit_Quarter: {
        // The quarter's first month: May gives (5 - 1) / 3 * 3 + 1 = 4. Nearest moves on only from
        // the quarter's third month, and from December it reaches month 13, next January.
        int64_t first = (M - 1) / 3 * 3 + 1;
        if (nearest)
            return QelTime_make(Y, (M - 1) % 3 == 2 ? first + 3 : first, 1, 0, 0, 0);
        if (down)
            return QelTime_make(Y, first, 1, 0, 0, 0);
        return QelTime_make(Y, ((M - 1) % 3 || D - 1 || h || m || s != 0) ? first + 3 : first, 1, 0, 0, 0);
    }
    case QelTimeUnit_Month:
        if (nearest)
            return QelTime_make(Y, D > 15 ? M + 1 : M, 1, 0, 0, 0);
        if (down)
            return QelTime_make(Y, M, 1, 0, 0, 0);
        return QelTime_make(Y, (D - 1 || h || m || s != 0) ? M + 1 : M, 1, 0, 0, 0);
    case QelTimeUnit_WeekSunday:
        // Sunday to Wednesday go back and Thursday to Saturday go forward. The day may leave the
        // month: Monday the 1st gives day 0, the last day of the month before.
        if (nearest)
            return QelTime_make(Y, M, W < 4 ? D - W : D + 7 - W, 0, 0, 0);
        if (down)
            return QelTime_make(Y, M, D - W, 0, 0, 0);
        return QelTime_make(Y, M, (W || h || m || s != 0) ? D + 7 - W : D - W, 0, 0, 0);
    case QelTimeUnit_WeekMonday: {
        // Sunday counts as 7 so that it closes the week. For Sunday the 10th, down gives 10 + 1 -
        // 7 = 4 and nearest gives 10 + 8 - 7 = 11.
        int64_t w = W == 0 ? 7 : W;
        if (nearest)
            return QelTime_make(Y, M, w < 5 ? D + 1 - w : D + 8 - w, 0, 0, 0);
        if (down)
            return QelTime_make(Y, M, D + 1 - w, 0, 0, 0);
        return QelTime_make(Y, M, (w - 1 || h || m || s != 0) ? D + 8 - w : D + 1 - w, 0, 0, 0);
    }
    case QelTimeUnit_Day:
        // Only the hour counts, so 12:59 still goes back to midnight and 13:00 goes forward.
        if (nearest)
            return QelTime_make(Y, M, h > 12 ? D + 1 : D, 0, 0, 0);
        if (down)
            return QelTime_make(Y, M, D, 0, 0, 0);
        return QelTime_make(Y, M, (h || m || s != 0) ? D + 1 : D, 0, 0, 0);
    case QelTimeUnit_Hour:
        if (nearest)
            return QelTime_make(Y, M, D, m > 30 ? h + 1 : h, 0, 0);
        if (down)
            return QelTime_make(Y, M, D, h, 0, 0);
        return QelTime_make(Y, M, D, (m || s != 0) ? h + 1 : h, 0, 0);
    case QelTimeUnit_HalfHour: return minutes(30, 15);
    case QelTimeUnit_QuarterHour: return minutes(15, 7);
    case QelTimeUnit_Minute:
        if (nearest)
            return QelTime_make(Y, M, D, h, s > 30 ? m + 1 : m, 0);
        if (down)
            return QelTime_make(Y, M, D, h, m, 0);
        return QelTime_make(Y, M, D, h, s > 0 ? m + 1 : m, 0);
    case QelTimeUnit_Second:
        // Seconds need no calendar fields, so the value itself is rounded. Unlike the coarser
        // units, a half goes away from zero: 2.5 becomes 3.
        if (nearest)
            return round(time);
        if (down)
            return floor(time);
        return ceil(time);
    }
    return time;
}

// Gives the time of day in UTC, not local time, because multiples of 86400 from the start of 2001
// are UTC midnights. The sign is kept: an hour before 2001 gives -3600, which callers here adjust.
QelTime QelTime_removeDate(const QelTime time)
{
    return fmod(time, 86400);
}

// Measuring from the earliest time is enough: if all lie within the limit of it, any two lie
// within the limit of each other. An empty list counts as equal, and a NaN makes the result false.
bool QelTime_areEqualWithinTolerance(QelList_QelTime times, const double tolerance, const QelTimeUnit unit)
{
    size_t n = QelListGetCount_QelTime(times);
    const QelTime *t = QelListGetData_QelTime(times);
    double smallest = INFINITY;
    for (size_t i = 0; i < n; ++i)
    {
        if (isnan(t[i]))
            return false;
        if (t[i] < smallest)
            smallest = t[i];
    }
    // Months and longer units use their nominal length, so a tolerance of one month is always 30
    // days, or 2592000 s.
    double limit = tolerance * (double)QelTimeUnit_getSeconds(unit);
    for (size_t i = 0; i < n; ++i)
        if (!(fabs(t[i] - smallest) <= limit))
            return false;
    return true;
}

bool QelTime_areTimesOfDayEqualWithinTolerance(QelList_QelTime times, const double tolerance, const QelTimeUnit unit)
{
    size_t n = QelListGetCount_QelTime(times);
    const QelTime *t = QelListGetData_QelTime(times);
    // Times of day in 0 … 86400, also for times before 2001 (whose remainder is negative).
    auto timeOfDay = [](double time) {
        double d = QelTime_removeDate(time);
        return d < 0 ? d + 86400 : d;
    };
    double smallest = INFINITY;
    for (size_t i = 0; i < n; ++i)
    {
        if (isnan(t[i]))
            return false;
        smallest = fmin(smallest, timeOfDay(t[i]));
    }
    double limit = tolerance * (double)QelTimeUnit_getSeconds(unit);
    for (size_t i = 0; i < n; ++i)
    {
        double d = timeOfDay(t[i]);
        // The second test handles midnight. With 86390 (23:59:50) and 5, the plain difference is
        // 86385, but 86390 - 86400 - 5 is -15, so a limit of 20 s accepts them.
        if (!(fabs(d - smallest) <= limit) && !(fabs(d - 86400 - smallest) <= limit))
            return false;
    }
    return true;
}

bool QelTime_isTimeOfDayLessThan(const QelTime a, const QelTime b, const QelTime startOfDay)
{
    double start = QelTime_removeDate(startOfDay);
    // Shifts the day so that it begins at start. With a 04:00 start (14400), 23:00 becomes 68400
    // and 02:00 becomes 79200, so 23:00 comes first. Adding 86400 keeps the sum positive when the
    // remainders are not negative.
    return fmod(86400 + QelTime_removeDate(a) - start, 86400) < fmod(86400 + QelTime_removeDate(b) - start, 86400);
}
