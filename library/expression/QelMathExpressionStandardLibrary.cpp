// The math-expression standard library: short-decimal degree conversions (expressions written
// for this system rely on those exact factors), rounding and interpolation with NaN handled by
// explicit comparisons, random numbers that are never folded at parse time, and gradient noise.
// Stateless apart from the random generator, which QelReal_random keeps thread-safe.
#include "library/expression/QelMathExpressionStandardLibrary.h"

#include "library/noise/QelGradientNoiseCommon.h"
#include "type/QelReal.h"

#include <muParser.h>

#include <cmath>

namespace {

const double degreesToRadians = 0.0174532925;
const double radiansToDegrees = 57.2957795;

double floatingRemainder(double a, double b)
{
    return std::fmod(a, b);
}
double deg2rad(double x)
{
    return x * degreesToRadians;
}
double rad2deg(double x)
{
    return x * radiansToDegrees;
}
double sinInDegrees(double x)
{
    return std::sin(x * degreesToRadians);
}
double cosInDegrees(double x)
{
    return std::cos(x * degreesToRadians);
}
double tanInDegrees(double x)
{
    return std::tan(x * degreesToRadians);
}
double asinInDegrees(double x)
{
    return std::asin(x) * radiansToDegrees;
}
double acosInDegrees(double x)
{
    return std::acos(x) * radiansToDegrees;
}
double atanInDegrees(double x)
{
    return std::atan(x) * radiansToDegrees;
}
double atan2InDegrees(double y, double x)
{
    return std::atan2(y, x) * radiansToDegrees;
}
double sinhInDegrees(double x)
{
    return std::sinh(x * degreesToRadians);
}
double coshInDegrees(double x)
{
    return std::cosh(x * degreesToRadians);
}
double tanhInDegrees(double x)
{
    return std::tanh(x * degreesToRadians);
}
double asinhInDegrees(double x)
{
    return std::asinh(x) * radiansToDegrees;
}
double acoshInDegrees(double x)
{
    return std::acosh(x) * radiansToDegrees;
}
double atanhInDegrees(double x)
{
    return std::atanh(x) * radiansToDegrees;
}

// Halves round up, negative ones included: round(-2.5) is -2.
double muparser_rint(double x)
{
    return std::floor(x + 0.5);
}
double floorOf(double x)
{
    return std::floor(x);
}
double ceilOf(double x)
{
    return std::ceil(x);
}
double truncOf(double x)
{
    return std::trunc(x);
}
double fract(double x)
{
    return x - std::floor(x);
}

// The larger of x and a, then the smaller of that and b. Written as comparisons so that a NaN x
// gives a (the comparison fails) and a > b gives b, as the shading-language form does.
double clamp(double x, double a, double b)
{
    double atLeastA = x > a ? x : a;
    return atLeastA < b ? atLeastA : b;
}

// A NaN edge or x fails the comparison and gives 1.
double step(double edge, double x)
{
    return edge > x ? 0.0 : 1.0;
}

// t limited to 0..1 in the same max-then-min order as clamp; a NaN t (e0 = e1 = x) becomes 0.
double smoothstep(double e0, double e1, double x)
{
    double t = (x - e0) / (e1 - e0);
    t = t > 0 ? t : 0.0;
    t = t < 1 ? t : 1.0;
    return t * t * (3 - 2 * t);
}

double mix(double a, double b, double t)
{
    return b * t + (1 - t) * a;
}

double randomBetween(double minimum, double maximum)
{
    return QelReal_random(minimum, maximum);
}

double perlin1d(double x)
{
    return QelGradientNoise_perlin_QelReal_QelReal(x);
}
double perlin2d(double x, double y)
{
    return QelGradientNoise_perlin_QelPoint2d_QelReal(QelPoint2d{(float)x, (float)y});
}
double perlin3d(double x, double y, double z)
{
    return QelGradientNoise_perlin_QelPoint3d_QelReal(QelPoint3d{(float)x, (float)y, (float)z});
}
double perlin4d(double x, double y, double z, double w)
{
    return QelGradientNoise_perlin_QelPoint4d_QelReal(QelPoint4d{(float)x, (float)y, (float)z, (float)w});
}
double simplex1d(double x)
{
    return QelGradientNoise_simplex_QelReal_QelReal(x);
}
double simplex2d(double x, double y)
{
    return QelGradientNoise_simplex_QelPoint2d_QelReal(QelPoint2d{(float)x, (float)y});
}
double simplex3d(double x, double y, double z)
{
    return QelGradientNoise_simplex_QelPoint3d_QelReal(QelPoint3d{(float)x, (float)y, (float)z});
}
double simplex4d(double x, double y, double z, double w)
{
    return QelGradientNoise_simplex_QelPoint4d_QelReal(QelPoint4d{(float)x, (float)y, (float)z, (float)w});
}

}  // namespace

void QelMathExpressionParser_defineStandardLibrary(mu::Parser &parser)
{
    parser.DefineConst("pi", 3.14159265359);
    parser.DefineConst("PI", 3.14159265359);
    parser.DefineOprt("%", floatingRemainder, 6, mu::oaLEFT, true);
    parser.DefineFun("deg2rad", deg2rad, true);
    parser.DefineFun("rad2deg", rad2deg, true);
    parser.DefineFun("sin", sinInDegrees, true);
    parser.DefineFun("cos", cosInDegrees, true);
    parser.DefineFun("tan", tanInDegrees, true);
    parser.DefineFun("asin", asinInDegrees, true);
    parser.DefineFun("acos", acosInDegrees, true);
    parser.DefineFun("atan", atanInDegrees, true);
    parser.DefineFun("atan2", atan2InDegrees, true);
    parser.DefineFun("sinh", sinhInDegrees, true);
    parser.DefineFun("cosh", coshInDegrees, true);
    parser.DefineFun("tanh", tanhInDegrees, true);
    parser.DefineFun("asinh", asinhInDegrees, true);
    parser.DefineFun("acosh", acoshInDegrees, true);
    parser.DefineFun("atanh", atanhInDegrees, true);
    parser.DefineFun("round", muparser_rint, true);
    parser.DefineFun("floor", floorOf, true);
    parser.DefineFun("ceil", ceilOf, true);
    parser.DefineFun("trunc", truncOf, true);
    parser.DefineFun("fract", fract, true);
    parser.DefineFun("clamp", clamp, true);
    parser.DefineFun("step", step, true);
    parser.DefineFun("smoothstep", smoothstep, true);
    parser.DefineFun("mix", mix, true);
    parser.DefineFun("random", randomBetween, false);
    parser.DefineFun("perlin1d", perlin1d, true);
    parser.DefineFun("perlin2d", perlin2d, true);
    parser.DefineFun("perlin3d", perlin3d, true);
    parser.DefineFun("perlin4d", perlin4d, true);
    parser.DefineFun("simplex1d", simplex1d, true);
    parser.DefineFun("simplex2d", simplex2d, true);
    parser.DefineFun("simplex3d", simplex3d, true);
    parser.DefineFun("simplex4d", simplex4d, true);
}
