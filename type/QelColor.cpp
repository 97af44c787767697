// The colour value: contract, hexadecimal and HSL forms, brightness, list average and opacity
// test, and the long and short HTML summaries.
// Pure functions, no state. Depends on json-c, the integer, real and text modules, the colour list.
#include "type/QelColor.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "type/QelInteger.h"
#include "type/QelReal.h"
#include "type/QelTypeContract.h"
#include "type/list/QelList_QelColor.h"

// Reads colours from several JSON shapes and converts them to hexadecimal, HSL, brightness figures
// and HTML. Components are stored as given, even outside 0 to 1, and are clamped where a
// conversion needs it, such as the 8-bit and hexadecimal output. Value text passes through the
// JSON conversions by way of the contract helpers. Brightness and the list average weight the
// channels by alpha, while the HSL functions work on the plain channels.
const char *QelColor__moduleDetails =
    "{ \"title\" : \"Color\", "
    "\"description\" : \"A color, with component values specifying red, green, blue, and alpha (opacity).\", "
    "\"keywords\" : [ \"rgba\" ], \"version\" : \"1.0.0\", "
    "\"dependencies\" : [ \"QelList_QelColor\", \"QelReal\", \"QelText\" ] }";

namespace {

// Clamps, then cuts off the fraction instead of rounding: 0.5 gives 127 and 0.999 gives 254, so
// 255 needs a component of 1 or more.
int eightBit(float c)
{
    if (c >= 1)
        return 255;
    if (!(c > 0))  // also NaN
        return 0;
    return (int)(255.0 * (double)c);
}

float hexDigit(const char *s, int i)
{
    // The cast keeps bytes above 127 from turning negative where char is signed.
    return (float)QelInteger_makeFromHexByte((unsigned char)s[i]);
}

// Two digits make one byte, scaled so that ff is 1: "80" is 16 * 8 + 0 = 128, and 128 / 255 is
// about 0.502.
float hexPair(const char *s, int i)
{
    return (16.f * hexDigit(s, i) + hexDigit(s, i + 1)) / 255.f;
}

float clampUnit(float x)
{
    if (!(x > 0))  // also NaN
        return 0;
    return x > 1 ? 1 : x;
}

}  // namespace

// Accepts an array, a string or an object. It starts from opaque black, and components the input
// leaves out keep that value.
QelColor QelColor_makeFromJson(struct json_object *js)
{
    QelColor c = {0, 0, 0, 1};
    json_type type = json_object_get_type(js);
    if (type == json_type_array)
    {
        size_t n = json_object_array_length(js);
        float *component[] = {&c.r, &c.g, &c.b, &c.a};
        // Short arrays are allowed: [1] sets red and leaves green and blue at 0 and alpha at 1.
        for (size_t i = 0; i < 3 && i < n; ++i)
            *component[i] = (float)json_object_get_double(json_object_array_get_idx(js, i));
        if (n >= 4)
            c.a = (float)json_object_get_double(json_object_array_get_idx(js, 3));
        return c;
    }
    if (type == json_type_string)
    {
        const char *s = json_object_get_string(js);
        if (s[0] == '#')
        {
            // The length includes the # sign, so 4 and 5 are the one-digit forms and 7 and 9 the
            // two-digit ones. Other lengths give opaque black.
            switch (strlen(s))
            {
            // Dividing by 15 equals doubling the digit: 8 / 15 is the same as 0x88 / 255, about
            // 0.533.
            case 4: return QelColor{hexDigit(s, 1) / 15.f, hexDigit(s, 2) / 15.f, hexDigit(s, 3) / 15.f, 1};
            case 5:
                return QelColor{hexDigit(s, 1) / 15.f, hexDigit(s, 2) / 15.f, hexDigit(s, 3) / 15.f,
                                hexDigit(s, 4) / 15.f};
            case 7: return QelColor{hexPair(s, 1), hexPair(s, 3), hexPair(s, 5), 1};
            case 9: return QelColor{hexPair(s, 1), hexPair(s, 3), hexPair(s, 5), hexPair(s, 7)};
            default: return c;
            }
        }
        // sscanf stops at the first mismatch and leaves the remaining components alone, so "0.5,
        // 1" sets red and green and keeps blue 0 and alpha 1.
        sscanf(s, "%20g, %20g, %20g, %20g", &c.r, &c.g, &c.b, &c.a);
        return c;
    }
    static const char *keys[] = {"r", "g", "b", "a"};
    float *component[] = {&c.r, &c.g, &c.b, &c.a};
    for (int i = 0; i < 4; ++i)
    {
        json_object *member = nullptr;
        // The lookup fails for null and for JSON that is not an object, so such input also ends as
        // opaque black.
        if (json_object_object_get_ex(js, keys[i], &member))
            *component[i] = (float)QelReal_makeFromJson(member);
    }
    return c;
}

struct json_object *QelColor_getJson(const QelColor value)
{
    json_object *js = json_object_new_object();
    json_object_object_add(js, "r", QelReal_getJson(value.r));
    json_object_object_add(js, "g", QelReal_getJson(value.g));
    json_object_object_add(js, "b", QelReal_getJson(value.b));
    json_object_object_add(js, "a", QelReal_getJson(value.a));
    return js;
}

char *QelColor_getSummary(const QelColor value)
{
    QelText hex = QelColor_getHex(value, false);
    // The text is used twice in the format call, for the swatch and for the Hex row, so it is held
    // until that call returns.
    QelRetain(hex);
    char *summary = QelText_format(
        "<style> th,td { text-align: right; } td { font-weight: normal; } .left { text-align: left; } </style> "
        "<table cellspacing=6> <tr> <td class='left'><span style='background-color:%s;'>"
        "&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;</span></td> <th>Red</th> <th>Green</th> <th>Blue</th> <th>Alpha</th> </tr> "
        "<tr> <th>Normalized:</th> <td>%4.03f</td> <td>%4.03f</td> <td>%4.03f</td> <td>%4.03f</td> </tr> "
        "<tr> <th>8-bit:</th> <td>%d</td> <td>%d</td> <td>%d</td> <td>%d</td> </tr> "
        "<tr> <th>Hex:</th> <td class='left' colspan=4>&nbsp;%s</td> </tr> </table>",
        hex, value.r, value.g, value.b, value.a, eightBit(value.r), eightBit(value.g), eightBit(value.b),
        eightBit(value.a), hex);
    QelRelease(hex);
    return summary;
}

char *QelColor_getShortSummary(const QelColor value)
{
    // Two padded digits per channel keep the swatch colour well formed: a channel of 5 must print
    // as 05. The figures after it are the unclamped components.
    return QelText_format("<span style='background-color:#%02x%02x%02x;'>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;</span> "
                          "%4.02f, %4.02f, %4.02f, %4.02f",
                          eightBit(value.r), eightBit(value.g), eightBit(value.b), value.r, value.g, value.b, value.a);
}

QelColor QelColor_makeFromString(const char *str)
{
    return QelType_valueFromString(str, QelColor_makeFromJson);
}

char *QelColor_getString(const QelColor value)
{
    return QelType_stringFromJson(QelColor_getJson(value));
}

void QelColor_retain(QelColor) {}

void QelColor_release(QelColor) {}

bool QelColor_areEqual(const QelColor a, const QelColor b)
{
    return QelReal_areEqual(a.r, b.r) && QelReal_areEqual(a.g, b.g) && QelReal_areEqual(a.b, b.b) &&
           QelReal_areEqual(a.a, b.a);
}

bool QelColor_areEqualWithinTolerance(const QelColor a, const QelColor b, const float tolerance)
{
    // The limit itself counts as equal. A NaN in a component makes its comparison false, and so
    // the whole result.
    return fabsf(a.r - b.r) <= tolerance && fabsf(a.g - b.g) <= tolerance && fabsf(a.b - b.b) <= tolerance &&
           fabsf(a.a - b.a) <= tolerance;
}

bool QelColor_isLessThan(const QelColor a, const QelColor b)
{
    // Orders by red, then green, blue and alpha, the first difference deciding: (0.2, 0.9, 0, 1)
    // comes before (0.3, 0, 0, 1).
    const float x[] = {a.r, a.g, a.b, a.a}, y[] = {b.r, b.g, b.b, b.a};
    for (int i = 0; i < 4; ++i)
    {
        if (x[i] < y[i])
            return true;
        if (y[i] < x[i])
            return false;
    }
    return false;
}

QelText QelColor_getHex(QelColor color, bool includeAlpha)
{
    // Room for the longest form: # plus eight digits plus the terminator.
    char text[10];
    if (includeAlpha)
        snprintf(text, sizeof text, "#%02x%02x%02x%02x", eightBit(color.r), eightBit(color.g), eightBit(color.b),
                 eightBit(color.a));
    else
        snprintf(text, sizeof text, "#%02x%02x%02x", eightBit(color.r), eightBit(color.g), eightBit(color.b));
    return QelText_make(text);
}

QelColor QelColor_makeWithHSLA(double hue, double saturation, double lightness, double alpha)
{
    // Without saturation the hue has no effect, so the result is a grey with all channels at the
    // given lightness.
    if (saturation < 0.00001)
        return QelColor{(float)lightness, (float)lightness, (float)lightness, (float)alpha};
    // Drops whole turns, so 1.25 becomes 0.25. For hues of 0 or more, the thirds added and
    // subtracted below stay between -1/3 and 4/3, and the single wrap in channel is enough.
    float h = (float)fmod(hue, 1);
    float L = clampUnit((float)lightness);
    float S = clampUnit((float)saturation);
    // q is the highest channel value and p the lowest. Lightness 0.5 with saturation 1 gives q = 1
    // and p = 0, so at hue 0 red gets 1 and green 0.
    float q = lightness < 0.5 ? L * (1 + S) : L + S - L * S;
    float p = 2 * L - q;
    const float third = 1.f / 3.f;
    // Follows one channel round the circle: it climbs from p to q in the first sixth, holds q up
    // to one half, falls back by two thirds and then stays at p.
    auto channel = [p, q](float t) {
        if (t < 0)
            t += 1;
        if (t > 1)
            t -= 1;
        if (t < 1.f / 6.f)
            return p + (q - p) * 6 * t;
        if (t < 1.f / 2.f)
            return q;
        if (t < 2.f / 3.f)
            return p + (q - p) * (2.f / 3.f - t) * 6;
        return p;
    };
    return QelColor{channel(h + third), channel(h), channel(h - third), (float)alpha};
}

void QelColor_getHSLA(QelColor color, double *hue, double *saturation, double *lightness, double *alpha)
{
    double r = color.r, g = color.g, b = color.b;
    double max = fmax(r, fmax(g, b)), min = fmin(r, fmin(g, b));
    double l = (max + min) / 2, h = 0, s = 0;
    // For greys the divisions below would be by zero, so hue and saturation stay 0.
    if (max != min)
    {
        double d = max - min;
        // The divisor is the widest spread possible at this lightness: (1, 0.5, 0.5) has l = 0.75
        // and d = 0.5, so s = 0.5 / (2 - 1 - 0.5) = 1.
        s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
        // Hue is counted in sixths of the circle from the strongest channel. The 6 keeps reddish
        // hues from going negative: (1, 0, 0.5) gives -0.5 + 6 = 5.5, which divided by 6 is about
        // 0.917.
        if (max == r)
            h = (g - b) / d + (b > g ? 6 : 0);
        else if (max == g)
            h = (b - r) / d + 2;
        else
            h = (r - g) / d + 4;
        h /= 6;
    }
    // Each output pointer may be null when the caller has no use for that figure.
    if (hue)
        *hue = h;
    if (saturation)
        *saturation = s;
    if (lightness)
        *lightness = l;
    if (alpha)
        *alpha = color.a;
}

double QelColor_getLightness(QelColor color)
{
    return ((double)fmaxf(color.r, fmaxf(color.g, color.b)) + (double)fminf(color.r, fminf(color.g, color.b))) / 2;
}

double QelColor_brightness(QelColor color, uint32_t type)
{
    // Scaling by alpha makes a see-through colour count as darker: white at alpha 0.5 has a
    // brightness of about 0.5 for types 0 to 8.
    float R = color.r * color.a, G = color.g * color.a, B = color.b * color.a;
    switch (type)
    {
    case 0: return 0.299 * R + 0.587 * G + 0.114 * B;
    // The weights add up to 1 and apply to channels raised to 2.2. The outer exponent is 1 / 2.2,
    // which undoes that power.
    case 1: return pow(0.2126 * pow(R, 2.2) + 0.7152 * pow(G, 2.2) + 0.0722 * pow(B, 2.2), 0.45454545454545453);
    case 2: return ((double)fmaxf(R, fmaxf(G, B)) + (double)fminf(R, fminf(G, B))) / 2;
    case 3: return ((double)R + G + B) / 3;
    case 4: return fmaxf(R, fmaxf(G, B));
    case 5: return fminf(R, fminf(G, B));
    case 6: return R;
    case 7: return G;
    case 8: return B;
    default: return color.a;
    }
}

QelColor QelColor_average(QelList_QelColor colors)
{
    uint64_t count = QelListGetCount_QelColor(colors);
    float r = 0, g = 0, b = 0, a = 0;
    for (uint64_t i = 1; i <= count; ++i)
    {
        QelColor c = QelListGetValue_QelColor(colors, i);
        // Weighting by alpha keeps invisible colours from tinting the result: opaque red with
        // fully transparent green averages to red at alpha 0.5.
        r += c.r * c.a;
        g += c.g * c.a;
        b += c.b * c.a;
        a += c.a;
    }
    // Guards the division below when the list is empty or wholly transparent. Written as a
    // negation, it also catches a NaN sum.
    if (!(a >= 0.00001f))
        return QelColor{0, 0, 0, 0};
    return QelColor{r / a, g / a, b / a, a / (float)count};
}

bool QelColor_areAllOpaque(QelList_QelColor colors)
{
    uint64_t count = QelListGetCount_QelColor(colors);
    if (!count)
        return false;
    // The raw data is indexed from 0, unlike QelListGetValue_QelColor, which starts at 1.
    const QelColor *c = QelListGetData_QelColor(colors);
    // The negated test makes a NaN alpha count as not opaque.
    for (uint64_t i = 0; i < count; ++i)
        if (!(c[i].a >= 1))
            return false;
    return true;
}
