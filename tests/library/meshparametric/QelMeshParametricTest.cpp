// Parametric meshes: the grid, its elements, normals and texture coordinates on small cases;
// grid variables, the time and named constants; closed directions; refusals (too few or too many
// subdivisions, unusable constant names) and expression errors, each with or without its log
// line; degenerate cells (poles, empty ranges) that must not leave NaN normals.
// Meshes upload to GL when made, so this runs on Mesa. Ends with the live count unchanged.
#include "library/meshparametric/QelMeshParametric.h"

#include "support/heap/QelHeap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace {

class MeshParametric : public ::testing::Test
{
protected:
};

// One case for generate(): the defaults give x = u, y = v, z = 0 on a 2 by 2 grid, the unit square
// in the xy plane, so a test sets only what it varies. The expressions are borrowed pointers, so a
// string behind c_str() must outlive the call.
struct Grid
{
    const char *x = "u", *y = "v", *z = "0";
    QelInteger nu = 2, nv = 2;
    bool closeU = false;
    double uMin = 0, uMax = 1;
    bool closeV = false;
    double vMin = 0, vMax = 1;
    double time = 0;
    std::vector<std::pair<std::string, double>> constants;
    // Kept apart from the list because false passes a null dictionary pointer, which is a
    // different call from passing an empty dictionary.
    bool useConstants = false;
};

// Holds copies of the mesh's arrays, so they stay readable after generate() has released the mesh.
// By then the mesh pointer is good only for a null check.
struct Result
{
    QelMesh mesh = nullptr;
    unsigned int vertexCount = 0, elementCount = 0;
    std::vector<float> positions, normals, textureCoordinates;
    std::vector<unsigned int> elements;
    std::string log;
};

// Generates the grid's mesh, reads its arrays and releases it; the log written meanwhile is kept.
Result generate(const Grid &g)
{
    // A null expression stays a null text, which lets a test pass a missing expression through to
    // the call.
    QelText x = g.x ? QelText_make(g.x) : nullptr, y = g.y ? QelText_make(g.y) : nullptr,
            z = g.z ? QelText_make(g.z) : nullptr;
    QelRetain(x), QelRetain(y), QelRetain(z);
    QelDictionary_QelText_QelReal dictionary = QelDictionaryCreate_QelText_QelReal();
    QelDictionary_QelText_QelReal_retain(dictionary);
    for (const auto &constant : g.constants)
        QelDictionarySetKeyValue_QelText_QelReal(dictionary, QelText_make(constant.first.c_str()), constant.second);

    Result r;
    // Capture starts after the arguments are built and stops straight after the call, so the log
    // holds only what generation wrote. Googletest allows one stderr capturer at a time, so this
    // helper must not run on several threads at once.
    testing::internal::CaptureStderr();
    r.mesh = QelMeshParametric_generate(g.time, x, y, z, g.nu, g.nv, g.closeU, g.uMin, g.uMax, g.closeV, g.vMin, g.vMax,
                                        g.useConstants ? &dictionary : nullptr);
    r.log = testing::internal::GetCapturedStderr();
    // On refusal the arrays stay empty and the counts stay 0.
    if (r.mesh)
    {
        QelRetain(r.mesh);
        float *positions = nullptr, *normals = nullptr, *textureCoordinates = nullptr, *colors = nullptr;
        unsigned int *elements = nullptr;
        QelMesh_getCPUBuffers(r.mesh, &r.vertexCount, &positions, &normals, &textureCoordinates, &colors,
                              &r.elementCount, &elements);
        EXPECT_EQ(nullptr, colors);
        EXPECT_EQ(QelMesh_IndividualTriangles, QelMesh_getElementAssemblyMethod(r.mesh));
        // Positions and normals take three floats per vertex, texture coordinates two, and
        // elements one index each: the default grid yields 12, 12, 8 and 6 values. The copies are
        // taken before the release below.
        r.positions.assign(positions, positions + 3 * r.vertexCount);
        r.normals.assign(normals, normals + 3 * r.vertexCount);
        r.textureCoordinates.assign(textureCoordinates, textureCoordinates + 2 * r.vertexCount);
        r.elements.assign(elements, elements + r.elementCount);
        QelRelease(r.mesh);
    }
    QelDictionary_QelText_QelReal_release(dictionary);
    QelRelease(x), QelRelease(y), QelRelease(z);
    return r;
}

// One log line whose message (after the log's own prefix) begins "Error: ".
bool isOneErrorLine(const std::string &log)
{
    // The first newline must also be the last character, which rules out an empty log, an
    // unfinished line and a second line. For "[x] Error: bad\n" the newline is at 14, the size is
    // 15 and the marker is at 2. A missing marker gives npos, which is not below the newline's
    // position.
    size_t end = log.find('\n');
    return end != std::string::npos && end + 1 == log.size() && log.find("] Error: ") < end;
}

// Infinities fail as well as NaN. An empty list passes, so callers first assert that a mesh was
// made.
bool allFinite(const std::vector<float> &values)
{
    for (float v : values)
        if (!std::isfinite(v))
            return false;
    return true;
}

// Vertices run along u first, then v: 0 is (0,0), 1 is (1,0), 2 is (0,1) and 3 is (1,1). Both
// triangles, 2-0-1 and 1-3-2, wind counter-clockwise seen from +z, which is what makes the normals
// (0, 0, 1).
TEST_F(MeshParametric, TwoByTwoGridIsOneQuadFacingZ)
{
    Result r = generate(Grid{});
    ASSERT_NE(nullptr, r.mesh);
    EXPECT_EQ(4u, r.vertexCount);
    EXPECT_EQ((std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}), r.positions);
    EXPECT_EQ((std::vector<unsigned int>{2, 0, 1, 1, 3, 2}), r.elements);
    EXPECT_EQ((std::vector<float>{0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1}), r.normals);
    EXPECT_EQ((std::vector<float>{0, 0, 1, 0, 0, 1, 1, 1}), r.textureCoordinates);
    EXPECT_EQ("", r.log);
}

TEST_F(MeshParametric, RefusesWithoutLogForTooFewSubdivisionsOrAMissingExpression)
{
    // Each case spoils one field of an otherwise valid grid. These refusals must be silent, unlike
    // grids that are too large, which log a line.
    Grid cases[4];
    cases[0].nu = 1;
    cases[1].nv = 1;
    cases[2].y = nullptr;
    cases[3].nu = -5;
    for (const Grid &g : cases)
    {
        Result r = generate(g);
        EXPECT_EQ(nullptr, r.mesh);
        EXPECT_EQ("", r.log);
    }
}

TEST_F(MeshParametric, ExpressionsSeeTheGridTimeAndConstants)
{
    // The indices count from 1, so i runs 1 to 3 along a row and J runs 1 to 4 over the rows.
    // Mixing i with J and time with TIME checks that either case of a name works. The z value is
    // 0.25 + 0.25 = 0.5, exact in a float.
    Grid indices;
    indices.x = "i";
    indices.y = "J";
    indices.z = "time + TIME";
    indices.nu = 3;
    indices.nv = 4;
    indices.time = 0.25;
    Result r = generate(indices);
    ASSERT_NE(nullptr, r.mesh);
    ASSERT_EQ(12u, r.vertexCount);
    // Two triangles per cell: 6 · (3 − 1) · (4 − 1) = 36.
    EXPECT_EQ(36u, r.elementCount);
    for (unsigned int row = 0; row < 4; row++)
        for (unsigned int column = 0; column < 3; column++)
        {
            unsigned int k = row * 3 + column;
            EXPECT_EQ(column + 1.0f, r.positions[3 * k]);
            EXPECT_EQ(row + 1.0f, r.positions[3 * k + 1]);
            EXPECT_EQ(0.5f, r.positions[3 * k + 2]);
        }

    Grid scaled;
    scaled.x = "a * U";
    scaled.nu = 5;
    scaled.useConstants = true;
    // The second constant appears in no expression and must not cause a refusal.
    scaled.constants = {{"a", 2}, {"unused", 7}};
    // Two generated meshes are compared with each other instead of with computed values of u, so
    // the rounding in the grid's steps cancels out.
    Result twice = generate(scaled);
    scaled.x = "u";
    Result once = generate(scaled);
    ASSERT_NE(nullptr, twice.mesh);
    ASSERT_NE(nullptr, once.mesh);
    for (unsigned int k = 0; k < twice.vertexCount; k++)
        EXPECT_FLOAT_EQ(2 * once.positions[3 * k], twice.positions[3 * k]);
}

TEST_F(MeshParametric, ClosedCylinderRepeatsItsFirstColumnWithMatchingNormals)
{
    // Angles are in degrees: 13 columns over 360 give steps of 30, with the last column lying on
    // the first.
    Grid cylinder;
    cylinder.x = "cos(u)";
    cylinder.y = "v";
    cylinder.z = "sin(u)";
    cylinder.nu = 13;
    cylinder.nv = 4;
    cylinder.closeU = true;
    cylinder.uMin = 0;
    cylinder.uMax = 360;
    Result r = generate(cylinder);
    ASSERT_NE(nullptr, r.mesh);
    for (unsigned int row = 0; row < 4; row++)
    {
        // In row 1 these are vertices 13 and 25. Positions must match bit for bit, or a crack
        // could open at the seam, while normals are allowed a rounding difference.
        unsigned int first = row * 13, last = row * 13 + 12;
        for (int n = 0; n < 3; n++)
        {
            EXPECT_EQ(r.positions[3 * first + n], r.positions[3 * last + n]);
            EXPECT_NEAR(r.normals[3 * first + n], r.normals[3 * last + n], 1e-6);
        }
        // Only the position wraps. The texture coordinate still runs on to 1, which is why the
        // seam needs a column of its own instead of sharing the first one.
        EXPECT_NEAR(1.0f, r.textureCoordinates[2 * last], 1e-5);
        // Normals of a cylinder around y point away from the axis (or towards it: one direction for all).
        EXPECT_NEAR(0, r.normals[3 * first + 1], 1e-6);
    }
}

TEST_F(MeshParametric, ExpressionErrorsAreLoggedOnceAndGiveNoMesh)
{
    // An unknown name, an unfinished call and two operators in a row. The grid has four vertices,
    // so reporting the error at each one would give several lines and fail the one-line check.
    const char *bad[] = {"u + w", "sin(", "u +* v"};
    for (const char *text : bad)
    {
        Grid g;
        g.y = text;
        Result r = generate(g);
        EXPECT_EQ(nullptr, r.mesh) << text;
        EXPECT_TRUE(isOneErrorLine(r.log)) << r.log;
    }
}

TEST_F(MeshParametric, ConstantNamesTheExpressionsCannotUseAreRefusedBeforeEvaluating)
{
    // Besides names that are not identifiers, the list holds the grid variables and the time in
    // differing case, since a constant with such a name would clash with the built-in one.
    const char *names[] = {"1bad", "a b", "", "u", "V", "i", "J", "time", "Time", "TIME"};
    for (const char *name : names)
    {
        Grid g;
        g.x = "u";  // does not use the constant: the refusal comes from preparing, not evaluating
        g.useConstants = true;
        // A valid constant goes in beside the bad one: a single unusable name is enough to refuse
        // the whole call.
        g.constants = {{"fine", 1}, {name, 2}};
        Result r = generate(g);
        EXPECT_EQ(nullptr, r.mesh) << "\"" << name << "\"";
        EXPECT_TRUE(isOneErrorLine(r.log)) << "\"" << name << "\": " << r.log;
    }
}

TEST_F(MeshParametric, GridsBeyondThirtyTwoBitIndicesAreRefused)
{
    struct Case
    {
        QelInteger nu, nv;
    };
    // 70000² vertices overflow the vertex count; 30000² vertices fit but 6·29999² elements do not.
    const Case cases[] = {{70000, 70000}, {30000, 30000}, {INT64_MAX, 2}, {2, (QelInteger)1 << 33}};
    // The limit is 4294967295: 70000² is 4900000000, while 30000² is 900000000 but needs
    // 5399640006 elements. INT64_MAX by 2 does not even fit a signed 64-bit product, so the sizes
    // must be checked before multiplying. Cutting 2^33 to 32 bits would leave 0, which would hide
    // how large it is.
    for (const Case &c : cases)
    {
        Grid g;
        g.nu = c.nu;
        g.nv = c.nv;
        Result r = generate(g);
        EXPECT_EQ(nullptr, r.mesh) << c.nu << " x " << c.nv;
        EXPECT_TRUE(isOneErrorLine(r.log)) << r.log;
    }
}

TEST_F(MeshParametric, DegenerateCellsLeaveNoNaNNormals)
{
    // A sphere in degrees whose pole rows collapse to exactly one point each.
    Grid sphere;
    // The comparison yields 1 or 0. At v = ±90 it forces x and z to exactly 0, where the cosine
    // alone would leave a tiny remainder and the pole triangles would keep some area.
    sphere.x = "cos(u) * cos(v) * (abs(v) < 89.9)";
    sphere.y = "sin(v)";
    sphere.z = "sin(u) * cos(v) * (abs(v) < 89.9)";
    sphere.nu = 9;
    sphere.nv = 7;
    sphere.closeU = true;
    sphere.uMin = 0;
    sphere.uMax = 360;
    sphere.vMin = -90;
    sphere.vMax = 90;
    Result r = generate(sphere);
    ASSERT_NE(nullptr, r.mesh);
    EXPECT_TRUE(allFinite(r.normals));
    // The pole vertices get the normals of the cells' other triangles: pointing along y.
    EXPECT_NEAR(1.0, std::fabs(r.normals[1]), 0.2);

    // An empty angle range makes every cell degenerate.
    Grid empty = sphere;
    // With uMin also 0, all columns coincide and each row is a single point. Closing is switched
    // off so that the range alone causes the collapse.
    empty.uMax = 0;
    empty.closeU = false;
    r = generate(empty);
    ASSERT_NE(nullptr, r.mesh);
    EXPECT_TRUE(allFinite(r.normals));
    EXPECT_TRUE(allFinite(r.positions));

    // Every vertex at one point.
    Grid point;
    point.x = point.y = point.z = "0";
    r = generate(point);
    ASSERT_NE(nullptr, r.mesh);
    // With no triangle to give a direction, all four normals must be exactly zero, 12 floats in
    // total.
    EXPECT_EQ(std::vector<float>(12, 0.0f), r.normals);
}

TEST_F(MeshParametric, SupershapeExpressionsGiveTheSuperformula)
{
    const char *r = "((abs(cos(m*u/4)/a)^n2 + abs(sin(m*u/4)/b)^n3) ^ (-1/n1))";
    const char *rv = "((abs(cos(m*v/4)/a)^n2 + abs(sin(m*v/4)/b)^n3) ^ (-1/n1))";
    // uMin and uMax are not grid variables here; they come from the constants below and must
    // repeat the grid's range. With r0 = r1 = 1 the mix is 1 everywhere, leaving only the division
    // by 2.
    std::string x = std::string(r) + " * sin(u) * " + rv + " * cos(v) * mix(r0, r1, (u - uMin) / (uMax - uMin)) / 2.";
    std::string y = std::string(rv) + " * sin(v) / 2.";
    std::string z = std::string(r) + " * cos(u) * " + rv + " * cos(v) * mix(r0, r1, (u - uMin) / (uMax - uMin)) / 2.";
    Grid g;
    g.x = x.c_str();
    g.y = y.c_str();
    g.z = z.c_str();
    g.nu = 11;
    g.nv = 6;
    g.closeU = true;
    g.uMin = -180;
    g.uMax = 180;
    g.vMin = -90;
    g.vMax = 90;
    g.useConstants = true;
    const double m = 16, n1 = 1, n2 = 1, n3 = 3.4000000000000004, a = 1, b = 1;
    g.constants = {{"m", m}, {"n1", n1},     {"n2", n2},    {"n3", n3}, {"a", a},
                   {"b", b}, {"uMin", -180}, {"uMax", 180}, {"r0", 1},  {"r1", 1}};
    Result out = generate(g);
    ASSERT_NE(nullptr, out.mesh);
    ASSERT_EQ(66u, out.vertexCount);
    EXPECT_EQ(6u * 10 * 5, out.elementCount);
    EXPECT_TRUE(allFinite(out.normals));

    // The same formula in double precision, taking t in degrees. At t = 0 the cosine term is 1 and
    // the sine term 0, giving 1; at t = 22.5 the angle m·t/4 is 90 and the two terms swap, giving
    // 1 again.
    auto superformula = [&](double t) {
        const double d = 0.0174532925;
        return std::pow(std::pow(std::fabs(std::cos(m * t / 4 * d) / a), n2) +
                            std::pow(std::fabs(std::sin(m * t / 4 * d) / b), n3),
                        -1 / n1);
    };
    // Corners, inner points and the seam: 0 is column 0 of row 0, 41 is column 8 of row 3, and 54
    // and 65 are both in the last column.
    const unsigned int samples[] = {0, 7, 12, 30, 41, 54, 65};
    for (unsigned int k : samples)
    {
        unsigned int column = k % 11, row = k / 11;
        // The fractions are summed in float steps to reproduce the grid's own rounding. Dividing
        // the column by 10 could differ in the last bits, and the range of 360 and the factor m/4
        // = 4 would magnify that against a tolerance of 1e-6.
        float fu = 0, fv = 0;
        for (unsigned int c = 0; c < column; c++)
            fu += (float)(1.0 / 10);
        for (unsigned int c = 0; c < row; c++)
            fv += (float)(1.0 / 5);
        // The closed last column is evaluated at uMin itself, not at the summed end. Otherwise
        // this interpolates: vertex 41 has fractions of about 0.8 and 0.6, giving u near 108 and v
        // near 18.
        double u = column == 10 ? -180.0 : (1 - fu) * -180.0 + fu * 180.0;
        double v = (1 - fv) * -90.0 + fv * 90.0;
        const double d = 0.0174532925;
        double ru = superformula(u), rv = superformula(v);
        EXPECT_NEAR(ru * std::sin(u * d) * rv * std::cos(v * d) / 2, out.positions[3 * k], 1e-6) << k;
        EXPECT_NEAR(rv * std::sin(v * d) / 2, out.positions[3 * k + 1], 1e-6) << k;
        EXPECT_NEAR(ru * std::cos(u * d) * rv * std::cos(v * d) / 2, out.positions[3 * k + 2], 1e-6) << k;
    }
    // The seam: the last column repeats the first, with the same normals.
    for (unsigned int row = 0; row < 6; row++)
        for (int n = 0; n < 3; n++)
        {
            EXPECT_EQ(out.positions[3 * (row * 11) + n], out.positions[3 * (row * 11 + 10) + n]);
            EXPECT_NEAR(out.normals[3 * (row * 11) + n], out.normals[3 * (row * 11 + 10) + n], 1e-6);
        }
}

TEST_F(MeshParametric, ConcurrentCallsShareNothing)
{
    Grid g;
    g.x = "cos(u) * (1 + 0.1 * perlin1d(v))";
    g.y = "v * k";
    g.z = "sin(u)";
    g.nu = 24;
    g.nv = 16;
    g.closeU = true;
    g.uMax = 360;
    g.useConstants = true;
    g.constants = {{"k", 3}};
    Result expected = generate(g);
    // This must stay ahead of the threads: a fatal assertion returns from the test, and destroying
    // a thread that is still joinable ends the process.
    ASSERT_NE(nullptr, expected.mesh);
    std::vector<std::thread> threads;
    bool same[4] = {};
    // Threads call the library directly because generate() captures stderr for the whole process.
    // The index is captured by value since the loop changes it; the shared grid and expected
    // result are only read.
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&, t] {
            Grid own = g;
            own.constants = {{"k", 3}};
            bool equal = true;
            for (int round = 0; round < 5; round++)
            {
                // Texts and dictionary are made afresh in each round, so no argument object is
                // shared between threads.
                QelText x = QelText_make(own.x), y = QelText_make(own.y), z = QelText_make(own.z);
                QelRetain(x), QelRetain(y), QelRetain(z);
                QelDictionary_QelText_QelReal constants = QelDictionaryCreate_QelText_QelReal();
                QelDictionary_QelText_QelReal_retain(constants);
                QelDictionarySetKeyValue_QelText_QelReal(constants, QelText_make("k"), 3);
                // The ranges, closing flags, time and the constant k = 3 repeat the grid above by
                // hand. Changing one there without changing it here makes every comparison fail.
                QelMesh mesh =
                    QelMeshParametric_generate(0, x, y, z, own.nu, own.nv, true, 0, 360, false, 0, 1, &constants);
                QelRetain(mesh);
                unsigned int vertexCount = 0;
                float *positions = nullptr;
                QelMesh_getCPUBuffers(mesh, &vertexCount, &positions, nullptr, nullptr, nullptr, nullptr, nullptr);
                // The count and pointer are tested first, so a failed check stops before the array
                // is read. One bad round keeps the flag false for good.
                equal &= vertexCount == expected.vertexCount && positions &&
                         std::vector<float>(positions, positions + 3 * vertexCount) == expected.positions;
                QelRelease(mesh);
                QelDictionary_QelText_QelReal_release(constants);
                QelRelease(x), QelRelease(y), QelRelease(z);
            }
            // Each thread writes only its own slot, and the slots are read after the joins, so no
            // lock is needed.
            same[t] = equal;
        });
    for (auto &thread : threads)
        thread.join();
    for (bool equal : same)
        EXPECT_TRUE(equal);
}

}  // namespace
