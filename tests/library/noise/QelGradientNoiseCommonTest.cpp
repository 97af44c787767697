// Gradient noise: the reference permutation, the lattice and period properties, agreement with
// an independent transcription of the formulas (golden/noise_golden.py and its output), the
// derived vector outputs, and defined results for NaN, infinite and huge input.
// Pure functions: no heap values, no locks; one test runs the noise from several threads.
// Depends on the noise module and GoogleTest only.
#include "library/noise/QelGradientNoiseCommon.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

// A small SHA-256, so the table check needs no outside library.
std::string sha256Hex(const uint8_t *data, size_t size)
{
    // One constant for each of the 64 rounds, added into t1 below; a single wrong digit here makes
    // the check on "abc" fail as well as the one on the table.
    static const uint32_t k[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
        0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
        0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
        0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
        0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
        0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
        0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
    uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    // The padding is appended to a copy. A 0x80 byte, zeros up to 56 modulo 64 and an 8-byte
    // length make whole 64-byte blocks: "abc" becomes 3 + 1 + 52 + 8 = 64 bytes, and the 256-byte
    // table becomes 256 + 1 + 55 + 8 = 320 bytes, or five blocks.
    std::vector<uint8_t> message(data, data + size);
    message.push_back(0x80);
    while (message.size() % 64 != 56)
        message.push_back(0);
    // The length is that of the input in bits, so it comes from size and not from message, which
    // has already grown.
    uint64_t bits = (uint64_t)size * 8;
    // The length is written with its highest byte first. For 256 bytes it is 2048, or 0x800, so
    // the last two bytes are 0x08 and 0x00.
    for (int n = 7; n >= 0; n--)
        message.push_back((uint8_t)(bits >> (8 * n)));
    // The shift count must stay between 1 and 31, as n = 0 would shift a 32-bit value by 32, which
    // is undefined. The calls below use 2 to 25.
    auto rotr = [](uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };
    for (size_t block = 0; block < message.size(); block += 64)
    {
        // The first 16 words are the block read with the highest byte first, whatever the byte
        // order of the machine. The other 48 are derived from earlier words, reaching back 16
        // places, so they must be filled in ascending order.
        uint32_t w[64];
        for (int t = 0; t < 16; t++)
            w[t] = (uint32_t)message[block + 4 * t] << 24 | (uint32_t)message[block + 4 * t + 1] << 16 |
                   (uint32_t)message[block + 4 * t + 2] << 8 | message[block + 4 * t + 3];
        for (int t = 16; t < 64; t++)
        {
            uint32_t s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
            uint32_t s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
            w[t] = w[t - 16] + s0 + w[t - 7] + s1;
        }
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
        for (int t = 0; t < 64; t++)
        {
            // Both sums are taken from the old a to hh before any of them moves, and they wrap
            // modulo 2^32 as unsigned arithmetic does.
            uint32_t t1 = hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[t] + w[t];
            uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            // The order matters: each variable is overwritten only after its old value has been
            // passed on. Setting d = c before e = d + t1 would feed the wrong value into e.
            hh = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;
        }
        // The block's result is added to the state it started from, so h carries the hash from one
        // block to the next.
        h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += hh;
    }
    std::string hex;
    char digits[9];
    for (uint32_t word : h)
    {
        // The zero padding keeps eight digits a word. The second word of the table's hash is
        // 020436c4, which would lose its first digit without it.
        snprintf(digits, sizeof digits, "%08x", word);
        hex += digits;
    }
    return hex;
}

// The eight scalar noises behind one signature, for table-driven tests.
struct Scalar
{
    // Golden cases are matched to this text, and the non-finite test reads the dimension from its
    // second-last character, so a name must end in a digit and "d".
    const char *name;
    // Takes four coordinates whatever the dimension; a noise of lower dimension ignores the rest.
    // The lambdas capture nothing, so they convert to plain function pointers.
    double (*evaluate)(double, double, double, double);
};

// The 1d entries pass the double through, while the others narrow each coordinate to float. Tests
// that compare exactly across shifted points therefore need coordinates that a float can hold. The
// golden test counts by position in this array and has eight counters, so a new entry needs a
// counter too.
const Scalar scalars[] = {
    {"perlin1d", [](double x, double, double, double) { return QelGradientNoise_perlin_QelReal_QelReal(x); }},
    {"perlin2d",
     [](double x, double y, double, double) {
         return QelGradientNoise_perlin_QelPoint2d_QelReal(QelPoint2d{(float)x, (float)y});
     }},
    {"perlin3d",
     [](double x, double y, double z, double) {
         return QelGradientNoise_perlin_QelPoint3d_QelReal(QelPoint3d{(float)x, (float)y, (float)z});
     }},
    {"perlin4d",
     [](double x, double y, double z, double w) {
         return QelGradientNoise_perlin_QelPoint4d_QelReal(QelPoint4d{(float)x, (float)y, (float)z, (float)w});
     }},
    {"simplex1d", [](double x, double, double, double) { return QelGradientNoise_simplex_QelReal_QelReal(x); }},
    {"simplex2d",
     [](double x, double y, double, double) {
         return QelGradientNoise_simplex_QelPoint2d_QelReal(QelPoint2d{(float)x, (float)y});
     }},
    {"simplex3d",
     [](double x, double y, double z, double) {
         return QelGradientNoise_simplex_QelPoint3d_QelReal(QelPoint3d{(float)x, (float)y, (float)z});
     }},
    {"simplex4d",
     [](double x, double y, double z, double w) {
         return QelGradientNoise_simplex_QelPoint4d_QelReal(QelPoint4d{(float)x, (float)y, (float)z, (float)w});
     }},
};

// Returns a reference into scalars itself, which lets a caller get the index by subtracting
// pointers. An unknown name marks the test as failed, then yields the first entry so that the
// caller still has something valid to call.
const Scalar &scalarNamed(const std::string &name)
{
    for (const Scalar &s : scalars)
        if (name == s.name)
            return s;
    ADD_FAILURE() << "no noise named " << name;
    return scalars[0];
}

TEST(GradientNoise, PermutationTableIsTheReferencePermutationWrittenTwice)
{
    const uint8_t *perm = QelGradientNoise_permutation;
    const uint8_t start[] = {151, 160, 137, 91, 90, 15};
    EXPECT_EQ(0, memcmp(perm, start, sizeof start));
    // A byte has 256 possible values, so 256 entries without a repeat must contain each value
    // once.
    bool seen[256] = {};
    for (int n = 0; n < 256; n++)
    {
        EXPECT_FALSE(seen[perm[n]]) << "value " << (int)perm[n] << " repeats";
        seen[perm[n]] = true;
        // With the second half equal to the first, an index from 256 to 511 reads the same value
        // as that index modulo 256.
        EXPECT_EQ(perm[n], perm[n + 256]) << "at " << n;
    }
    EXPECT_EQ("3682c3d0020436c45462995a4f64438c144bbfeba725b00de5906ab322b6b915", sha256Hex(perm, 256));
    // The hash itself, on the standard test message.
    EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", sha256Hex((const uint8_t *)"abc", 3));
}

TEST(GradientNoise, PerlinIsZeroAtIntegerLatticePointsAndSimplex1dAtIntegers)
{
    // The rows cover the origin, small positive and negative integers, and values on both sides of
    // the wrap at 256. A result of -0.0 also passes, since it compares equal to 0.0. Simplex noise
    // in two or more dimensions is not listed, because its skewed grid does not have a corner at
    // every integer point.
    const double lattice[][4] = {{0, 0, 0, 0}, {3, 1, 2, 3}, {1, 2, 3, 4}, {-5, 7, -11, 13}, {255, 256, 257, -256}};
    for (const auto &p : lattice)
    {
        for (const char *name : {"perlin1d", "perlin2d", "perlin3d", "perlin4d", "simplex1d"})
            EXPECT_EQ(0.0, scalarNamed(name).evaluate(p[0], p[1], p[2], p[3]))
                << name << " at (" << p[0] << ", " << p[1] << ", " << p[2] << ", " << p[3] << ")";
    }
    EXPECT_EQ(0.0, QelGradientNoise_perlin_QelReal_QelReal(3));
    EXPECT_EQ(0.0, QelGradientNoise_perlin_QelPoint3d_QelReal(QelPoint3d{1, 2, 3}));
}

TEST(GradientNoise, PerlinRepeatsWithPeriod256OnEveryAxis)
{
    // Offsets that single precision holds exactly, so the shifted point is the same point mod 256.
    const double points[][4] = {{0.25, 0.5, 0.75, 0.125}, {-3.375, 12.5, 7.0625, -1.5}, {100.5, -0.25, 3.75, 9.875}};
    for (const char *name : {"perlin1d", "perlin2d", "perlin3d", "perlin4d"})
    {
        const Scalar &noise = scalarNamed(name);
        for (const auto &p : points)
        {
            double base = noise.evaluate(p[0], p[1], p[2], p[3]);
            // Guards the comparisons below: a noise that returned zero everywhere would otherwise
            // pass them.
            EXPECT_NE(0.0, base) << name;
            // For a noise of lower dimension the later axes change only ignored coordinates, so
            // those comparisons hold trivially.
            for (int axis = 0; axis < 4; axis++)
            {
                double q[4] = {p[0], p[1], p[2], p[3]};
                q[axis] += 256;
                EXPECT_EQ(base, noise.evaluate(q[0], q[1], q[2], q[3])) << name << " axis " << axis;
                // The coordinate is already 256 too high, so this leaves it 256 below the start:
                // 0.25 goes to 256.25 and then to -255.75.
                q[axis] -= 512;
                EXPECT_EQ(base, noise.evaluate(q[0], q[1], q[2], q[3])) << name << " axis " << axis;
            }
        }
    }
}

TEST(GradientNoise, Perlin2dEqualsPerlin3dAtZeroZ)
{
    // The same floats go to both functions, so the results must agree to the last bit. The points
    // include negative coordinates and 255.9, which lies in the last cell before the wrap.
    const float points[][2] = {{0.25f, 0.5f}, {-7.3f, 4.1f}, {12.34f, 56.78f}, {255.9f, -0.1f}, {3.7f, 3.7f}};
    for (const auto &p : points)
        EXPECT_EQ(QelGradientNoise_perlin_QelPoint2d_QelReal(QelPoint2d{p[0], p[1]}),
                  QelGradientNoise_perlin_QelPoint3d_QelReal(QelPoint3d{p[0], p[1], 0}))
            << p[0] << ", " << p[1];
}

struct GoldenCase
{
    const char *function;
    double x, y, z, w;
    // Compared without a tolerance, so the golden data must carry enough digits to read back as
    // exactly the same double.
    double expected;
};

const GoldenCase goldenCases[] = {
#include "library/noise/golden/noise_golden.inc"
};

TEST(GradientNoise, ScalarFunctionsMatchTheIndependentTranscription)
{
    int perFunction[8] = {};
    for (const GoldenCase &c : goldenCases)
    {
        const Scalar &noise = scalarNamed(c.function);
        // The distance from the start of scalars is the index of the function, for example 2 for
        // "perlin3d".
        perFunction[&noise - scalars]++;
        EXPECT_EQ(c.expected, noise.evaluate(c.x, c.y, c.z, c.w))
            << c.function << " at (" << c.x << ", " << c.y << ", " << c.z << ", " << c.w << ")";
    }
    // Ten cases for each of the eight functions, 80 in all. This catches golden data that is cut
    // short or lacks a function; adding cases there means changing the number here.
    for (int n = 0; n < 8; n++)
        EXPECT_EQ(10, perFunction[n]) << scalars[n].name;
}

TEST(GradientNoise, VectorOutputsEvaluateTheScalarNoiseAtOffsetInputs)
{
    const double x = 1.3;
    // The scalar noise returns a double but the vector components are floats, so the expected
    // value has to be rounded the same way before an exact comparison.
    auto f = [](double v) { return (float)v; };
    for (int kind = 0; kind < 2; kind++)
    {
        bool perlin = kind == 0;
        auto n1 = perlin ? QelGradientNoise_perlin_QelReal_QelReal : QelGradientNoise_simplex_QelReal_QelReal;
        QelPoint2d r2 =
            (perlin ? QelGradientNoise_perlin_QelReal_QelPoint2d : QelGradientNoise_simplex_QelReal_QelPoint2d)(x);
        EXPECT_EQ(f(n1(x)), r2.x);
        EXPECT_EQ(f(n1(x + 1)), r2.y);
        QelPoint3d r3 =
            (perlin ? QelGradientNoise_perlin_QelReal_QelPoint3d : QelGradientNoise_simplex_QelReal_QelPoint3d)(x);
        // Three outputs are centred on the input, at x - 1, x and x + 1, while two start at x
        // itself and four run from x - 1 to x + 2.
        EXPECT_EQ(f(n1(x - 1)), r3.x);
        EXPECT_EQ(f(n1(x)), r3.y);
        EXPECT_EQ(f(n1(x + 1)), r3.z);
        QelPoint4d r4 =
            (perlin ? QelGradientNoise_perlin_QelReal_QelPoint4d : QelGradientNoise_simplex_QelReal_QelPoint4d)(x);
        EXPECT_EQ(f(n1(x - 1)), r4.x);
        EXPECT_EQ(f(n1(x + 2)), r4.w);

        const QelPoint2d p2{0.3f, -1.7f};
        auto n2 = perlin ? QelGradientNoise_perlin_QelPoint2d_QelReal : QelGradientNoise_simplex_QelPoint2d_QelReal;
        QelPoint2d v2 = (perlin ? QelGradientNoise_perlin_QelPoint2d_QelPoint2d
                                : QelGradientNoise_simplex_QelPoint2d_QelPoint2d)(p2);
        EXPECT_EQ(f(n2(p2)), v2.x);
        // From a point to two outputs the second input is the negated point, not a shifted one:
        // (0.3, -1.7) gives (-0.3, 1.7).
        EXPECT_EQ(f(n2(QelPoint2d{-p2.x, -p2.y})), v2.y);

        const QelPoint3d p3{0.3f, -1.7f, 2.2f};
        auto n3 = perlin ? QelGradientNoise_perlin_QelPoint3d_QelReal : QelGradientNoise_simplex_QelPoint3d_QelReal;
        QelPoint3d v3 = (perlin ? QelGradientNoise_perlin_QelPoint3d_QelPoint3d
                                : QelGradientNoise_simplex_QelPoint3d_QelPoint3d)(p3);
        // One offset is applied to all coordinates together, so the samples lie on a diagonal:
        // about (-0.7, -2.7, 1.2), the point itself and (1.3, -0.7, 3.2).
        EXPECT_EQ(f(n3(QelPoint3d{p3.x - 1, p3.y - 1, p3.z - 1})), v3.x);
        EXPECT_EQ(f(n3(p3)), v3.y);
        EXPECT_EQ(f(n3(QelPoint3d{p3.x + 1, p3.y + 1, p3.z + 1})), v3.z);
        QelPoint4d v34 = (perlin ? QelGradientNoise_perlin_QelPoint3d_QelPoint4d
                                 : QelGradientNoise_simplex_QelPoint3d_QelPoint4d)(p3);
        EXPECT_EQ(f(n3(QelPoint3d{p3.x + 2, p3.y + 2, p3.z + 2})), v34.w);

        const QelPoint4d p4{0.3f, -1.7f, 2.2f, 5.5f};
        auto n4 = perlin ? QelGradientNoise_perlin_QelPoint4d_QelReal : QelGradientNoise_simplex_QelPoint4d_QelReal;
        QelPoint3d v43 = (perlin ? QelGradientNoise_perlin_QelPoint4d_QelPoint3d
                                 : QelGradientNoise_simplex_QelPoint4d_QelPoint3d)(p4);
        EXPECT_EQ(f(n4(QelPoint4d{p4.x - 1, p4.y - 1, p4.z - 1, p4.w - 1})), v43.x);
        EXPECT_EQ(f(n4(p4)), v43.y);
        EXPECT_EQ(f(n4(QelPoint4d{p4.x + 1, p4.y + 1, p4.z + 1, p4.w + 1})), v43.z);
        QelPoint2d v42 = (perlin ? QelGradientNoise_perlin_QelPoint4d_QelPoint2d
                                 : QelGradientNoise_simplex_QelPoint4d_QelPoint2d)(p4);
        EXPECT_EQ(f(n4(QelPoint4d{-p4.x, -p4.y, -p4.z, -p4.w})), v42.y);
    }
}

TEST(GradientNoise, NonFiniteInputGivesZeroAndHugeInputWraps)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double badInputs[][4] = {{nan, 0.5, 0.5, 0.5}, {0.5, nan, 0.5, 0.5}, {0.5, 0.5, nan, 0.5},
                                   {0.5, 0.5, 0.5, nan}, {inf, 0.5, 0.5, 0.5}, {0.5, -inf, 0.5, 0.5},
                                   {0.5, 0.5, inf, 0.5}, {0.5, 0.5, 0.5, -inf}};
    for (const Scalar &noise : scalars)
    {
        // In "perlin3d" the character two from the end is '3', giving 3.
        int dimension = noise.name[std::strlen(noise.name) - 2] - '0';
        for (const auto &p : badInputs)
        {
            // A row counts only if its bad coordinate is one the noise reads. For a 2d noise a NaN
            // in z is ignored, and the value at (0.5, 0.5) need not be zero.
            bool used = false;
            for (int axis = 0; axis < dimension; axis++)
                used |= !std::isfinite(p[axis]);
            if (used)
                EXPECT_EQ(0.0, noise.evaluate(p[0], p[1], p[2], p[3])) << noise.name;
        }
        // Beyond the 32-bit range, and at the largest finite values, the result is still a number.
        for (double huge : {3e9, -3e9, 1e30, -1e30, 3.0e38, -3.0e38, 1.0e300})
            EXPECT_TRUE(std::isfinite(noise.evaluate(huge, huge * 0.5, -huge, huge))) << noise.name << " " << huge;
    }

    // Large coordinates wrap onto the table exactly as small ones do (the cell index is taken
    // modulo 256, not through an overflowing conversion).
    const double far = 3.25 + std::ldexp(1.0, 40);
    // 2^40 is a multiple of 256 and a double holds 3.25 + 2^40 exactly, so far is cell 3 with
    // fraction 0.25 again.
    EXPECT_EQ(QelGradientNoise_perlin_QelReal_QelReal(3.25), QelGradientNoise_perlin_QelReal_QelReal(far));
    EXPECT_EQ(QelGradientNoise_simplex_QelReal_QelReal(3.25), QelGradientNoise_simplex_QelReal_QelReal(far));
    EXPECT_NE(0.0, QelGradientNoise_perlin_QelReal_QelReal(3.25));
    // Beyond 2^31 single precision holds only multiples of 256: such a coordinate is cell 0, fraction 0.
    const float farF = 3.5f + 1073741824.0f * 4;
    // The far x is 3.5 + 2^32, and floats of that size are 512 apart, so the 3.5 is lost and 2^32
    // remains. The other two coordinates are fractions, which keeps the point off the lattice.
    EXPECT_EQ(QelGradientNoise_perlin_QelPoint3d_QelReal(QelPoint3d{0, 0.5f, 0.25f}),
              QelGradientNoise_perlin_QelPoint3d_QelReal(QelPoint3d{farF, 0.5f, 0.25f}));

    // A NaN stays NaN under any offset, so each of the three samples is bad and each component
    // must be zero.
    QelPoint3d vector = QelGradientNoise_simplex_QelPoint4d_QelPoint3d(QelPoint4d{(float)nan, 1, 2, 3});
    EXPECT_EQ(0.0f, vector.x);
    EXPECT_EQ(0.0f, vector.y);
    EXPECT_EQ(0.0f, vector.z);
}

TEST(GradientNoise, SameInputGivesSameOutputAcrossCallsAndThreads)
{
    std::vector<double> expected;
    for (const GoldenCase &c : goldenCases)
        expected.push_back(scalarNamed(c.function).evaluate(c.x, c.y, c.z, c.w));
    std::vector<std::thread> threads;
    // Each thread writes only its own element. These are separate bool objects, unlike the packed
    // bits of a std::vector<bool>, so the writes need no lock.
    std::array<bool, 4> agreed{};
    // t is captured by value because the loop goes on changing it. The rest is captured by
    // reference, which holds because the threads are joined before those locals go away.
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&, t] {
            bool same = true;
            for (int round = 0; round < 50; round++)
                for (size_t n = 0; n < expected.size(); n++)
                {
                    const GoldenCase &c = goldenCases[n];
                    same &= scalarNamed(c.function).evaluate(c.x, c.y, c.z, c.w) == expected[n];
                }
            agreed[t] = same;
        });
    // Joining makes the threads' writes to agreed visible here, so it must come before the loop
    // that reads them.
    for (auto &thread : threads)
        thread.join();
    for (bool same : agreed)
        EXPECT_TRUE(same);
}

}  // namespace
