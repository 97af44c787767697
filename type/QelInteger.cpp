// The integer value: JSON, value text, statistics, wrapping and random numbers.
// Random numbers come from glibc's arc4random (process-wide, any thread) and jrand48 on a
// caller-held state. Sizes and spans are computed in 128 bits so no sum or difference of two
// 64-bit integers can overflow. Depends on json-c, the integer list and the text module.
#include "type/QelInteger.h"

#include <math.h>
#include <stdlib.h>

#include "type/QelText.h"
#include "type/QelTypeContract.h"
#include "type/list/QelList_QelInteger.h"

const char *QelInteger__moduleDetails = "{ \"title\": \"Integer\", \"description\": \"A signed 64-bit integer.\", "
                                        "\"keywords\": [ \"number\", \"signed\" ], \"version\": \"1.0.0\", "
                                        "\"dependencies\": [ \"QelList_QelInteger\", ], }";

const signed char QelInteger_hexToDec[256] = {
    // clang-format off
    0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0, 0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,
    0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0, 0,1,2,3,4,5,6,7,8,9,0,0,0,0,0,0,
    0,10,11,12,13,14,15,0,0,0,0,0,0,0,0,0, 0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,
    0,10,11,12,13,14,15,0,0,0,0,0,0,0,0,0, 0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,
    // clang-format on
};

namespace {

// Long double to integer with the fraction cut towards zero; values beyond the 64-bit range
// saturate at its ends and NaN gives 0, instead of the undefined conversion.
QelInteger saturatingFromLongDouble(long double x)
{
    if (x != x)
        return 0;
    if (x >= 9223372036854775808.0L)
        return INT64_MAX;
    if (x <= -9223372036854775808.0L)
        return INT64_MIN;
    return (QelInteger)x;
}

uint64_t draw64FromArc4random()
{
    return ((uint64_t)arc4random() << 32) | (uint64_t)arc4random();
}

}  // namespace

QelInteger QelInteger_makeFromJson(struct json_object *js)
{
    if (!js)
        return 0;
    if (json_object_get_type(js) == json_type_int)
        return json_object_get_int64(js);
    const char *text = json_object_get_string(js);
    return text ? saturatingFromLongDouble(strtold(text, nullptr)) : 0;
}

struct json_object *QelInteger_getJson(const QelInteger value)
{
    return json_object_new_int64(value);
}

char *QelInteger_getSummary(const QelInteger value)
{
    return QelInteger_getString(value);
}

QelInteger QelInteger_makeFromString(const char *str)
{
    return QelType_valueFromString(str, QelInteger_makeFromJson);
}

char *QelInteger_getString(const QelInteger value)
{
    return QelType_stringFromJson(QelInteger_getJson(value));
}

void QelInteger_retain(QelInteger) {}

void QelInteger_release(QelInteger) {}

bool QelInteger_areEqual(const QelInteger value1, const QelInteger value2)
{
    return value1 == value2;
}

bool QelInteger_isLessThan(const QelInteger value1, const QelInteger value2)
{
    return value1 < value2;
}

QelInteger QelInteger_minList(QelList_QelInteger list, uint64_t *outputPosition)
{
    return QelType_extremum(
        QelListGetData_QelInteger(list), QelListGetCount_QelInteger(list), QelInteger(INT64_MAX),
        [](QelInteger a, QelInteger b) { return a < b; }, outputPosition);
}

QelInteger QelInteger_maxList(QelList_QelInteger list, uint64_t *outputPosition)
{
    return QelType_extremum(
        QelListGetData_QelInteger(list), QelListGetCount_QelInteger(list), QelInteger(INT64_MIN),
        [](QelInteger a, QelInteger b) { return a > b; }, outputPosition);
}

QelInteger QelInteger_average(QelList_QelInteger list)
{
    uint64_t count = QelListGetCount_QelInteger(list);
    if (!count)
        return 0;
    __int128 sum = 0;
    for (uint64_t i = 1; i <= count; ++i)
        sum += QelListGetValue_QelInteger(list, i);
    return (QelInteger)(sum / (__int128)count);  // truncates towards zero
}

bool QelInteger_areEqualListWithinTolerance(QelList_QelInteger list, QelInteger tolerance)
{
    if (QelListGetCount_QelInteger(list) < 2)
        return true;
    __int128 spread = (__int128)QelInteger_maxList(list, nullptr) - (__int128)QelInteger_minList(list, nullptr);
    return spread <= (__int128)tolerance;
}

bool QelInteger_isWithinRange(QelInteger value, QelInteger minimum, QelInteger maximum)
{
    return minimum <= value && value <= maximum;
}

QelInteger QelInteger_wrap(QelInteger value, QelInteger a, QelInteger b)
{
    __int128 maximum = a > b ? a : b;
    __int128 minimum = a > b ? b : a;
    __int128 span = maximum - minimum + 1;
    __int128 v = value;
    if (v > maximum)
        return (QelInteger)(minimum + (v - maximum - 1) % span);
    if (v < minimum)
        return (QelInteger)(maximum + (v - minimum + 1) % span);  // C++ % keeps the dividend's sign
    return value;
}

QelInteger QelInteger_random(const QelInteger a, const QelInteger b)
{
    if (a == b)
        return a;
    QelInteger minimum = a < b ? a : b;
    QelInteger maximum = a < b ? b : a;
    uint64_t span = (uint64_t)maximum - (uint64_t)minimum + 1;  // 0 stands for 2^64
    if (span != 0 && span <= UINT64_C(0x100000000))
    {
        // Up to 2^32 values: one 32-bit draw, rejecting the biased remainder.
        uint64_t limit = (UINT64_C(0x100000000)) % span;
        uint64_t draw;
        do
            draw = arc4random();
        while (draw < limit);
        return (QelInteger)((uint64_t)minimum + draw % span);
    }
    // Wider spans need 64-bit draws; a 32-bit draw would reach only part of the range.
    uint64_t draw = draw64FromArc4random();
    if (span == 0)
        return (QelInteger)draw;
    uint64_t limit = (0 - span) % span;  // 2^64 mod span
    while (draw < limit)
        draw = draw64FromArc4random();
    return (QelInteger)((uint64_t)minimum + draw % span);
}

void QelInteger_setRandomState(unsigned short state[3], const QelInteger seed)
{
    uint64_t s = (uint64_t)seed;
    state[0] = (unsigned short)(s & 0xffff);
    state[1] = (unsigned short)((s >> 16) & 0xffff);
    state[2] = (unsigned short)((s >> 32) & 0xffff);
}

QelInteger QelInteger_randomWithState(unsigned short state[3], const QelInteger a, const QelInteger b)
{
    if (a == b)
        return a;
    QelInteger minimum = a < b ? a : b;
    QelInteger maximum = a < b ? b : a;
    uint64_t span = (uint64_t)maximum - (uint64_t)minimum + 1;  // 0 stands for 2^64
    if (span != 0 && span <= UINT64_C(0x80000000))
    {
        int64_t limit = INT64_C(0x80000000) - (INT64_C(0x80000000) % (int64_t)span);
        int64_t draw;
        do
            draw = jrand48(state);
        while (draw < 0 || draw >= limit);
        return (QelInteger)((uint64_t)minimum + (uint64_t)draw % span);
    }
    // Above 2^31 values the 31-bit rejection limit would be zero and the loop would never end:
    // two draws make one 64-bit number instead.
    auto draw64 = [state]() {
        uint64_t high = (uint32_t)jrand48(state);
        uint64_t low = (uint32_t)jrand48(state);
        return (high << 32) | low;
    };
    uint64_t draw = draw64();
    if (span == 0)
        return (QelInteger)draw;
    uint64_t limit = (0 - span) % span;
    while (draw < limit)
        draw = draw64();
    return (QelInteger)((uint64_t)minimum + draw % span);
}

QelInteger QelInteger_makeFromHexByte(unsigned char byte)
{
    return QelInteger_hexToDec[byte];
}
