// Improved Perlin noise and simplex noise, 1-D to 4-D, over the reference permutation.
// The arithmetic is written out in the precision and order each noise is defined in (the
// module is built without floating-point contraction) so results are reproducible bit for bit.
// Pure functions: no state, no locks, nothing allocated.
// Lattice cells are wrapped onto the table in floating point, never by converting an
// out-of-range value to an integer; non-finite input or a non-finite result gives 0.
#include "library/noise/QelGradientNoiseCommon.h"

#include <cmath>

// Each noise function finds the lattice cell around a point, hashes the cell's corners through a
// shared permutation table and turns every hash into a gradient. Perlin kernels blend all corners
// of the cell with a smooth weight; simplex kernels skew the space, pick the simplex holding the
// point and sum a fading contribution from each of its corners. Small adapters unpack points and
// call a kernel at shifted or negated positions to fill several output components. A macro at the
// end binds these pieces into the public functions, so a change to a kernel reaches every variant
// of its dimension.
const char *QelGradientNoiseCommon__moduleDetails =
    "{ \"title\" : \"QelGradientNoiseCommon\", "
    "\"dependencies\" : [ \"QelReal\", \"QelPoint2d\", \"QelPoint3d\", \"QelPoint4d\" ] }";

// Kept as a macro so that one list of values can fill the table twice; an edit here changes both
// halves together.
#define QEL_PERMUTATION_256                                                                                            \
    151, 160, 137, 91, 90, 15, 131, 13, 201, 95, 96, 53, 194, 233, 7, 225, 140, 36, 103, 30, 69, 142, 8, 99, 37, 240,  \
        21, 10, 23, 190, 6, 148, 247, 120, 234, 75, 0, 26, 197, 62, 94, 252, 219, 203, 117, 35, 11, 32, 57, 177, 33,   \
        88, 237, 149, 56, 87, 174, 20, 125, 136, 171, 168, 68, 175, 74, 165, 71, 134, 139, 48, 27, 166, 77, 146, 158,  \
        231, 83, 111, 229, 122, 60, 211, 133, 230, 220, 105, 92, 41, 55, 46, 245, 40, 244, 102, 143, 54, 65, 25, 63,   \
        161, 1, 216, 80, 73, 209, 76, 132, 187, 208, 89, 18, 169, 200, 196, 135, 130, 116, 188, 159, 86, 164, 100,     \
        109, 198, 173, 186, 3, 64, 52, 217, 226, 250, 124, 123, 5, 202, 38, 147, 118, 126, 255, 82, 85, 212, 207, 206, \
        59, 227, 47, 16, 58, 17, 182, 189, 28, 42, 223, 183, 170, 213, 119, 248, 152, 2, 44, 154, 163, 70, 221, 153,   \
        101, 155, 167, 43, 172, 9, 129, 22, 39, 253, 19, 98, 108, 110, 79, 113, 224, 232, 178, 185, 112, 104, 218,     \
        246, 97, 228, 251, 34, 242, 193, 238, 210, 144, 12, 191, 179, 162, 241, 81, 51, 145, 235, 249, 14, 239, 107,   \
        49, 192, 214, 31, 181, 199, 106, 157, 184, 84, 204, 176, 115, 121, 50, 45, 127, 4, 150, 254, 138, 236, 205,    \
        93, 222, 114, 67, 29, 24, 72, 243, 141, 128, 195, 78, 66, 215, 61, 156, 180

// The repeated half lets hash chains add without wrapping again: an entry of at most 255 plus an
// index of at most 255 plus a corner step of 1 reaches 511, the last element. Likewise X + 1 = 256
// reads the same value as entry 0.
const uint8_t QelGradientNoise_permutation[512] = {QEL_PERMUTATION_256, QEL_PERMUTATION_256};

namespace {

const uint8_t *const perm = QelGradientNoise_permutation;

// The table index of a lattice coordinate (an integral value): its value modulo 256, taken in
// floating point so that coordinates beyond the 32-bit range wrap instead of overflowing.
// fmod is exact, and for in-range values this equals the 32-bit integer masked with 255.
inline int latticeIndex(double cell)
{
    // Finite inputs can still lead here, since the skewed single-precision sum in simplex4 may
    // overflow to infinity.
    if (!std::isfinite(cell))
        return 0;
    // fmod keeps the sign of its operand and the mask then folds negatives upward: 260 gives 4, -1
    // gives 255, and -257 gives -1 and so 255 as well.
    return static_cast<int>(std::fmod(cell, 256.0)) & 255;
}

// The last step of each kernel, for finite inputs whose intermediate values overflowed or became
// NaN.
inline double finiteOrZero(double value)
{
    return std::isfinite(value) ? value : 0.0;
}

// The blend weight 6t^5 - 15t^4 + 10t^3. It maps 0 to 0, 0.5 to 0.5 and 1 to 1, and its first and
// second derivatives vanish at both ends, so neighbouring cells join without a visible crease.
inline double fade(double t)
{
    return t * t * t * (t * (t * 6 - 15) + 10);
}

// The weight comes first, unlike in many lerp functions: lerp(0.25, 4, 8) is 5.
inline double lerp(double t, double a, double b)
{
    return a + t * (b - a);
}

// The low three bits give a slope of 1 to 8 and the next bit its sign, so the slope is never 0.
// Hash 10 gives -3x.
inline double grad1d(int hash, double x)
{
    float g = 1.0f + static_cast<float>(hash & 7);
    if (hash & 8)
        g = -g;
    return g * x;
}

// The dot product with a gradient that has two components of plus or minus 1 and one of 0, so it
// needs no multiplication. The low four bits choose the two coordinates and their signs: hash 5
// selects x and z, negates x and gives -x + z.
inline double grad3d(int hash, double x, double y, double z)
{
    int b = hash & 15;
    double u = b < 8 ? x : y;
    double v = b < 4 ? y : (b == 12 || b == 14 ? x : z);
    return ((hash & 1) ? -u : u) + ((hash & 2) ? -v : v);
}

// With z at 0, the gradients that involve z shrink to a single coordinate: hash 5 gives -x.
inline double grad2dPerlin(int hash, double x, double y)
{
    return grad3d(hash, x, y, 0);
}

// Bits 3 and 4 choose which coordinate is left out, and the low three bits the signs of the other
// three. A set bit means plus here, the reverse of grad3d. Hash 13 falls in case 1 and gives w - x
// + y.
inline double grad4dPerlin(int hash, double x, double y, double z, double w)
{
    int b = hash & 31;
    double a, c, d;
    switch (b / 8)
    {
    case 1:
        a = w;
        c = x;
        d = y;
        break;
    case 2:
        a = z;
        c = w;
        d = x;
        break;
    // Covers the values 0 and 3, both of which leave x out.
    default:
        a = y;
        c = z;
        d = w;
        break;
    }
    return ((hash & 4) ? a : -a) + ((hash & 2) ? c : -c) + ((hash & 1) ? d : -d);
}

// One coordinate has weight 1 and the other weight 2, giving eight directions. Hash 6 takes y
// first and gives y - 2x.
inline double grad2dSimplex(int hash, double x, double y)
{
    int b = hash & 7;
    double u = b < 4 ? x : y;
    double v = b < 4 ? y : x;
    return ((hash & 1) ? -u : u) + ((hash & 2) ? -2.0 * v : 2.0 * v);
}

// The five low bits drop one coordinate, in steps of eight: t below 8, z below 16, y below 24 and
// x from there on. The low three bits set the signs, with a set bit meaning minus. The arithmetic
// stays in single precision, as in its caller.
inline float grad4dSimplex(int hash, float x, float y, float z, float t)
{
    int b = hash & 31;
    float u = b < 24 ? x : y;
    float v = b < 16 ? y : z;
    float w = b < 8 ? z : t;
    return ((hash & 1) ? -u : u) + ((hash & 2) ? -v : v) + ((hash & 4) ? -w : w);
}

// ---- Perlin noise ----

double perlin1(double x)
{
    if (!std::isfinite(x))
        return 0;
    double cell = std::floor(x);
    int X = latticeIndex(cell);
    // Distance from the left lattice point, in 0 to 1; the right one sees f - 1. At a whole x both
    // f and the weight are 0, so the noise is 0 there.
    double f = x - cell;
    double u = fade(f);
    double n0 = grad1d(perm[perm[X]], f);
    double n1 = grad1d(perm[perm[X + 1]], f - 1);
    // Brings slopes of up to 8 back to a small range: at f = 0.5 with slopes 8 and -8 both ends
    // give 4, and the result is 1.
    return finiteOrZero(lerp(u, n0, n1) * 0.25);
}

// A point coordinate: its floor in single precision, the fraction in double precision.
struct Axis
{
    int index;
    double fraction;
};

// The coordinate -1.25 has cell -2, index 254 and fraction 0.75. Using floor rather than
// truncation keeps the fraction from being negative below zero.
inline Axis axisOf(float coordinate)
{
    float cell = std::floor(coordinate);
    return {latticeIndex(cell), static_cast<double>(coordinate) - static_cast<double>(cell)};
}

// Blends the gradients of the eight cube corners. The digits in the names are the corner's steps
// along x, y and z, and each step of 1 also subtracts 1 from that distance. On a lattice point all
// three weights are 0, which leaves n000 with zero distances, so the noise is 0.
double perlin3(float px, float py, float pz)
{
    if (!std::isfinite(px) || !std::isfinite(py) || !std::isfinite(pz))
        return 0;
    Axis ax = axisOf(px), ay = axisOf(py), az = axisOf(pz);
    int X = ax.index, Y = ay.index, Z = az.index;
    double x = ax.fraction, y = ay.fraction, z = az.fraction;
    double u = fade(x), v = fade(y), w = fade(z);
    // Each lookup feeds the next, so the order of the axes is part of the pattern. Callers pass up
    // to 256 for i, j and k, which the doubled table allows.
    auto h = [](int i, int j, int k) { return perm[perm[perm[i] + j] + k]; };
    double n000 = grad3d(h(X, Y, Z), x, y, z);
    double n100 = grad3d(h(X + 1, Y, Z), x - 1, y, z);
    double n010 = grad3d(h(X, Y + 1, Z), x, y - 1, z);
    double n110 = grad3d(h(X + 1, Y + 1, Z), x - 1, y - 1, z);
    double n001 = grad3d(h(X, Y, Z + 1), x, y, z - 1);
    double n101 = grad3d(h(X + 1, Y, Z + 1), x - 1, y, z - 1);
    double n011 = grad3d(h(X, Y + 1, Z + 1), x, y - 1, z - 1);
    double n111 = grad3d(h(X + 1, Y + 1, Z + 1), x - 1, y - 1, z - 1);
    // Pairs are joined along x, then y, then z. Another nesting would be equal on paper but could
    // round differently.
    double r =
        lerp(w, lerp(v, lerp(u, n000, n100), lerp(u, n010, n110)), lerp(v, lerp(u, n001, n101), lerp(u, n011, n111)));
    return finiteOrZero(r);
}

double perlin2(float px, float py)
{
    if (!std::isfinite(px) || !std::isfinite(py))
        return 0;
    Axis ax = axisOf(px), ay = axisOf(py);
    int X = ax.index, Y = ay.index;
    double x = ax.fraction, y = ay.fraction;
    double u = fade(x), v = fade(y);
    // The outer lookup stands for the third axis at index 0, so this noise equals the z = 0 slice
    // of perlin3, which uses the same hash and gradient there.
    auto h = [](int i, int j) { return perm[perm[perm[i] + j]]; };
    double n00 = grad2dPerlin(h(X, Y), x, y);
    double n10 = grad2dPerlin(h(X + 1, Y), x - 1, y);
    double n01 = grad2dPerlin(h(X, Y + 1), x, y - 1);
    double n11 = grad2dPerlin(h(X + 1, Y + 1), x - 1, y - 1);
    return finiteOrZero(lerp(v, lerp(u, n00, n10), lerp(u, n01, n11)));
}

// The same scheme as perlin3 over 16 corners, with loops over corners and axes in place of named
// values.
double perlin4(float px, float py, float pz, float pw)
{
    if (!std::isfinite(px) || !std::isfinite(py) || !std::isfinite(pz) || !std::isfinite(pw))
        return 0;
    Axis a[4] = {axisOf(px), axisOf(py), axisOf(pz), axisOf(pw)};
    double fr[4], fd[4];
    for (int n = 0; n < 4; n++)
        fr[n] = a[n].fraction, fd[n] = fade(a[n].fraction);
    // Corner c has offset 1 on axis n when bit n of c is set.
    double corner[16];
    for (int c = 0; c < 16; c++)
    {
        int o[4], idx[4];
        double d[4];
        for (int n = 0; n < 4; n++)
        {
            // Corner 5 is binary 0101, so it steps by 1 along x and z and by 0 along y and w.
            o[n] = (c >> n) & 1;
            idx[n] = a[n].index + o[n];
            d[n] = o[n] ? fr[n] - 1 : fr[n];
        }
        int hash = perm[perm[perm[perm[idx[0]] + idx[1]] + idx[2]] + idx[3]];
        corner[c] = grad4dPerlin(hash, d[0], d[1], d[2], d[3]);
    }
    // Interpolate along x, then y, then z, then w: each pass halves the corner set.
    int count = 16;
    for (int n = 0; n < 4; n++)
    {
        count /= 2;
        // Neighbouring entries differ only along the current axis, and joining them removes that
        // bit, so the next axis is again the lowest one. Working in place is possible because
        // entry c is written after 2c and 2c + 1 are read and no later round reads it.
        for (int c = 0; c < count; c++)
            corner[c] = lerp(fd[n], corner[2 * c], corner[2 * c + 1]);
    }
    return finiteOrZero(corner[0]);
}

// ---- Simplex noise ----

double simplex1(double x)
{
    if (!std::isfinite(x))
        return 0;
    double i0 = std::floor(x);
    double i1 = i0 + 1;
    double x0 = x - i0;
    double x1 = x0 - 1;
    // The falloff is (1 - d*d) to the fourth power, built by squaring twice; the narrowing to
    // float is part of the result. A distance of 0.5 gives 0.75, then 0.5625, then about 0.316. No
    // cutoff test is needed, as neither distance exceeds 1.
    float r0 = static_cast<float>(1 - x0 * x0);
    r0 *= r0;
    double n0 = (r0 * r0) * grad1d(perm[latticeIndex(i0)], x0);
    float r1 = static_cast<float>(1 - x1 * x1);
    r1 *= r1;
    double n1 = (r1 * r1) * grad1d(perm[latticeIndex(i1)], x1);
    // The factor is a float literal widened to double; a double literal would change the low bits
    // of the result.
    return finiteOrZero(0.395f * (n0 + n1));
}

// Skews the plane so that each square cell splits into two triangles, finds the triangle and adds
// up its three corners. For (0.9, 0.7), s is about 0.586, so the cell is (1, 1); unskewing by t,
// about 0.423, leaves the offset (0.323, 0.123) from its first corner.
double simplex2(float px, float py)
{
    if (!std::isfinite(px) || !std::isfinite(py))
        return 0;
    // F2 skews into the cell grid and G2 undoes it. Adding digits to either would alter the output
    // bits.
    const double F2 = 0.366025403;
    const double G2 = 0.211324865;
    double x = px, y = py;
    double s = (x + y) * F2;
    // The cells stay in floating point: integral values, exact wherever a 32-bit integer would be.
    double i = std::floor(x + s);
    double j = std::floor(y + s);
    double t = (i + j) * G2;
    double x0 = x - (i - t);
    double y0 = y - (j - t);
    int i1, j1;
    // The middle corner lies one step along the larger offset. A tie goes to the y step.
    if (x0 > y0)
        i1 = 1, j1 = 0;
    else
        i1 = 0, j1 = 1;
    double x1 = x0 - i1 + G2;
    double y1 = y0 - j1 + G2;
    // The last corner is one step along both axes, so G2 is added twice: 0.42264973 is 2 * G2
    // rounded.
    double x2 = x0 - 1 + 0.42264973;
    double y2 = y0 - 1 + 0.42264973;
    int ii = latticeIndex(i), jj = latticeIndex(j);
    int h0 = perm[ii + perm[jj]];
    int h1 = perm[ii + i1 + perm[jj + j1]];
    int h2 = perm[ii + 1 + perm[jj + 1]];
    auto contribution = [](int hash, double cx, double cy) {
        double r = 0.5 - cx * cx - cy * cy;
        // Beyond this radius a corner has no influence. The test cannot be dropped: squaring twice
        // would turn a negative r into a positive weight that grows with distance.
        if (r < 0)
            return 0.0;
        r *= r;
        return (r * r) * grad2dSimplex(hash, cx, cy);
    };
    double n0 = contribution(h0, x0, y0);
    double n1 = contribution(h1, x1, y1);
    double n2 = contribution(h2, x2, y2);
    // Scales the small fourth-power sums up to a useful range.
    return finiteOrZero(46 * (n0 + n1 + n2));
}

// The three-dimensional form: the skewed cube splits into six tetrahedra, and the four corners of
// the one holding the point are summed.
double simplex3(float px, float py, float pz)
{
    if (!std::isfinite(px) || !std::isfinite(py) || !std::isfinite(pz))
        return 0;
    const double F3 = 0.333333333;
    const double G3 = 0.166666667;
    double x = px, y = py, z = pz;
    double s = (x + y + z) * F3;
    double i = std::floor(x + s);
    double j = std::floor(y + s);
    double k = std::floor(z + s);
    double t = (i + j + k) * G3;
    double x0 = x - (i - t);
    double y0 = y - (j - t);
    double z0 = z - (k - t);
    int i1, j1, k1, i2, j2, k2;
    // Orders the three offsets to find the path from the first corner to the opposite one: step
    // along the largest, then the second largest, then the smallest. Offsets 0.3, 0.1, 0.2 give
    // second corner (1,0,0) and third corner (1,0,1).
    if (x0 >= y0)
    {
        if (y0 >= z0)
        {
            i1 = 1, j1 = 0, k1 = 0, i2 = 1, j2 = 1, k2 = 0;
        }
        else if (x0 >= z0)
        {
            i1 = 1, j1 = 0, k1 = 0, i2 = 1, j2 = 0, k2 = 1;
        }
        else
        {
            i1 = 0, j1 = 0, k1 = 1, i2 = 1, j2 = 0, k2 = 1;
        }
    }
    else
    {
        // Here y0 is greater than x0, which leaves the three orders in which x is not first.
        if (y0 < z0)
        {
            i1 = 0, j1 = 0, k1 = 1, i2 = 0, j2 = 1, k2 = 1;
        }
        else if (x0 < z0)
        {
            i1 = 0, j1 = 1, k1 = 0, i2 = 0, j2 = 1, k2 = 1;
        }
        else
        {
            i1 = 0, j1 = 1, k1 = 0, i2 = 1, j2 = 1, k2 = 0;
        }
    }
    // Each unit step in the skewed grid subtracts 1 on its axis and adds G3 on all axes. After two
    // and three steps the added amounts are 2 * G3 and 3 * G3, written out as literals.
    double x1 = x0 - i1 + G3, y1 = y0 - j1 + G3, z1 = z0 - k1 + G3;
    double x2 = x0 - i2 + 0.333333334, y2 = y0 - j2 + 0.333333334, z2 = z0 - k2 + 0.333333334;
    double x3 = x0 - 1 + 0.500000001, y3 = y0 - 1 + 0.500000001, z3 = z0 - 1 + 0.500000001;
    int ii = latticeIndex(i), jj = latticeIndex(j), kk = latticeIndex(k);
    // The innermost lookup takes z, then y, then x. A cell index, a step and a table value add up
    // to at most 511.
    auto hash = [&](int a, int b, int c) { return perm[ii + a + perm[jj + b + perm[kk + c]]]; };
    auto contribution = [](int h, double cx, double cy, double cz) {
        // The float 0.6f widened to double is slightly larger than 0.6; writing 0.6 would move the
        // cutoff and the low bits.
        double r = static_cast<double>(0.6f) - cx * cx - cy * cy - cz * cz;
        if (r < 0)
            return 0.0;
        r *= r;
        return (r * r) * grad3d(h, cx, cy, cz);
    };
    double n0 = contribution(hash(0, 0, 0), x0, y0, z0);
    double n1 = contribution(hash(i1, j1, k1), x1, y1, z1);
    double n2 = contribution(hash(i2, j2, k2), x2, y2, z2);
    double n3 = contribution(hash(1, 1, 1), x3, y3, z3);
    return finiteOrZero(32 * (n0 + n1 + n2 + n3));
}

// For each comparison code of simplex4, the rank (0 to 3) of x, y, z and w, or all -1 for the
// codes that no ordering of four numbers can produce.
struct SimplexRanks
{
    signed char rank[64][4];
};

// Runs at compile time, so the table needs no initialisation at run time.
constexpr SimplexRanks makeSimplexRanks()
{
    SimplexRanks table{};
    for (int c = 0; c < 64; c++)
    {
        // These bit positions must match the weights used to build c in simplex4.
        bool xy = c & 32, xz = c & 16, yz = c & 8, xw = c & 4, yw = c & 2, zw = c & 1;
        // A rank is the number of comparisons a coordinate wins. Code 63, where x > y > z > w,
        // gives 3, 2, 1, 0; code 0, which four equal values also produce, gives 0, 1, 2, 3.
        int r[4] = {xy + xz + xw, !xy + yz + yw, !xz + !yz + zw, !xw + !yw + !zw};
        bool seen[4] = {false, false, false, false};
        bool valid = true;
        for (int n = 0; n < 4; n++)
        {
            // Two equal ranks reveal a contradiction. Code 40 claims x > y and y > z but not x >
            // z, so x and y both get rank 1.
            if (seen[r[n]])
                valid = false;
            seen[r[n]] = true;
        }
        for (int n = 0; n < 4; n++)
            table.rank[c][n] = static_cast<signed char>(valid ? r[n] : -1);
    }
    return table;
}

constexpr SimplexRanks simplexRanks = makeSimplexRanks();

// The four-dimensional form with five corners, computed in single precision throughout apart from
// the sum of the cells. The order of the offsets comes from a table rather than nested branches.
double simplex4(float x, float y, float z, float w)
{
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z) || !std::isfinite(w))
        return 0;
    const float F4 = 0.309017f;
    const float G4 = 0.1381966f;
    float s = (x + y + z + w) * F4;
    float i = std::floor(x + s);
    float j = std::floor(y + s);
    float k = std::floor(z + s);
    float l = std::floor(w + s);
    // The integer sum of the cells, rounded once to single precision: exact in double.
    float t = static_cast<float>(static_cast<double>(i) + static_cast<double>(j) + static_cast<double>(k) +
                                 static_cast<double>(l)) *
              G4;
    float x0 = x - (i - t);
    float y0 = y - (j - t);
    float z0 = z - (k - t);
    float w0 = w - (l - t);
    // Packs the six pairwise comparisons into 0 to 63. NaN offsets compare false and so still
    // produce a valid index; the final check then turns the result into 0.
    int c = 32 * (x0 > y0) + 16 * (x0 > z0) + 8 * (y0 > z0) + 4 * (x0 > w0) + 2 * (y0 > w0) + (z0 > w0);
    const signed char *rank = simplexRanks.rank[c];
    int o1[4], o2[4], o3[4];
    for (int n = 0; n < 4; n++)
    {
        // The corners are reached by stepping along the axes from highest rank to lowest. Ranks 3,
        // 2, 1, 0 give (1,0,0,0), (1,1,0,0) and (1,1,1,0).
        o1[n] = rank[n] >= 3;
        o2[n] = rank[n] >= 2;
        o3[n] = rank[n] >= 1;
    }
    // As in three dimensions, n steps add n * G4 to every axis. The literals below are those
    // multiples for two, three and four steps.
    float x1 = x0 - o1[0] + G4, y1 = y0 - o1[1] + G4, z1 = z0 - o1[2] + G4, w1 = w0 - o1[3] + G4;
    float x2 = x0 - o2[0] + 0.2763932f, y2 = y0 - o2[1] + 0.2763932f, z2 = z0 - o2[2] + 0.2763932f,
          w2 = w0 - o2[3] + 0.2763932f;
    float x3 = x0 - o3[0] + 0.41458982f, y3 = y0 - o3[1] + 0.41458982f, z3 = z0 - o3[2] + 0.41458982f,
          w3 = w0 - o3[3] + 0.41458982f;
    float x4 = x0 - 1 + 0.5527864f, y4 = y0 - 1 + 0.5527864f, z4 = z0 - 1 + 0.5527864f, w4 = w0 - 1 + 0.5527864f;
    int ii = latticeIndex(i), jj = latticeIndex(j), kk = latticeIndex(k), ll = latticeIndex(l);
    auto hash = [&](const int *o) { return perm[ii + o[0] + perm[jj + o[1] + perm[kk + o[2] + perm[ll + o[3]]]]]; };
    auto contribution = [](int h, float cx, float cy, float cz, float cw) {
        // Everything here is a float, including the cutoff, so r differs in its low bits from a
        // double evaluation.
        float r = 0.6f - cx * cx - cy * cy - cz * cz - cw * cw;
        if (r < 0)
            return 0.0f;
        r *= r;
        return (r * r) * grad4dSimplex(h, cx, cy, cz, cw);
    };
    // The first and last corners are the same for every ordering, so they need no rank lookup.
    const int o0[4] = {0, 0, 0, 0}, o4[4] = {1, 1, 1, 1};
    float n0 = contribution(hash(o0), x0, y0, z0, w0);
    float n1 = contribution(hash(o1), x1, y1, z1, w1);
    float n2 = contribution(hash(o2), x2, y2, z2, w2);
    float n3 = contribution(hash(o3), x3, y3, z3, w3);
    float n4 = contribution(hash(o4), x4, y4, z4, w4);
    // The sum and the scaling are done in float; widening to double happens only on the way into
    // finiteOrZero.
    return finiteOrZero(27.0f * (n0 + n1 + n2 + n3 + n4));
}

}  // namespace

// ---- The 32 public functions ----
// Offsets of a real are added in double precision, offsets of a point in single precision.

namespace {

inline double noiseAt(double (*n)(double), double x)
{
    return n(x);
}
// The number of kernel parameters and the point type together select the overload, so the
// templates below can serve every dimension with one body.
inline double noiseAt(double (*n)(float, float), QelPoint2d p)
{
    return n(p.x, p.y);
}
inline double noiseAt(double (*n)(float, float, float), QelPoint3d p)
{
    return n(p.x, p.y, p.z);
}
inline double noiseAt(double (*n)(float, float, float, float), QelPoint4d p)
{
    return n(p.x, p.y, p.z, p.w);
}

// Shifts along the diagonal, by the same amount on each axis. From 16777216 on, a float can no
// longer represent every whole number, so a shift of 1 may round away and two output components
// can then be equal.
inline QelPoint2d offset(QelPoint2d p, float d)
{
    return QelPoint2d{p.x + d, p.y + d};
}
inline QelPoint3d offset(QelPoint3d p, float d)
{
    return QelPoint3d{p.x + d, p.y + d, p.z + d};
}
inline QelPoint4d offset(QelPoint4d p, float d)
{
    return QelPoint4d{p.x + d, p.y + d, p.z + d, p.w + d};
}
// Mirrors the point through the origin, giving pointTo2 its second sample.
inline QelPoint2d negated(QelPoint2d p)
{
    return QelPoint2d{-p.x, -p.y};
}
inline QelPoint3d negated(QelPoint3d p)
{
    return QelPoint3d{-p.x, -p.y, -p.z};
}
inline QelPoint4d negated(QelPoint4d p)
{
    return QelPoint4d{-p.x, -p.y, -p.z, -p.w};
}

// The second component is the same noise one unit further on, not an independent one.
template <typename Noise> QelPoint2d realTo2(Noise n, double x)
{
    return QelPoint2d{(float)n(x), (float)n(x + 1)};
}
// The unshifted sample sits in the middle component. Whole-number shifts keep the fraction, so
// with Perlin noise all three components are 0 at a whole x.
template <typename Noise> QelPoint3d realTo3(Noise n, double x)
{
    return QelPoint3d{(float)n(x - 1), (float)n(x), (float)n(x + 1)};
}
// The first three components equal those of realTo3, with one more sample at x + 2.
template <typename Noise> QelPoint4d realTo4(Noise n, double x)
{
    return QelPoint4d{(float)n(x - 1), (float)n(x), (float)n(x + 1), (float)n(x + 2)};
}

// Differs from realTo2: the second sample is taken at the mirrored point, not at a shifted one. At
// the origin both components are therefore equal.
template <typename Noise, typename Point> QelPoint2d pointTo2(Noise n, Point p)
{
    return QelPoint2d{(float)noiseAt(n, p), (float)noiseAt(n, negated(p))};
}
// The unshifted sample is again the middle component; the others lie one diagonal step before and
// after it.
template <typename Noise, typename Point> QelPoint3d pointTo3(Noise n, Point p)
{
    return QelPoint3d{(float)noiseAt(n, offset(p, -1)), (float)noiseAt(n, p), (float)noiseAt(n, offset(p, 1))};
}
// Extends pointTo3 by a sample two diagonal steps ahead, leaving its first three components the
// same.
template <typename Noise, typename Point> QelPoint4d pointTo4(Noise n, Point p)
{
    return QelPoint4d{(float)noiseAt(n, offset(p, -1)), (float)noiseAt(n, p), (float)noiseAt(n, offset(p, 1)),
                      (float)noiseAt(n, offset(p, 2))};
}

}  // namespace

// Defines one function for each pairing of four input types with four output types, the input type
// coming first in the name. The kernels must be passed in order of dimension: n1 takes a double,
// the others take one float per coordinate. A wrong order fails to compile, because the parameter
// counts no longer match.
#define QEL_GRADIENT_NOISE_DEFINE(kind, n1, n2, n3, n4)                                                                \
    QelReal QelGradientNoise_##kind##_QelReal_QelReal(QelReal x)                                                       \
    {                                                                                                                  \
        return n1(x);                                                                                                  \
    }                                                                                                                  \
    QelPoint2d QelGradientNoise_##kind##_QelReal_QelPoint2d(QelReal x)                                                 \
    {                                                                                                                  \
        return realTo2(n1, x);                                                                                         \
    }                                                                                                                  \
    QelPoint3d QelGradientNoise_##kind##_QelReal_QelPoint3d(QelReal x)                                                 \
    {                                                                                                                  \
        return realTo3(n1, x);                                                                                         \
    }                                                                                                                  \
    QelPoint4d QelGradientNoise_##kind##_QelReal_QelPoint4d(QelReal x)                                                 \
    {                                                                                                                  \
        return realTo4(n1, x);                                                                                         \
    }                                                                                                                  \
    QelReal QelGradientNoise_##kind##_QelPoint2d_QelReal(QelPoint2d p)                                                 \
    {                                                                                                                  \
        return noiseAt(n2, p);                                                                                         \
    }                                                                                                                  \
    QelPoint2d QelGradientNoise_##kind##_QelPoint2d_QelPoint2d(QelPoint2d p)                                           \
    {                                                                                                                  \
        return pointTo2(n2, p);                                                                                        \
    }                                                                                                                  \
    QelPoint3d QelGradientNoise_##kind##_QelPoint2d_QelPoint3d(QelPoint2d p)                                           \
    {                                                                                                                  \
        return pointTo3(n2, p);                                                                                        \
    }                                                                                                                  \
    QelPoint4d QelGradientNoise_##kind##_QelPoint2d_QelPoint4d(QelPoint2d p)                                           \
    {                                                                                                                  \
        return pointTo4(n2, p);                                                                                        \
    }                                                                                                                  \
    QelReal QelGradientNoise_##kind##_QelPoint3d_QelReal(QelPoint3d p)                                                 \
    {                                                                                                                  \
        return noiseAt(n3, p);                                                                                         \
    }                                                                                                                  \
    QelPoint2d QelGradientNoise_##kind##_QelPoint3d_QelPoint2d(QelPoint3d p)                                           \
    {                                                                                                                  \
        return pointTo2(n3, p);                                                                                        \
    }                                                                                                                  \
    QelPoint3d QelGradientNoise_##kind##_QelPoint3d_QelPoint3d(QelPoint3d p)                                           \
    {                                                                                                                  \
        return pointTo3(n3, p);                                                                                        \
    }                                                                                                                  \
    QelPoint4d QelGradientNoise_##kind##_QelPoint3d_QelPoint4d(QelPoint3d p)                                           \
    {                                                                                                                  \
        return pointTo4(n3, p);                                                                                        \
    }                                                                                                                  \
    QelReal QelGradientNoise_##kind##_QelPoint4d_QelReal(QelPoint4d p)                                                 \
    {                                                                                                                  \
        return noiseAt(n4, p);                                                                                         \
    }                                                                                                                  \
    QelPoint2d QelGradientNoise_##kind##_QelPoint4d_QelPoint2d(QelPoint4d p)                                           \
    {                                                                                                                  \
        return pointTo2(n4, p);                                                                                        \
    }                                                                                                                  \
    QelPoint3d QelGradientNoise_##kind##_QelPoint4d_QelPoint3d(QelPoint4d p)                                           \
    {                                                                                                                  \
        return pointTo3(n4, p);                                                                                        \
    }                                                                                                                  \
    QelPoint4d QelGradientNoise_##kind##_QelPoint4d_QelPoint4d(QelPoint4d p)                                           \
    {                                                                                                                  \
        return pointTo4(n4, p);                                                                                        \
    }

// Another kind of noise needs four kernels with these signatures and one more line here.
QEL_GRADIENT_NOISE_DEFINE(perlin, perlin1, perlin2, perlin3, perlin4)
QEL_GRADIENT_NOISE_DEFINE(simplex, simplex1, simplex2, simplex3, simplex4)
