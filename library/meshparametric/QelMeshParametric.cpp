// Parametric mesh generation: three parsers share four variable cells (u, v, i, j), the grid is
// sampled row by row with single-precision fractions, and vertex normals are the mean of the
// face normals of the cells around them, across the seam of a closed direction. Degenerate cells
// (a pole, an empty parameter range) add nothing instead of NaN, and a vertex no cell adds to
// keeps the zero normal. All state is local to one call; expression errors are logged.
#include "library/meshparametric/QelMeshParametric.h"

#include "library/expression/QelMathExpressionStandardLibrary.h"
#include "library/meshutility/QelMeshUtility.h"
#include "support/heap/QelHeap.h"

#include <muParser.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

const char *QelMeshParametric__moduleDetails =
    "{ \"title\" : \"QelMeshParametric\", "
    "\"dependencies\" : [ \"muparser\", \"QelMathExpressionParser\", \"QelMeshUtility\" ] }";

namespace {

// Names the expressions already use for the grid and the time: a constant of the same name would
// silently take their place in every expression.
const char *const gridNames[] = {"u", "U", "v", "V", "i", "I", "j", "J", "time", "Time", "TIME"};

// The parsers keep the addresses of these fields, so one assignment here changes what all three
// expressions see at their next evaluation. The object must stay in place and outlive the parsers.
struct GridCells
{
    double u = 0, v = 0, i = 0, j = 0;
};

// Sets up one coordinate parser. False (with the log line written) when a constant cannot be defined.
bool prepare(mu::Parser &parser, const char *expression, GridCells &cells, double time,
             const QelDictionary_QelText_QelReal *constants)
{
    // muParser reports errors by throwing, and both handlers turn that into a log line and false.
    // SetExpr does not parse the formula, so a syntax error in it shows up only at the first Eval,
    // in generate.
    try
    {
        parser.SetExpr(expression);
        // Variable names are case-sensitive in muParser, so each is defined in both cases on the
        // same cell.
        parser.DefineVar("u", &cells.u);
        parser.DefineVar("U", &cells.u);
        parser.DefineVar("v", &cells.v);
        parser.DefineVar("V", &cells.v);
        parser.DefineVar("i", &cells.i);
        parser.DefineVar("I", &cells.i);
        parser.DefineVar("j", &cells.j);
        parser.DefineVar("J", &cells.j);
        // Time does not change while one mesh is generated, so it is a constant and needs no cell.
        parser.DefineConst("time", time);
        parser.DefineConst("Time", time);
        parser.DefineConst("TIME", time);
        QelMathExpressionParser_defineStandardLibrary(parser);
        if (!constants)
            return true;
        // Keys and values are paired by position, counted from 1.
        uint64_t count = QelListGetCount_QelText(constants->keys);
        for (uint64_t n = 1; n <= count; n++)
        {
            QelText key = QelListGetValue_QelText(constants->keys, n);
            if (!key)
            {
                QEL_LOG("Error: A constant of the parametric mesh has no name.");
                return false;
            }
            for (const char *grid : gridNames)
                if (strcmp(key, grid) == 0)
                {
                    QEL_LOG("Error: The constant \"%s\" would hide the parametric mesh's variable of that name.", key);
                    return false;
                }
            // A name muParser does not accept makes this throw, and the whole mesh is then
            // refused.
            parser.DefineConst(key, QelListGetValue_QelReal(constants->values, n));
        }
        return true;
    }
    catch (const mu::ParserError &e)
    {
        QEL_LOG("Error: %s", e.GetMsg().c_str());
    }
    catch (const std::exception &e)
    {
        QEL_LOG("Error: %s", e.what());
    }
    return false;
}

inline QelPoint3d positionOf(const float *positions, uint64_t vertex)
{
    return QelPoint3d{positions[3 * vertex], positions[3 * vertex + 1], positions[3 * vertex + 2]};
}

// The face normal of cell k from its first triangle; where that has no area (a row collapsed to
// a pole), from its second triangle; non-finite when the whole cell is degenerate.
QelPoint3d cellNormal(const float *positions, uint64_t k, uint64_t nu)
{
    // The corners of cell k are k, k + 1, k + nu and k + nu + 1, so k must not lie in the last
    // column or row. Both triangles are passed in the same turning direction, so whichever one is
    // used, the normal points to the same side.
    QelPoint3d n = QelMeshUtility_faceNormal(positionOf(positions, k), positionOf(positions, k + 1),
                                             positionOf(positions, k + nu));
    if (std::isfinite(n.x) && std::isfinite(n.y) && std::isfinite(n.z))
        return n;
    return QelMeshUtility_faceNormal(positionOf(positions, k + 1), positionOf(positions, k + nu + 1),
                                     positionOf(positions, k + nu));
}

// Adds up face normals directly in the mesh's normal array, which it does not own and which must
// be zeroed beforehand. The counts hold the number of normals added per vertex; a non-finite
// normal is neither added nor counted, so it cannot spoil the mean.
struct NormalSums
{
    float *normals;
    std::vector<unsigned int> counts;

    void add(uint64_t vertex, QelPoint3d n)
    {
        if (!std::isfinite(n.x) || !std::isfinite(n.y) || !std::isfinite(n.z))
            return;
        normals[3 * vertex] += n.x;
        normals[3 * vertex + 1] += n.y;
        normals[3 * vertex + 2] += n.z;
        counts[vertex]++;
    }
};

// Expects at least 2 subdivisions each way and non-NULL expressions, which
// QelMeshParametric_generate has checked. Positions and texture coordinates are computed first,
// because a cell's normal needs the row after it; normals and indices follow in a second pass.
QelMesh generate(QelReal time, QelText xExpression, QelText yExpression, QelText zExpression, QelInteger nuIn,
                 QelInteger nvIn, QelBoolean closeU, QelReal uMinimum, QelReal uMaximum, QelBoolean closeV,
                 QelReal vMinimum, QelReal vMaximum, QelDictionary_QelText_QelReal *constants)
{
    // Every index and both counts must fit the mesh's unsigned 32-bit fields.
    unsigned __int128 vertexCount128 = (unsigned __int128)(uint64_t)nuIn * (uint64_t)nvIn;
    // Each cell is two triangles, so six indices: a 3 × 3 grid has 9 vertices, 4 cells and 24
    // indices. The index count can be the tighter limit: 30000 × 30000 is 900 million vertices,
    // which fits, but about 5.4 billion indices, which does not. The 128-bit product cannot wrap
    // round before the comparison.
    unsigned __int128 elementCount128 = (unsigned __int128)(uint64_t)(nuIn - 1) * (uint64_t)(nvIn - 1) * 6;
    if (vertexCount128 > UINT32_MAX || elementCount128 > UINT32_MAX)
    {
        QEL_LOG("Error: %lld × %lld subdivisions are more than a mesh can index.", (long long)nuIn, (long long)nvIn);
        return nullptr;
    }
    const uint64_t nu = (uint64_t)nuIn, nv = (uint64_t)nvIn;
    const unsigned int vertexCount = (unsigned int)vertexCount128;
    const unsigned int elementCount = (unsigned int)elementCount128;

    GridCells cells;
    mu::Parser parsers[3];
    const char *expressions[3] = {xExpression, yExpression, zExpression};
    for (int n = 0; n < 3; n++)
        if (!prepare(parsers[n], expressions[n], cells, time, constants))
            return nullptr;

    // Made before the arrays, so that running out of memory here leaks nothing.
    std::vector<unsigned int> counts(vertexCount, 0);
    // Starting from NULL lets releaseArrays free all four even if only some were allocated.
    float *positions = nullptr, *normals = nullptr, *textureCoordinates = nullptr;
    unsigned int *elements = nullptr;
    QelMesh_allocateCPUBuffers(vertexCount, &positions, &normals, &textureCoordinates, nullptr, elementCount,
                               &elements);
    // Until the mesh takes them over, no object owns these arrays, so the failure exits below have
    // to call this.
    auto releaseArrays = [&] {
        free(positions);
        free(normals);
        free(textureCoordinates);
        free(elements);
    };
    if (!positions || !normals || !textureCoordinates || !elements)
    {
        QEL_LOG("Error: Not enough memory for a parametric mesh of %u vertices.", vertexCount);
        releaseArrays();
        return nullptr;
    }
    // Twelve bytes are the three floats of one normal. The sums below start from these zeros.
    memset(normals, 0, 12 * (size_t)vertexCount);

    // With at least 2 subdivisions the divisor is never zero. Five columns give a step of 0.25.
    const float uStep = (float)(1.0 / (double)(nu - 1));
    const float vStep = (float)(1.0 / (double)(nv - 1));
    try
    {
        float fv = 0;
        for (uint64_t r = 0; r < nv; r++)
        {
            // In a closed direction the last row is evaluated at fraction 0, the very value of the
            // first row, so the seam does not depend on rounding or on the expression being
            // exactly periodic. With 5 rows the fractions are 0, 0.25, 0.5, 0.75, 0. The row
            // number j still counts on.
            float g = (closeV && r == nv - 1) ? 0.0f : fv;
            cells.v = (1 - g) * vMinimum + g * vMaximum;
            cells.j = (double)(r + 1);
            float fu = 0;
            for (uint64_t c = 0; c < nu; c++)
            {
                float f = (closeU && c == nu - 1) ? 0.0f : fu;
                cells.u = (1 - f) * uMinimum + f * uMaximum;
                cells.i = (double)(c + 1);
                uint64_t k = r * nu + c;
                // Eval takes no arguments: it reads u, v, i and j through the addresses bound in
                // prepare, so the cells must be set before this loop.
                for (int n = 0; n < 3; n++)
                    positions[3 * k + n] = (float)parsers[n].Eval();
                // Texture coordinates use the running fraction, not the one reset at the seam. The
                // last column thus gets about 1 instead of 0, and the texture does not run
                // backwards across the last cell.
                textureCoordinates[2 * k] = fu;
                textureCoordinates[2 * k + 1] = fv;
                fu += uStep;
            }
            fv += vStep;
        }
    }
    catch (const mu::ParserError &e)
    {
        QEL_LOG("Error: %s", e.GetMsg().c_str());
        releaseArrays();
        return nullptr;
    }
    catch (...)
    {
        QEL_LOG("Error: The parametric mesh's expressions could not be evaluated.");
        releaseArrays();
        return nullptr;
    }

    NormalSums sums{normals, std::move(counts)};
    for (uint64_t r = 0; r + 1 < nv; r++)
    {
        for (uint64_t c = 0; c + 1 < nu; c++)
        {
            uint64_t k = r * nu + c;
            QelPoint3d n = cellNormal(positions, k, nu);
            // Each cell gives its normal to its four corners, so a vertex inside the grid averages
            // up to four cells, one on an open edge two, and an open corner one.
            sums.add(k, n);
            sums.add(k + 1, n);
            sums.add(k + nu, n);
            sums.add(k + nu + 1, n);
            // At the last cell of a row the two sides of the seam exchange normals: the last
            // column receives that of the row's first cell, and the first column that of this
            // cell. With nu = 5 this happens at c = 3, where k + 1 is column 4 and s is column 0.
            // Without it the seam would show as a crease.
            if (closeU && c == nu - 2)
            {
                uint64_t s = r * nu;
                QelPoint3d m = cellNormal(positions, s, nu);
                sums.add(k + 1, m);
                sums.add(k + nu + 1, m);
                sums.add(s, n);
                sums.add(s + nu, n);
            }
            // The same exchange between the last and first rows: cell c of the first row gives to
            // the last row's vertices, and this cell gives to vertices c and c + 1 of the first.
            if (closeV && r == nv - 2)
            {
                QelPoint3d m = cellNormal(positions, c, nu);
                sums.add(k + nu, m);
                sums.add(k + nu + 1, m);
                sums.add(c, n);
                sums.add(c + 1, n);
            }
            // Cells are numbered row by row, nu − 1 to a row, with six indices each. For nu = 3, r
            // = 1, c = 0, k is 3 and writing starts at 12 with 6, 3, 4, 4, 7, 6. Both triangles
            // turn the same way as those in cellNormal; changing the order in one place only would
            // turn the faces against their normals.
            unsigned int *cell = elements + 6 * (r * (nu - 1) + c);
            cell[0] = (unsigned int)(k + nu);
            cell[1] = (unsigned int)k;
            cell[2] = (unsigned int)(k + 1);
            cell[3] = (unsigned int)(k + 1);
            cell[4] = (unsigned int)(k + nu + 1);
            cell[5] = (unsigned int)(k + nu);
        }
    }
    for (uint64_t vertex = 0; vertex < vertexCount; vertex++)
    {
        // A count of zero would divide by zero, so such a vertex is skipped. The mean is not
        // scaled back to unit length, so it is shorter where neighbouring faces differ in
        // direction.
        unsigned int count = sums.counts[vertex];
        if (count)
            for (int n = 0; n < 3; n++)
                normals[3 * vertex + n] /= (float)count;
    }

    // The arrays pass to the mesh here, which is why this path does not call releaseArrays.
    return QelMesh_makeFromCPUBuffers(vertexCount, positions, normals, textureCoordinates, nullptr, elementCount,
                                      elements, QelMesh_IndividualTriangles);
}

}  // namespace

QelMesh QelMeshParametric_generate(QelReal time, QelText xExpression, QelText yExpression, QelText zExpression,
                                   QelInteger uSubdivisions, QelInteger vSubdivisions, QelBoolean closeU,
                                   QelReal uMinimum, QelReal uMaximum, QelBoolean closeV, QelReal vMinimum,
                                   QelReal vMaximum, QelDictionary_QelText_QelReal *constants)
{
    // This also turns away negative subdivisions before generate converts them to unsigned, where
    // they would become huge. Nothing is logged for these cases.
    if (uSubdivisions < 2 || vSubdivisions < 2 || !xExpression || !yExpression || !zExpression)
        return nullptr;
    // Exceptions that generate does not handle itself, such as its count vector running out of
    // memory, end here as a log line and NULL, so callers need no handler.
    try
    {
        return generate(time, xExpression, yExpression, zExpression, uSubdivisions, vSubdivisions, closeU, uMinimum,
                        uMaximum, closeV, vMinimum, vMaximum, constants);
    }
    catch (const std::bad_alloc &)
    {
        QEL_LOG("Error: Not enough memory for a parametric mesh of %lld × %lld vertices.", (long long)uSubdivisions,
                (long long)vSubdivisions);
    }
    catch (...)
    {
        QEL_LOG("Error: The parametric mesh could not be generated.");
    }
    return nullptr;
}
