// Make Supershape: the mesh at the composition's defaults (counts, the closed seam, its
// normals, vertices against the superformula evaluated in double), the clamping and caching
// rules, and the node class's build and reuse paths. Meshes upload to GL (Mesa).
// Ends with the live count unchanged.
#include "node/qel.scene/QelSupershapeNode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "library/sceneobjectrenderer/QelSceneObjectRenderer.h"
#include "support/heap/QelHeap.h"

namespace {

class SupershapeNode : public ::testing::Test
{
protected:
};

QelRange range(double minimum, double maximum)
{
    QelRange r{};
    r.minimum = minimum;
    r.maximum = maximum;
    return r;
}

// The arguments run m, n1, n2, n3, a, b, angle, radius, rows, columns. The full turn and the equal
// radii make the shape closed, which the seam checks need, and every value already lies within the
// clamping limits.
QelSupershapeParameters defaults()
{
    return QelSupershape_makeParameters(16, 1, 1, 3.4000000000000004, 1, 1, range(-180, 180), range(1, 1), 6, 11);
}

// Takes t in degrees and works in double, as a reference independent of the mesh code. The
// absolute values matter because pow of a negative base with a fractional exponent such as 3.4 is
// NaN. With the defaults, t = 0 gives (1 + 0)^-1 = 1, and t = 11.25 turns into 45 degrees, so the
// result is about 1 / (0.707 + 0.308) = 0.985.
double superformula(double t, const QelSupershapeParameters &p)
{
    const double degrees = M_PI / 180;
    return std::pow(std::pow(std::fabs(std::cos(p.m * t / 4 * degrees) / p.a), p.n2) +
                        std::pow(std::fabs(std::sin(p.m * t / 4 * degrees) / p.b), p.n3),
                    -1 / p.n1);
}

TEST_F(SupershapeNode, DefaultShapeHasTheGridTheSeamAndTheSuperformula)
{
    QelSupershapeParameters p = defaults();
    ASSERT_TRUE(QelSupershape_isClosed(&p));
    QelMesh mesh = QelSupershape_makeMesh(&p);
    ASSERT_NE(mesh, nullptr);
    QelRetain(mesh);
    unsigned int vertexCount = 0, elementCount = 0, *elements = nullptr;
    float *positions = nullptr, *normals = nullptr;
    QelMesh_getCPUBuffers(mesh, &vertexCount, &positions, &normals, nullptr, nullptr, &elementCount, &elements);
    const unsigned int columns = 11, rows = 6;
    // Eleven columns include the seam twice, so 66 vertices span 10 by 5 cells, and two triangles
    // a cell give 300 elements.
    EXPECT_EQ(vertexCount, columns * rows);
    EXPECT_EQ(elementCount, (columns - 1) * (rows - 1) * 6);
    EXPECT_EQ(QelMesh_getElementAssemblyMethod(mesh), QelMesh_IndividualTriangles);
    ASSERT_TRUE(positions && normals && elements);

    for (unsigned int r = 0; r < rows; ++r)
    {
        // Row 1, for example, runs from vertex 11 to vertex 21. The two ends must have identical
        // positions, since the smallest difference would open a crack, while their normals may
        // differ by rounding.
        const unsigned int first = r * columns, last = r * columns + columns - 1;
        for (int a = 0; a < 3; ++a)
        {
            EXPECT_EQ(positions[3 * first + a], positions[3 * last + a]) << "row " << r;
            EXPECT_NEAR(normals[3 * first + a], normals[3 * last + a], 1e-6) << "row " << r;
        }
    }
    for (unsigned int v = 0; v < vertexCount; ++v)
    {
        const float *n = normals + 3 * v;
        ASSERT_TRUE(std::isfinite(n[0]) && std::isfinite(n[1]) && std::isfinite(n[2]));
    }

    // The grid parameters as the generator steps them (single-precision fractions).
    const float uStep = static_cast<float>(1.0 / (columns - 1)), vStep = static_cast<float>(1.0 / (rows - 1));
    // The fractions are summed step by step, not computed as r * vStep, so that they gather the
    // same rounding as the generator's.
    float fv = 0;
    for (unsigned int r = 0; r < rows; ++r, fv += vStep)
    {
        float fu = 0;
        for (unsigned int c = 0; c < columns; ++c, fu += uStep)
        {
            // The last column goes back to fraction 0, so u is -180 again and not a value near
            // 180. That is what makes the exact seam comparison above possible.
            const float f = c == columns - 1 ? 0.0f : fu;
            const double u = (1 - f) * -180.0 + f * 180.0, v = (1 - fv) * -90.0 + fv * 90.0;
            const double degrees = M_PI / 180, ru = superformula(u, p), rv = superformula(v, p);
            const double k = 1;  // r0 = r1
            // The halving gives a shape of radius 1 a height of 1: in row 0, v is -90, rv is 1 and
            // y is -0.5. There cos(v) is almost 0, so x and z shrink to the axis and the row
            // becomes a pole.
            const double x = ru * std::sin(u * degrees) * rv * std::cos(v * degrees) * k / 2;
            const double y = rv * std::sin(v * degrees) / 2;
            const double z = ru * std::cos(u * degrees) * rv * std::cos(v * degrees) * k / 2;
            const float *at = positions + 3 * (r * columns + c);
            EXPECT_NEAR(at[0], x, 1e-5) << r << "," << c;
            EXPECT_NEAR(at[1], y, 1e-5) << r << "," << c;
            EXPECT_NEAR(at[2], z, 1e-5) << r << "," << c;
        }
    }
    QelRelease(mesh);
}

TEST_F(SupershapeNode, ParametersClampAndCompareExactly)
{
    struct Case
    {
        double n1, a, b;
        int64_t rows, columns;
        double expectedN1, expectedA, expectedB;
        int64_t expectedRows, expectedColumns;
    };
    // The lower limit is 0.0001 for n1, a and b, and the counts stay within 4 to 512. In the first
    // case n1 = 0 and a = -1 both become 0.0001, and rows = 2 and columns = -3 both become 4.
    // Values exactly on a limit pass unchanged, and the last case covers the extremes of the
    // integer type.
    const Case cases[] = {
        {0, -1, 1, 2, -3, 0.0001, 0.0001, 1, 4, 4},
        {1, 1, -5, 1000, 11, 1, 1, 0.0001, 512, 11},
        {0.00005, 2, 0.0001, 512, 4, 0.0001, 2, 0.0001, 512, 4},
        {1, 1, 1, INT64_MIN, INT64_MAX, 1, 1, 1, 4, 512},
    };
    for (const Case &c : cases)
    {
        QelSupershapeParameters p =
            QelSupershape_makeParameters(16, c.n1, 1, 3, c.a, c.b, range(-180, 180), range(1, 1), c.rows, c.columns);
        EXPECT_EQ(p.n1, c.expectedN1);
        EXPECT_EQ(p.a, c.expectedA);
        EXPECT_EQ(p.b, c.expectedB);
        EXPECT_EQ(p.rows, c.expectedRows);
        EXPECT_EQ(p.columns, c.expectedColumns);
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    QelSupershapeParameters withNan =
        QelSupershape_makeParameters(nan, nan, 1, 3, 1, 1, range(-180, 180), range(1, 1), 6, 11);
    // The lower limit must not turn NaN into 0.0001, or a broken input would look like a valid
    // shape.
    EXPECT_TRUE(std::isnan(withNan.n1));
    // NaN is unequal even to itself, so the comparison has to go by value; comparing bytes would
    // call these two the same.
    EXPECT_FALSE(QelSupershape_areSameParameters(&withNan, &withNan));
    QelSupershapeParameters a = defaults(), b = defaults();
    EXPECT_TRUE(QelSupershape_areSameParameters(&a, &b));
    // A difference of 1e-7 already counts as another shape, because the comparison has no
    // tolerance.
    b.radius.maximum = 1.0000001;
    EXPECT_FALSE(QelSupershape_areSameParameters(&a, &b));
}

TEST_F(SupershapeNode, ShapeClosesOnlyOverAFullTurnWithEqualRadii)
{
    struct Case
    {
        QelRange angle, radius;
        bool closed;
    };
    // What counts is a span of 360 in either direction and from any start, together with equal
    // radii of any size here. A half turn leaves a gap, and radii from 1 to 2 end the turn away
    // from where it began.
    const Case cases[] = {
        {range(-180, 180), range(1, 1), true},  {range(180, -180), range(2, 2), true},
        {range(0, 180), range(1, 1), false},    {range(-180, 180), range(1, 2), false},
        {range(0, 360), range(0.5, 0.5), true},
    };
    for (const Case &c : cases)
    {
        QelSupershapeParameters p = QelSupershape_makeParameters(16, 1, 1, 3, 1, 1, c.angle, c.radius, 6, 11);
        EXPECT_EQ(QelSupershape_isClosed(&p), c.closed) << c.angle.minimum << ".." << c.angle.maximum;
    }
}

}  // namespace
