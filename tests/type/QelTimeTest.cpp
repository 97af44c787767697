// Tests of the date-time value and the time unit, under TZ=UTC and under a zone with daylight
// saving time: making from components, reading every listed form, writing every output format,
// rounding to each unit with each method, tolerances, the value-text contract and the lists.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <time.h>

#include <string>

#include "tests/type/QelTextTestSupport.h"
#include "type/QelTime.h"
#include "type/list/QelList_QelTime.h"
#include "type/list/QelList_QelTimeUnit.h"

namespace {

// Unix time of 2001-01-01 00:00:00 UTC, where the date-time value under test has its zero.
// Subtracting it turns a Unix time into that scale.
const double kEpoch = 978307200;
// Central European time, written out so the test needs no zone database: CET, CEST in summer.
const char *const kDstZone = "CET-1CEST,M3.5.0,M10.5.0/3";

// Sets one environment variable for a scope and puts back what was there before. Scopes may nest,
// as when a test sets LC_ALL over the fixture's value, provided the inner one ends first. Each
// restores the value it found, so ending them in another order would leave a wrong value behind.
struct ScopedEnv
{
    std::string name, old;
    // Tells a variable that was unset from one that was set to an empty string, so that the
    // destructor can restore either state.
    bool had;
    ScopedEnv(const char *n, const char *value) : name(n)
    {
        const char *o = getenv(n);
        had = o != nullptr;
        // The text is copied before setenv runs, because the pointer from getenv may no longer be
        // valid once the variable changes.
        if (had)
            old = o;
        setenv(n, value, 1);
        // The C library keeps its zone data from the last time it read TZ, so a changed TZ needs
        // this call to take effect reliably. For other variables it changes nothing.
        tzset();
    }
    ~ScopedEnv()
    {
        if (had)
            setenv(name.c_str(), old.c_str(), 1);
        else
            unsetenv(name.c_str());
        // Loads the restored zone again. Without it, later code in the process could go on using
        // the zone of this scope.
        tzset();
    }
};

// Runs each test once per zone.
class Time : public HeapCheckedTest, public ::testing::WithParamInterface<const char *>
{
protected:
    // The zone and locale are set before the test body runs, so each QelTime_make in a body, even
    // one in a table of cases, already works in the zone of the current parameter.
    void SetUp() override
    {
        HeapCheckedTest::SetUp();
        zone = std::make_unique<ScopedEnv>("TZ", GetParam());
        locale = std::make_unique<ScopedEnv>("LC_ALL", "en_US.UTF-8");
    }
    void TearDown() override
    {
        // Undone in the reverse order of SetUp, and before the base class ends, so the environment
        // is back to its former state by then.
        locale.reset();
        zone.reset();
        HeapCheckedTest::TearDown();
    }
    // Compares the text, not the pointer. Any parameter other than "UTC" is taken to be the zone
    // with daylight saving time.
    bool dst() const { return std::string(GetParam()) != "UTC"; }
    // The zone's offset from UTC in hours for a winter and a summer instant.
    double winterOffset() const { return dst() ? 1 : 0; }
    // Hours ahead of UTC, so a UTC instant is the local clock time minus this offset: 12:00 on 1
    // July in the daylight saving zone is 10:00 UTC.
    double summerOffset() const { return dst() ? 2 : 0; }
    // Pointers, because the variables are set in SetUp and not when the fixture is constructed.
    std::unique_ptr<ScopedEnv> zone, locale;
};

// Seconds since 2001 of a UTC calendar instant.
double Utc(int y, int mo, int d, int h, int mi, double s)
{
    // Zeroing the struct leaves tm_sec at 0. The seconds are added at the end as a double, since
    // tm_sec is an integer and would lose the fraction.
    struct tm f = {};
    f.tm_year = y - 1900;
    f.tm_mon = mo - 1;
    f.tm_mday = d;
    f.tm_hour = h;
    f.tm_min = mi;
    // timegm reads the fields as UTC whatever TZ says, which gives the tests an expected value
    // that does not depend on the zone handling they check.
    return (double)timegm(&f) - kEpoch + s;
}

// Compares local components with independent UTC instants. Components out of range carry over:
// month 13 of 2020 is January 2021, and 30 February 2020 is 1 March, because that February has 29
// days.
TEST_P(Time, MakesFromLocalComponents)
{
    EXPECT_EQ(QelTime_make(2020, 1, 2, 3, 4, 5.5), Utc(2020, 1, 2, 3, 4, 5.5) - winterOffset() * 3600);
    EXPECT_EQ(QelTime_make(2020, 7, 1, 12, 0, 0), Utc(2020, 7, 1, 12, 0, 0) - summerOffset() * 3600);
    EXPECT_EQ(QelTime_make(2020, 13, 1, 0, 0, 0), QelTime_make(2021, 1, 1, 0, 0, 0));
    EXPECT_EQ(QelTime_make(2020, 2, 30, 0, 0, 0), QelTime_make(2020, 3, 1, 0, 0, 0));
    EXPECT_EQ(QelTime_make(2001, 1, 1, 0, 0, 0), -winterOffset() * 3600);
    EXPECT_EQ(QelTime_make(1900, 3, 1, 0, 0, 0), Utc(1900, 3, 1, 0, 0, 0) - winterOffset() * 3600);
    EXPECT_TRUE(QelTime_isLeapYear(2000));
    EXPECT_TRUE(QelTime_isLeapYear(2024));
    EXPECT_FALSE(QelTime_isLeapYear(1900));
    EXPECT_FALSE(QelTime_isLeapYear(2023));
    // Two seconds of slack, since the clock is read twice and time() drops the fraction of a
    // second.
    double now = QelTime_getCurrent();
    EXPECT_NEAR(now, (double)time(nullptr) - kEpoch, 2);
}

// The week is the ISO week, which can belong to another year than the date: Sunday 2021-01-03 has
// year 2021 but week 53, the last week of 2020. Day of year counts from 1, so 1 July 2020 is 182 +
// 1 = 183.
TEST_P(Time, SplitsIntoLocalComponents)
{
    struct Case
    {
        QelTime time;
        int64_t year, dayOfYear, month, day, week;
        QelWeekday weekday;
        int64_t hour, minute;
        double second;
    } cases[] = {
        {QelTime_make(2020, 1, 2, 3, 4, 5.25), 2020, 2, 1, 2, 1, QelWeekday_Thursday, 3, 4, 5.25},
        {QelTime_make(2021, 1, 3, 23, 59, 59.5), 2021, 3, 1, 3, 53, QelWeekday_Sunday, 23, 59, 59.5},
        {QelTime_make(2020, 7, 1, 12, 0, 0), 2020, 183, 7, 1, 27, QelWeekday_Wednesday, 12, 0, 0},
        {QelTime_make(1999, 12, 31, 23, 59, 30.5), 1999, 365, 12, 31, 52, QelWeekday_Friday, 23, 59, 30.5},
    };
    for (const Case &c : cases)
    {
        int64_t y, doy, mo, d, w, h, mi;
        QelWeekday wd;
        double s;
        ASSERT_TRUE(QelTime_getComponents(c.time, &y, &doy, &mo, &d, &w, &wd, &h, &mi, &s));
        EXPECT_EQ(y, c.year);
        EXPECT_EQ(doy, c.dayOfYear);
        EXPECT_EQ(mo, c.month);
        EXPECT_EQ(d, c.day);
        EXPECT_EQ(w, c.week);
        EXPECT_EQ(wd, c.weekday);
        EXPECT_EQ(h, c.hour);
        EXPECT_EQ(mi, c.minute);
        EXPECT_DOUBLE_EQ(s, c.second);
    }
    // Each output pointer is optional; a call that asks for nothing still reports success for a
    // valid time.
    EXPECT_TRUE(
        QelTime_getComponents(0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    // A marker value. The three failing calls below must leave it alone, which shows that outputs
    // are not written when the time is NaN, infinite or too large for a calendar date.
    int64_t y = 7;
    EXPECT_FALSE(
        QelTime_getComponents(NAN, &y, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_FALSE(
        QelTime_getComponents(INFINITY, &y, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_FALSE(
        QelTime_getComponents(1e300, &y, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(y, 7);
}

TEST_P(Time, SummaryShowsLocalTimeToHundredths)
{
    // Nonzero only in the daylight saving zone, where time 0 is 01:00 local on 2001-01-01.
    double h = winterOffset();
    // 7.125 is exact in binary, so it is a true tie, and .13 shows that ties round up and not to
    // the even .12. The last row lies before 2001 in both zones, so its value is negative, and the
    // fraction must still count forward from the second: .50 after 23:59:59.
    struct Case
    {
        QelTime time;
        std::string expected;
    } cases[] = {
        {QelTime_make(2001, 1, 1, 0, 0, 0), "2001-01-01 00:00:00.00"},
        {QelTime_make(2020, 7, 1, 12, 0, 7.125), "2020-07-01 12:00:07.13"},
        // 59.996 s carries into the next minute, it is not "60.00".
        {QelTime_make(2020, 1, 1, 10, 0, 59.996), "2020-01-01 10:01:00.00"},
        {QelTime_make(2020, 12, 31, 23, 59, 59.999), "2021-01-01 00:00:00.00"},
        {QelTime_make(2020, 1, 1, 10, 0, 59.994), "2020-01-01 10:00:59.99"},
        {QelTime_make(2000, 12, 31, 23, 59, 59.5), "2000-12-31 23:59:59.50"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Taken(QelTime_getSummary(c.time)), c.expected) << c.time;
    EXPECT_EQ(Taken(QelTime_getSummary(0)), h ? "2001-01-01 01:00:00.00" : "2001-01-01 00:00:00.00");
    EXPECT_EQ(Taken(QelTime_getSummary(NAN)), "Unknown");
    EXPECT_EQ(Taken(QelTime_getSummary(INFINITY)), "Unknown");
    EXPECT_EQ(Taken(QelTime_getSummary(1e300)), "Unknown");
}

// The value text is JSON. Finite times are numbers, and NaN and the infinities, which JSON numbers
// cannot express, are quoted strings.
TEST_P(Time, ValueTextRoundTripsAndWritesNonFiniteAsStrings)
{
    // Exact equality is intended: the text must carry enough digits to give back the same double,
    // even for 1e-3, which has no exact binary form.
    for (double t : {0.0, 0.5, -123456.25, 6.3e8, 1e-3})
    {
        std::string text = Taken(QelTime_getString(t));
        EXPECT_EQ(QelTime_makeFromString(text.c_str()), t) << text;
    }
    EXPECT_EQ(Taken(QelTime_getString(NAN)), "\"nan\"");
    EXPECT_EQ(Taken(QelTime_getString(INFINITY)), "\"inf\"");
    EXPECT_EQ(Taken(QelTime_getString(-INFINITY)), "\"-inf\"");
    EXPECT_TRUE(isnan(QelTime_makeFromString("\"nan\"")));
    EXPECT_EQ(QelTime_makeFromString("\"inf\""), INFINITY);
    // Text that cannot be parsed gives 0, not NaN, unlike the date readers tested further down.
    EXPECT_EQ(QelTime_makeFromString("{"), 0);
    EXPECT_EQ(QelTime_makeFromString(""), 0);
    EXPECT_EQ(QelTime_makeFromString("42"), 42);
    EXPECT_EQ(QelTime_makeFromJson(nullptr), 0);
    EXPECT_TRUE(QelTime_areEqual(1.5, 1.5));
    // NaN is unequal to itself, as in ordinary floating-point comparison, so the NaN checks in
    // these tests use isnan.
    EXPECT_FALSE(QelTime_areEqual(NAN, NAN));
    EXPECT_TRUE(QelTime_isLessThan(1, 2));
    EXPECT_FALSE(QelTime_isLessThan(2, 2));

    QelList_QelTime list = QelList_QelTime_makeFromString("[3.5,\"nan\",1]");
    // The list is changed and read several times below, so the test holds its own reference until
    // the release at the end.
    QelList_QelTime_retain(list);
    ASSERT_EQ(QelListGetCount_QelTime(list), 3u);
    std::string written = Taken(QelList_QelTime_getString(list));
    // The number 1 was read without a fraction but is written as 1.0.
    EXPECT_EQ(written, "[3.5,\"nan\",1.0]");
    Held back(QelList_QelTime_makeFromString(written.c_str()));
    // List positions start at 1, so 3.5 is at 1 and NaN at 2.
    EXPECT_EQ(QelListGetValue_QelTime((QelList_QelTime)back.p, 1), 3.5);
    EXPECT_TRUE(isnan(QelListGetValue_QelTime((QelList_QelTime)back.p, 2)));
    // The NaN is taken out before sorting, because it is neither less than nor greater than any
    // number and so has no place in the order.
    QelListRemoveValue_QelTime(list, 2);
    QelListSort_QelTime(list);
    EXPECT_EQ(Taken(QelList_QelTime_getString(list)), "[1.0,3.5]");
    QelList_QelTime_release(list);
}

TEST_P(Time, ReadsIsoAndRfc822Forms)
{
    // The texts in the table name their own zone, so the results are the same under both test
    // zones.
    double iso = Utc(2020, 1, 2, 3, 4, 5);
    // An offset is subtracted to reach UTC: 03:04:05 +0100 is 02:04:05 UTC, or iso - 3600. A text
    // without seconds means second 0, hence iso - 5. Trailing spaces are accepted, but other text
    // left after the date makes the whole reading fail with NaN.
    struct Case
    {
        QelTime (*reader)(const char *);
        const char *text;
        double expected;  // NaN: does not fit
    } cases[] = {
        {QelTime_makeFromISO8601, "2020-01-02T03:04:05Z", iso},
        {QelTime_makeFromISO8601, "2020-01-02 03:04:05Z", iso},
        {QelTime_makeFromISO8601, "2020-01-02T03:04:05+00:00", iso},
        {QelTime_makeFromISO8601, "2020-01-02 03:04:05+00:00  ", iso},
        {QelTime_makeFromISO8601, "2020-01-02T03:04:05Zulu", NAN},
        {QelTime_makeFromISO8601, "1900-01-01T00:00:00Z", Utc(1900, 1, 1, 0, 0, 0)},  // a real year
        {QelTime_makeFromISO8601, "", NAN},
        {QelTime_makeFromISO8601, nullptr, NAN},
        {QelTime_makeFromRFC822, "Thu, 02 Jan 2020 03:04:05 +0100", iso - 3600},
        {QelTime_makeFromRFC822, "Thu, 02 Jan 2020 03:04:05 +0100   ", iso - 3600},
        {QelTime_makeFromRFC822, "Thu, 02 Jan 2020 03:04:05 +0100 x", NAN},
        {QelTime_makeFromRFC822, "Thu, 02 Jan 2020 03:04:05 GMT", iso},  // the common form
        {QelTime_makeFromRFC822, "Thu, 02 Jan 2020 03:04 GMT", iso - 5},
        {QelTime_makeFromRFC822, "Thu, 02 Jan 2020 03:04 UTC", iso - 5},
        {QelTime_makeFromRFC822, "Thu, 02 Jan 2020 03:04 XYZ", NAN},
        {QelTime_makeFromRFC822, "Mon, 01 Jan 1900 00:00:00 +0000", Utc(1900, 1, 1, 0, 0, 0)},
        {QelTime_makeFromRFC822, "2020-01-02T03:04:05Z", NAN},
    };
    for (const Case &c : cases)
    {
        double got = c.reader(c.text);
        // A NaN result needs its own branch, since EXPECT_EQ on two NaNs fails.
        if (isnan(c.expected))
            EXPECT_TRUE(isnan(got)) << (c.text ? c.text : "(null)") << " gave " << got;
        else
            EXPECT_EQ(got, c.expected) << c.text;
    }
    // The local zone's own names, standard and daylight saving.
    if (dst())
    {
        // Each name carries its own offset: CET is one hour ahead of UTC and CEST two, so 12:00
        // CEST is 10:00 UTC. The names are tried only where the local zone defines them.
        EXPECT_EQ(QelTime_makeFromRFC822("Thu, 02 Jan 2020 03:04:05 CET"), iso - 3600);
        EXPECT_EQ(QelTime_makeFromRFC822("Wed, 01 Jul 2020 12:00:00 CEST"), Utc(2020, 7, 1, 10, 0, 0));
    }
}

TEST_P(Time, WritesEveryFormat)
{
    // Noon UTC on a Thursday, so the date is the same in both zones.
    QelTime t = Utc(2020, 1, 2, 12, 4, 5);
    // 12:04 UTC is 13:04 in the daylight saving zone, since January has the winter offset. That is
    // 01 on a 12-hour clock, and both zones are in PM.
    std::string hour = dst() ? "01" : "12";
    std::string hour24 = dst() ? "13" : "12";
    std::string ampm = "PM";
    // The sortable form is in UTC whatever the zone and locale, while the others use local time.
    // The locale decides the clock: en_US gives 12-hour text even for the 24-hour formats, and
    // de_DE the reverse. Days below 10 are padded with a space in the long and short dates, hence
    // two spaces in "Jan  2".
    struct Case
    {
        const char *locale;
        QelTimeFormat format;
        std::string expected;
    } cases[] = {
        {"en_US", QelTimeFormat_Sortable, "2020-01-02 12:04:05Z"},
        {"en_US", QelTimeFormat_DateTime12, "01/02/2020 " + hour + ":04:05 " + ampm},
        {"en_US", QelTimeFormat_DateTime24, "01/02/2020 " + hour + ":04:05 " + ampm},  // en_US's clock is 12-hour
        {"en_US", QelTimeFormat_DateTimeShort12, "Jan  2, 2020 " + hour + ":04:05 " + ampm},
        {"en_US", QelTimeFormat_DateTimeShort24, "Jan  2, 2020 " + hour + ":04:05 " + ampm},
        {"en_US", QelTimeFormat_DateTimeLong12, "Thursday, January  2, 2020 " + hour + ":04:05 " + ampm},
        {"en_US", QelTimeFormat_DateTimeLong24, "Thursday, January  2, 2020 " + hour + ":04:05 " + ampm},
        {"en_US", QelTimeFormat_Date, "01/02/2020"},
        {"en_US", QelTimeFormat_DateShort, "Jan  2, 2020"},
        {"en_US", QelTimeFormat_DateLong, "Thursday, January  2, 2020"},
        {"en_US", QelTimeFormat_Time12, hour + ":04:05 " + ampm},
        {"en_US", QelTimeFormat_Time24, hour + ":04:05 " + ampm},
        {"de_DE", QelTimeFormat_Sortable, "2020-01-02 12:04:05Z"},
        {"de_DE", QelTimeFormat_DateTime24, "02.01.2020 " + hour24 + ":04:05"},
        {"de_DE", QelTimeFormat_DateTime12, "02.01.2020 " + hour24 + ":04:05"},  // no 12-hour clock: its own
        {"de_DE", QelTimeFormat_DateLong, "Donnerstag, Januar  2, 2020"},
        {"de_DE.UTF-8", QelTimeFormat_Time24, hour24 + ":04:05"},
        {"fr-FR", QelTimeFormat_Date, "02/01/2020"},
        {"C", QelTimeFormat_Date, "01/02/20"},
        {"xx_NOWHERE", QelTimeFormat_Date, "01/02/20"},  // missing: C.UTF-8
        {"", QelTimeFormat_Time24, hour24 + ":04:05"},
    };
    // TakenText copies each result and disposes of it, so the texts do not pile up until the end
    // of the test.
    for (const Case &c : cases)
        EXPECT_EQ(TakenText(QelTime_formatWithLocale(t, c.format, c.locale)), c.expected)
            << c.locale << " " << c.format;
    // Formats run from 0 to 11, so 12 is the first value outside the range. It gives null, as a
    // NaN time does.
    EXPECT_EQ(QelTime_formatWithLocale(t, (QelTimeFormat)12, "en_US"), nullptr);
    EXPECT_EQ(QelTime_formatWithLocale(NAN, QelTimeFormat_Date, "en_US"), nullptr);
    // Asks only that a null locale still gives a text, since TakenText returns "(null)" for a null
    // pointer.
    EXPECT_NE(TakenText(QelTime_formatWithLocale(t, QelTimeFormat_Date, nullptr)), "(null)");
    // Without a locale argument the format follows LC_ALL. This hides the fixture's en_US until
    // the test body ends.
    ScopedEnv german("LC_ALL", "de_DE.UTF-8");
    EXPECT_EQ(TakenText(QelTime_format(t, QelTimeFormat_Date)), "02.01.2020");

    locale_t c = newlocale(LC_ALL_MASK, "C", (locale_t)0);
    EXPECT_EQ(QelTime_stringForFormat((QelTimeFormat)12, c), nullptr);
    // The full year %Y becomes %y and the rest of the pattern stays as it is. Taken frees the
    // final string.
    EXPECT_EQ(Taken(QelTime_changeTo2DigitYear(QelTime_stringForFormat(QelTimeFormat_DateLong, c))), "%A, %B %e, %y");
    freelocale(c);
}

TEST_P(Time, ReadsBackEveryFormatItWrites)
{
    // Whole seconds in winter and in summer; date-only forms read back local midnight, time-only
    // forms the time on 1999-12-31.
    for (QelTime t : {QelTime_make(2020, 1, 2, 15, 4, 5), QelTime_make(2021, 7, 30, 8, 9, 10)})
    {
        int64_t y, mo, d, h, mi;
        double s;
        QelTime_getComponents(t, &y, nullptr, &mo, &d, nullptr, nullptr, &h, &mi, &s);
        // Both expected values are built from local components and not by arithmetic on t, so each
        // gets the offset of its own day.
        QelTime midnight = QelTime_make(y, mo, d, 0, 0, 0);
        // For the July time this matters: the time-only text has no date and is read on a December
        // day, with the winter offset in place of the summer one.
        QelTime timeOnly = QelTime_make(1999, 12, 31, h, mi, s);
        for (const char *locale : {"en_US.UTF-8", "de_DE.UTF-8", "C.UTF-8"})
        {
            // Writing and reading are both called without a locale, so this one variable keeps
            // them on the same patterns.
            ScopedEnv l("LC_ALL", locale);
            for (int f = 0; f <= 11; ++f)
            {
                QelText text = QelTime_format(t, (QelTimeFormat)f);
                ASSERT_NE(text, nullptr);
                // Formats 7 to 9 hold only a date and 10 and 11 only a time; the rest hold both
                // and must give back t itself.
                QelTime expected = f == 7 || f == 8 || f == 9 ? midnight : (f >= 10 ? timeOnly : t);
                EXPECT_EQ(QelTime_makeFromUnknownFormat(text), expected) << locale << " format " << f << ": " << text;
                // Disposes of the text, which has to wait until here because the check above reads
                // it and prints it on failure.
                TakenText(text);
            }
        }
    }
    // Two-digit years are tried before four-digit ones (69 to 99 are 19xx, the rest 20xx).
    EXPECT_EQ(QelTime_makeFromUnknownFormat("01/02/20"), QelTime_make(2020, 1, 2, 0, 0, 0));
    EXPECT_EQ(QelTime_makeFromUnknownFormat("12/31/69 11:30:00 PM"), QelTime_make(1969, 12, 31, 23, 30, 0));
    // Reading 19 as a two-digit year would leave 76 over, so the four-digit form has to win here.
    EXPECT_EQ(QelTime_makeFromUnknownFormat("Jul  4, 1976"), QelTime_make(1976, 7, 4, 0, 0, 0));
    EXPECT_TRUE(isnan(QelTime_makeFromUnknownFormat("not a date")));
    EXPECT_TRUE(isnan(QelTime_makeFromUnknownFormat("")));
    EXPECT_TRUE(isnan(QelTime_makeFromUnknownFormat(nullptr)));
    // The trailing Z makes this UTC, so no local offset is taken off.
    EXPECT_EQ(QelTime_makeFromUnknownFormat("1900-03-01 00:00:00Z"), Utc(1900, 3, 1, 0, 0, 0));
}

TEST_P(Time, RoundsToEveryUnitWithEveryMethod)
{
    // Wednesday 2020-08-19 14:37:45.5 local.
    QelTime t = QelTime_make(2020, 8, 19, 14, 37, 45.5);
    // Local components and not finished times, so that one table serves both zones; make turns
    // them into instants in the current zone.
    struct Fields
    {
        int64_t y, mo, d, h, mi;
        double s;
    };
    // Down gives the start of the unit that holds t, and up the start of the next. Nearest picks
    // one of the two: 14:37 is past noon, so the day goes up to 20 August, and second 45.5 is past
    // the half minute, so the minute goes up to 14:38. The exact tie at half a second also goes
    // up.
    struct Case
    {
        QelTimeUnit unit;
        Fields nearest, down, up;
    } cases[] = {
        {QelTimeUnit_Millennium, {2000, 1, 1, 0, 0, 0}, {2000, 1, 1, 0, 0, 0}, {3000, 1, 1, 0, 0, 0}},
        {QelTimeUnit_Century, {2000, 1, 1, 0, 0, 0}, {2000, 1, 1, 0, 0, 0}, {2100, 1, 1, 0, 0, 0}},
        {QelTimeUnit_Decade, {2020, 1, 1, 0, 0, 0}, {2020, 1, 1, 0, 0, 0}, {2030, 1, 1, 0, 0, 0}},
        {QelTimeUnit_Year, {2021, 1, 1, 0, 0, 0}, {2020, 1, 1, 0, 0, 0}, {2021, 1, 1, 0, 0, 0}},
        {QelTimeUnit_Quarter, {2020, 7, 1, 0, 0, 0}, {2020, 7, 1, 0, 0, 0}, {2020, 10, 1, 0, 0, 0}},
        {QelTimeUnit_Month, {2020, 9, 1, 0, 0, 0}, {2020, 8, 1, 0, 0, 0}, {2020, 9, 1, 0, 0, 0}},
        {QelTimeUnit_WeekSunday, {2020, 8, 16, 0, 0, 0}, {2020, 8, 16, 0, 0, 0}, {2020, 8, 23, 0, 0, 0}},
        {QelTimeUnit_WeekMonday, {2020, 8, 17, 0, 0, 0}, {2020, 8, 17, 0, 0, 0}, {2020, 8, 24, 0, 0, 0}},
        {QelTimeUnit_Day, {2020, 8, 20, 0, 0, 0}, {2020, 8, 19, 0, 0, 0}, {2020, 8, 20, 0, 0, 0}},
        {QelTimeUnit_Hour, {2020, 8, 19, 15, 0, 0}, {2020, 8, 19, 14, 0, 0}, {2020, 8, 19, 15, 0, 0}},
        {QelTimeUnit_HalfHour, {2020, 8, 19, 14, 30, 0}, {2020, 8, 19, 14, 30, 0}, {2020, 8, 19, 15, 0, 0}},
        {QelTimeUnit_QuarterHour, {2020, 8, 19, 14, 30, 0}, {2020, 8, 19, 14, 30, 0}, {2020, 8, 19, 14, 45, 0}},
        {QelTimeUnit_Minute, {2020, 8, 19, 14, 38, 0}, {2020, 8, 19, 14, 37, 0}, {2020, 8, 19, 14, 38, 0}},
        {QelTimeUnit_Second, {2020, 8, 19, 14, 37, 46}, {2020, 8, 19, 14, 37, 45}, {2020, 8, 19, 14, 37, 46}},
    };
    auto make = [](const Fields &f) { return QelTime_make(f.y, f.mo, f.d, f.h, f.mi, f.s); };
    for (const Case &c : cases)
    {
        EXPECT_EQ(QelTime_round(t, c.unit, QelRoundingMethod_Nearest), make(c.nearest)) << "nearest " << c.unit;
        EXPECT_EQ(QelTime_round(t, c.unit, QelRoundingMethod_Down), make(c.down)) << "down " << c.unit;
        EXPECT_EQ(QelTime_round(t, c.unit, QelRoundingMethod_Up), make(c.up)) << "up " << c.unit;
    }

    // Just under halfway through both June and the year, so nearest goes down for each, in
    // contrast to the August time above.
    QelTime midJune = QelTime_make(2020, 6, 15, 12, 30, 0);
    EXPECT_EQ(QelTime_round(midJune, QelTimeUnit_Year, QelRoundingMethod_Nearest), QelTime_make(2020, 1, 1, 0, 0, 0));
    EXPECT_EQ(QelTime_round(midJune, QelTimeUnit_Month, QelRoundingMethod_Nearest), QelTime_make(2020, 6, 1, 0, 0, 0));
    EXPECT_EQ(QelTime_round(midJune, QelTimeUnit_Day, QelRoundingMethod_Up), QelTime_make(2020, 6, 16, 0, 0, 0));
    QelTime newYear = QelTime_make(2020, 1, 1, 0, 0, 0);
    // A time already on a boundary stays put when rounded up. The same instant is no millennium
    // boundary, so there it moves on to 3000.
    EXPECT_EQ(QelTime_round(newYear, QelTimeUnit_Year, QelRoundingMethod_Up), newYear);
    EXPECT_EQ(QelTime_round(newYear, QelTimeUnit_Millennium, QelRoundingMethod_Up), QelTime_make(3000, 1, 1, 0, 0, 0));
    // Sunday is the last day of a week that starts on Monday, so down goes back six days to 15
    // June. It is the first day of a week that starts on Sunday, and at 18:00 that week has begun,
    // so up gives 28 June.
    QelTime sunday = QelTime_make(2020, 6, 21, 18, 0, 0);
    EXPECT_EQ(QelTime_round(sunday, QelTimeUnit_WeekMonday, QelRoundingMethod_Down),
              QelTime_make(2020, 6, 15, 0, 0, 0));
    EXPECT_EQ(QelTime_round(sunday, QelTimeUnit_WeekSunday, QelRoundingMethod_Up), QelTime_make(2020, 6, 28, 0, 0, 0));
    // Across the end of summer time the day still starts at local midnight.
    EXPECT_EQ(QelTime_round(QelTime_make(2020, 10, 25, 18, 0, 0), QelTimeUnit_Day, QelRoundingMethod_Down),
              QelTime_make(2020, 10, 25, 0, 0, 0));
    EXPECT_EQ(QelTime_round(QelTime_make(2020, 12, 20, 0, 0, 0), QelTimeUnit_Month, QelRoundingMethod_Nearest),
              QelTime_make(2021, 1, 1, 0, 0, 0));
    // An unknown unit or method returns the time unchanged, fraction included.
    EXPECT_EQ(QelTime_round(t, (QelTimeUnit)99, QelRoundingMethod_Down), t);
    EXPECT_EQ(QelTime_round(t, QelTimeUnit_Day, (QelRoundingMethod)9), t);
    EXPECT_TRUE(isnan(QelTime_round(NAN, QelTimeUnit_Day, QelRoundingMethod_Down)));
}

TEST_P(Time, ComparesWithinTolerances)
{
    // Builds a new list for one case. The caller wraps it in Held, which disposes of it at the end
    // of each pass.
    auto list = [](std::initializer_list<double> values) {
        QelList_QelTime l = QelListCreate_QelTime();
        for (double v : values)
            QelListAppendValue_QelTime(l, v);
        return l;
    };
    // One minute before midnight UTC, so that adding 120 seconds crosses into the next day. The
    // times of day compared here are UTC ones, so the results do not change with the test zone.
    QelTime base = Utc(2020, 1, 1, 23, 59, 0);
    // The tolerance is multiplied by the unit and includes its limit: 120 seconds fit in 2
    // minutes, 121 do not. It covers the whole spread of the list, in whatever order the times
    // stand. Times of day wrap at midnight, so 23:59 and 00:01 are 2 minutes apart even on
    // different days. A NaN makes the list unequal however large the tolerance.
    struct Case
    {
        std::initializer_list<double> times;
        double tolerance;
        QelTimeUnit unit;
        bool equal, timesOfDayEqual;
    } cases[] = {
        {{}, 0, QelTimeUnit_Second, true, true},
        {{base}, 0, QelTimeUnit_Second, true, true},
        {{base, base + 120, base + 60}, 2, QelTimeUnit_Minute, true, true},
        {{base, base + 121}, 2, QelTimeUnit_Minute, false, false},
        {{base, base + 120}, 3, QelTimeUnit_Minute, true, true},  // 23:59 and 00:01
        {{base, base + 86400 + 120}, 3, QelTimeUnit_Minute, false, true},  // another day, same time
        {{base, base + 120}, 1, QelTimeUnit_Minute, false, false},
        {{base, NAN}, 100, QelTimeUnit_Millennium, false, false},
        {{Utc(2000, 12, 30, 0, 1, 0), Utc(2001, 1, 5, 23, 59, 0)},
         3,
         QelTimeUnit_Minute,
         false,
         true},  // before 2001 too
    };
    for (const Case &c : cases)
    {
        Held l(list(c.times));
        EXPECT_EQ(QelTime_areEqualWithinTolerance((QelList_QelTime)l.p, c.tolerance, c.unit), c.equal);
        EXPECT_EQ(QelTime_areTimesOfDayEqualWithinTolerance((QelList_QelTime)l.p, c.tolerance, c.unit),
                  c.timesOfDayEqual);
    }
    // A null list counts as equal, like an empty one.
    EXPECT_TRUE(QelTime_areEqualWithinTolerance(nullptr, 0, QelTimeUnit_Second));

    EXPECT_EQ(QelTime_removeDate(Utc(2020, 1, 1, 1, 0, 0)), 3600);
    // The remainder keeps its sign, so a minute before 2001 gives -60 and not 86340.
    EXPECT_EQ(QelTime_removeDate(-60), -60);
    // The third argument below is where the day starts. With a start at 06:00, noon is 6 hours in
    // and 02:00 is 20 hours in, so noon is the smaller. Equal times are not less than each other.
    QelTime six = Utc(2020, 1, 1, 6, 0, 0), noon = Utc(2020, 1, 1, 12, 0, 0), two = Utc(2020, 1, 2, 2, 0, 0);
    EXPECT_TRUE(QelTime_isTimeOfDayLessThan(six, noon, 0));
    EXPECT_TRUE(QelTime_isTimeOfDayLessThan(noon, two, six));  // 02:00 comes late in a day starting at 06:00
    EXPECT_FALSE(QelTime_isTimeOfDayLessThan(two, noon, six));
    EXPECT_FALSE(QelTime_isTimeOfDayLessThan(noon, noon, six));
}

// Test names may hold only letters, digits and underscores, so the zone text cannot serve as one.
// The index picks the name: 0 is UTC and 1 the daylight saving zone.
INSTANTIATE_TEST_SUITE_P(Zones, Time, ::testing::Values("UTC", kDstZone),
                         [](const auto &info) { return std::string(info.index ? "DaylightSaving" : "Utc"); });

// Has no zone parameter, since the unit checks do not involve the local zone; they run once.
class TimeUnit : public HeapCheckedTest
{};

TEST_F(TimeUnit, KeysSummariesAndLengthsFromOneTable)
{
    // Lengths are fixed numbers of seconds that ignore the calendar: a year is 365 × 86400 =
    // 31536000, with no leap day, and a month is 30 × 86400 = 2592000.
    struct Case
    {
        QelTimeUnit unit;
        const char *key, *summary;
        int64_t seconds;
    } cases[] = {
        {QelTimeUnit_Millennium, "millennium", "Millennium", 31536000000},
        {QelTimeUnit_Century, "century", "Century", 3153600000},
        {QelTimeUnit_Decade, "decade", "Decade", 315360000},
        {QelTimeUnit_Year, "year", "Year", 31536000},
        {QelTimeUnit_Quarter, "quarter", "Quarter", 10454400},
        {QelTimeUnit_Month, "month", "Month", 2592000},
        {QelTimeUnit_WeekSunday, "week-sunday", "Week (Sunday\xE2\x80\x93Saturday)", 604800},
        {QelTimeUnit_WeekMonday, "week-monday", "Week (Monday\xE2\x80\x93Sunday)", 604800},
        {QelTimeUnit_Day, "day", "Day", 86400},
        {QelTimeUnit_Hour, "hour", "Hour", 3600},
        {QelTimeUnit_HalfHour, "half-hour", "Half Hour", 1800},
        {QelTimeUnit_QuarterHour, "quarter-hour", "Quarter Hour", 900},
        {QelTimeUnit_Minute, "minute", "Minute", 60},
        {QelTimeUnit_Second, "second", "Second", 1},
    };
    for (const Case &c : cases)
    {
        // The value text is the key in JSON quotes, and the same text must read back as the same
        // unit.
        std::string text = Taken(QelTimeUnit_getString(c.unit));
        EXPECT_EQ(text, std::string("\"") + c.key + "\"");
        EXPECT_EQ(QelTimeUnit_makeFromString(text.c_str()), c.unit);
        EXPECT_EQ(Taken(QelTimeUnit_getSummary(c.unit)), c.summary);
        EXPECT_EQ(QelTimeUnit_getSeconds(c.unit), c.seconds);
    }
    // Units outside the range fall back differently: the key and summary are those of the
    // millennium, but the length is 1 second.
    EXPECT_EQ(Taken(QelTimeUnit_getString((QelTimeUnit)14)), "\"millennium\"");
    EXPECT_EQ(Taken(QelTimeUnit_getSummary((QelTimeUnit)-1)), "Millennium");
    EXPECT_EQ(QelTimeUnit_getSeconds((QelTimeUnit)14), 1);
    // Keys are matched with their case, and numbers, null and broken JSON are not accepted as
    // units. Each of these reads as the millennium and not as an error.
    for (const char *wrong : {"\"Second\"", "3", "null", "{", ""})
        EXPECT_EQ(QelTimeUnit_makeFromString(wrong), QelTimeUnit_Millennium) << wrong;
    // The shorter unit is the lesser one, which is the reverse of the order in the list of allowed
    // values below.
    EXPECT_TRUE(QelTimeUnit_isLessThan(QelTimeUnit_Second, QelTimeUnit_Minute));
    EXPECT_FALSE(QelTimeUnit_isLessThan(QelTimeUnit_Minute, QelTimeUnit_Second));
    EXPECT_TRUE(QelTimeUnit_areEqual(QelTimeUnit_Day, QelTimeUnit_Day));

    Held all(QelTimeUnit_getAllowedValues());
    // Held keeps only an untyped pointer, so the list type has to be put back by a cast. The
    // reference stays with Held.
    QelList_QelTimeUnit units = (QelList_QelTimeUnit)all.p;
    ASSERT_EQ(QelListGetCount_QelTimeUnit(units), 14u);
    EXPECT_EQ(QelListGetValue_QelTimeUnit(units, 1), QelTimeUnit_Millennium);
    EXPECT_EQ(QelListGetValue_QelTimeUnit(units, 14), QelTimeUnit_Second);
    std::string text = Taken(QelList_QelTimeUnit_getString(units));
    Held back(QelList_QelTimeUnit_makeFromString(text.c_str()));
    // Compared before the sort below, which reorders the second list in place.
    EXPECT_TRUE(QelList_QelTimeUnit_areEqual(units, (QelList_QelTimeUnit)back.p));
    QelListSort_QelTimeUnit((QelList_QelTimeUnit)back.p);
    // Sorting brings the shortest unit to the front, where the allowed values had the millennium.
    EXPECT_EQ(QelListGetValue_QelTimeUnit((QelList_QelTimeUnit)back.p, 1), QelTimeUnit_Second);
}

}  // namespace
