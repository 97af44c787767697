// Make Supershape: a mesh of the superformula over a grid of two angles, wrapped in a scene
// object with the given transform and material and named "Supershape". The last built shape's
// parameters are cached in the instance data, so events that bring the same parameters reuse
// its mesh. No locks of its own (the composition locks the node while it runs).
// Depends on the parametric mesh, the dictionary, text and scene-object types.
#include "node/qel.scene/QelSupershapeNode.h"

#include <math.h>
#include <stdlib.h>

#include <atomic>

#include "library/meshparametric/QelMeshParametric.h"
#include "library/sceneobjectrenderer/QelSceneObjectRenderer.h"
#include "support/heap/QelHeap.h"
#include "type/QelDictionary_QelText_QelReal.h"
#include "type/QelReal.h"
#include "type/QelText.h"

namespace {

// The superformula radius (|cos(m*t/4)/a|^n2 + |sin(m*t/4)/b|^n3)^(-1/n1) is taken once for u,
// around the shape, and once for v, from pole to pole. Their product places the point, and mix
// scales it from r0 at uMin to r1 at uMax. With m = 0, a = b = 1, n1 = n2 = n3 = 1 and both radii
// 1, each factor is 1 and the result is a sphere of diameter 1.
const char *const xExpression =
    "((abs(cos(m*u/4)/a)^n2 + abs(sin(m*u/4)/b)^n3) ^ (-1/n1)) * sin(u) * ((abs(cos(m*v/4)/a)^n2 + "
    "abs(sin(m*v/4)/b)^n3) ^ (-1/n1)) * cos(v) * mix(r0, r1, (u - uMin) / (uMax - uMin)) / 2.";
// Height depends on v alone: the radius range widens or narrows the shape sideways but never makes
// it taller.
const char *const yExpression = "((abs(cos(m*v/4)/a)^n2 + abs(sin(m*v/4)/b)^n3) ^ (-1/n1)) * sin(v) / 2.";
// Same as x with cos(u) for sin(u), so u = 0 points along z and u = 90 along x. A change to the
// radius term belongs in both.
const char *const zExpression =
    "((abs(cos(m*u/4)/a)^n2 + abs(sin(m*u/4)/b)^n3) ^ (-1/n1)) * cos(u) * ((abs(cos(m*v/4)/a)^n2 + "
    "abs(sin(m*v/4)/b)^n3) ^ (-1/n1)) * cos(v) * mix(r0, r1, (u - uMin) / (uMax - uMin)) / 2.";

// For values used as divisors: zero and negatives both become 0.0001, so -5 gives 0.0001.
double atLeastTiny(double value)
{
    return value < 0.0001 ? 0.0001 : value;
}  // NaN stays NaN
// Keeps the grid between 4 and 512 steps each way: 3 becomes 4 and 1000 becomes 512.
int64_t clampCount(int64_t value)
{
    return value < 4 ? 4 : value > 512 ? 512 : value;
}

// Atomic, so the maker can be replaced on one thread while a node event loads it on another.
std::atomic<QelMesh (*)(const QelSupershapeParameters *)> meshMaker{QelSupershape_makeMesh};

// Remembers which parameters the last mesh was built from, not the mesh itself; that lives on only
// in the node's previous output object.
struct Context
{
    // Holds values after clamping. Transform and material are left out because the reuse path
    // applies them afresh.
    QelSupershapeParameters cache;
    bool built;  // false until a build succeeded
};

}  // namespace

extern "C" {

const char *qel_scene_make_supershape_QelShader__moduleDetails =
    "{\"title\":\"Make Supershape\",\"keywords\":[\"3D\",\"shape\",\"superformula\",\"parametric\",\"mesh\"],"
    "\"version\":\"1.0.0\",\"dependencies\":[\"QelMeshParametric\"],"
    "\"genericTypes\":{\"QelShader\":{\"defaultType\":\"QelColor\",\"compatibleTypes\":[\"QelShader\",\"QelColor\","
    "\"QelImage\"]}},\"node\":{\"exampleCompositions\":[]}}";

// Clamping comes before the cache comparison, so rows of 600 and then 512 count as the same shape.
// Only n1, a and b are raised, being divisors in the expressions; m, n2 and n3 pass unchanged.
QelSupershapeParameters QelSupershape_makeParameters(double m, double n1, double n2, double n3, double a, double b,
                                                     QelRange angle, QelRange radius, int64_t rows, int64_t columns)
{
    QelSupershapeParameters p{};
    p.m = m;
    p.n1 = atLeastTiny(n1);
    p.n2 = n2;
    p.n3 = n3;
    p.a = atLeastTiny(a);
    p.b = atLeastTiny(b);
    p.angle = angle;
    p.radius = radius;
    p.rows = clampCount(rows);
    p.columns = clampCount(columns);
    return p;
}

// Any field added to the parameters must be compared here too, or changing it would go on reusing
// the old mesh. A NaN input makes every event rebuild.
bool QelSupershape_areSameParameters(const QelSupershapeParameters *x, const QelSupershapeParameters *y)
{
    return x->m == y->m && x->n1 == y->n1 && x->n2 == y->n2 && x->n3 == y->n3 && x->a == y->a && x->b == y->b &&
           x->angle.minimum == y->angle.minimum && x->angle.maximum == y->angle.maximum &&
           x->radius.minimum == y->radius.minimum && x->radius.maximum == y->radius.maximum && x->rows == y->rows &&
           x->columns == y->columns;
}

// The ends meet only if the sweep is a full turn and the radius does not change along it. -180 to
// 180 closes, in either direction; 0 to 180 or 0 to 720 does not.
bool QelSupershape_isClosed(const QelSupershapeParameters *p)
{
    return QelReal_areEqual(p->radius.minimum, p->radius.maximum) &&
           QelReal_areEqual(fabs(p->angle.maximum - p->angle.minimum), 360);
}

// The dictionary keys must match the names in the three expressions; u and v are the variables the
// generator itself steps through.
QelMesh QelSupershape_makeMesh(const QelSupershapeParameters *p)
{
    QelDictionary_QelText_QelReal constants = QelDictionaryCreate_QelText_QelReal();
    // The constants and the three texts are held across the generator call and released after it,
    // which balances each retain.
    QelDictionary_QelText_QelReal_retain(constants);
    const struct
    {
        const char *key;
        double value;
    } entries[] = {{"m", p->m},
                   {"n1", p->n1},
                   {"n2", p->n2},
                   {"n3", p->n3},
                   {"a", p->a},
                   {"b", p->b},
                   {"uMin", p->angle.minimum},
                   {"uMax", p->angle.maximum},
                   {"r0", p->radius.minimum},
                   {"r1", p->radius.maximum}};
    for (const auto &entry : entries)
        QelDictionarySetKeyValue_QelText_QelReal(constants, QelText_make(entry.key), entry.value);
    QelText x = QelText_make(xExpression), y = QelText_make(yExpression), z = QelText_make(zExpression);
    QelRetain(x);
    QelRetain(y);
    QelRetain(z);
    // Columns go in before rows, the reverse of the parameter order. v runs from -90 to 90, where
    // cos(v) is 0 and x and z shrink to the axis, so that direction is not closed.
    QelMesh mesh = QelMeshParametric_generate(0, x, y, z, p->columns, p->rows, QelSupershape_isClosed(p),
                                              p->angle.minimum, p->angle.maximum, false, -90, 90, &constants);
    QelRelease(x);
    QelRelease(y);
    QelRelease(z);
    QelDictionary_QelText_QelReal_release(constants);
    return mesh;
}

namespace {
// A plain free is enough while Context holds only numbers; a field that owns a reference would
// have to be released first.
void freeContext(void *context)
{
    free(context);
}
}  // namespace

// Zeroed memory leaves built false, so the first event cannot reuse anything. If allocation fails
// the event function still works without a context, building a mesh each time.
void *qel_scene_make_supershape_QelShader__nodeInstanceInit(void)
{
    void *context = calloc(1, sizeof(Context));
    if (context)
        QelRegisterF(context, freeContext, __FILE__, __LINE__, __func__, "context");
    return context;
}

// The object cell is read before it is written: it still holds the previous event's output, which
// the reuse path copies.
void qel_scene_make_supershape_QelShader__nodeInstanceEvent(void **instance, QelTransform transform, QelShader material,
                                                            QelReal m, QelReal n1, QelReal n2, QelReal n3, QelReal a,
                                                            QelReal b, QelRange angle, QelRange radius, QelInteger rows,
                                                            QelInteger columns, QelSceneObject *object)
{
    auto *context = static_cast<Context *>(*instance);
    QelSupershapeParameters parameters =
        QelSupershape_makeParameters(m, n1, n2, n3, a, b, angle, radius, rows, columns);
    // Reuse needs both a cached build and the object it made; without either, build again.
    if (context && context->built && *object && QelSupershape_areSameParameters(&parameters, &context->cache))
    {
        // Transform and shader are set on a copy, so the object handed out by the previous event
        // keeps its own.
        QelSceneObject copy = QelSceneObject_copy(*object);
        QelSceneObject_setTransform(copy, transform);
        QelSceneObject_setShader(copy, QelShader_make_QelShader(material));
        *object = copy;
        return;
    }
    QelMesh mesh = meshMaker.load()(&parameters);
    if (!mesh)
    {
        // Not cached: the next event tries again instead of reusing a shape that does not exist.
        if (context)
            context->built = false;
        *object = nullptr;
        return;
    }
    QelSceneObject made = QelSceneObject_makeMesh(mesh, QelShader_make_QelShader(material), transform);
    QelSceneObject_setName(made, QelText_make("Supershape"));
    *object = made;
    if (context)
    {
        // Recorded only after a successful build, so the cache describes the mesh of the object
        // just stored.
        context->cache = parameters;
        context->built = true;
    }
}

// Nothing to release: the context owns no references, and its memory goes through the registered
// freeContext.
void qel_scene_make_supershape_QelShader__nodeInstanceFini(void **) {}

// Leaves existing caches alone: an instance that has already built a shape calls the new maker
// only once its parameters change or its object is gone.
void QelSupershape_setMeshMakerForTesting(QelMesh (*maker)(const QelSupershapeParameters *parameters))
{
    meshMaker.store(maker ? maker : QelSupershape_makeMesh);
}
}
