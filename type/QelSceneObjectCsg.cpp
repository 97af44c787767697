// Scene-object CSG: flattens each operand, turns its triangles into a csgjs model (operands in
// parallel: one block each on a concurrent queue joined by a barrier, or for a difference the
// first operand on the global queue joined by a semaphore), combines the models with the BSP
// library on the calling thread and makes a mesh object of the result. Each block writes only its
// own model. Depends on csgjs, the dispatch layer, flattening and the mesh type.
#include "type/QelSceneObjectCsg.h"

#include <math.h>

#include <vector>

#include "platform/dispatch/QelDispatch.h"
#include "support/csgjs/csgjs.h"

// The conversions between scene objects and BSP models. An object's triangles as a model: empty
// for NULL, for lines or points only, and for trees that hold more than one family of primitives.
csgjs_model QelSceneObject_getCsgjsModel(QelSceneObject object);
QelSceneObject QelSceneObject_makeFromCsgjsModel(const csgjs_model &model);

namespace {

typedef csgjs_model (*Combine)(const csgjs_model &, const csgjs_model &, float);

QelSceneObject combineList(QelList_QelSceneObject objects, float quality, const char *label, Combine combine)
{
    const float epsilon = convertQualityToEpsilon(quality);
    const uint64_t count = QelListGetCount_QelSceneObject(objects);
    if (count == 0)
        return nullptr;
    if (count == 1)
        return QelListGetValue_QelSceneObject(objects, 1);
    dispatch_queue_t queue = dispatch_queue_create(label, DISPATCH_QUEUE_CONCURRENT);
    std::vector<csgjs_model> models(count);
    QelSceneObject *data = QelListGetData_QelSceneObject(objects);
    for (uint64_t i = 0; i < count; ++i)
    {
        csgjs_model *model = &models[i];
        QelSceneObject operand = data[i];
        dispatch_async(queue, [model, operand] { *model = QelSceneObject_getCsgjsModel(operand); });
    }
    dispatch_barrier_sync(queue, [] {});
    dispatch_release(queue);
    csgjs_model result = models[0];
    for (uint64_t i = 1; i < count; ++i)
        result = combine(result, models[i], epsilon);
    return QelSceneObject_makeFromCsgjsModel(result);
}

}  // namespace

float convertQualityToEpsilon(float quality)
{
    double exponent;
    if (quality >= 1)
        exponent = -5;
    else if (quality > 0)
        exponent = -5. * quality;
    else
        exponent = 0;  // also NaN, which fails both comparisons
    return (float)pow(10., exponent);
}

csgjs_model QelSceneObject_getCsgjsModel(QelSceneObject object)
{
    csgjs_model model;
    if (!object)
        return model;
    QelSceneObject flat = QelSceneObject_flatten(object);
    QelSceneObject_retain(flat);
    QelMesh mesh = QelSceneObject_getMesh(flat);
    if (flat && QelSceneObject_getType(flat) == QelSceneObjectSubType_Mesh && mesh &&
        QelMesh_getElementAssemblyMethod(mesh) == QelMesh_IndividualTriangles)
    {
        unsigned int vertexCount = 0, elementCount = 0;
        float *positions = nullptr, *normals = nullptr, *textureCoordinates = nullptr;
        unsigned int *elements = nullptr;
        QelMesh_getCPUBuffers(mesh, &vertexCount, &positions, &normals, &textureCoordinates, nullptr, &elementCount,
                              &elements);
        model.vertices.resize(vertexCount);
        for (unsigned int j = 0; j < vertexCount; ++j)
        {
            csgjs_vertex &v = model.vertices[j];
            v.pos = csgjs_vector(positions[3 * j], positions[3 * j + 1], positions[3 * j + 2]);
            if (normals)
                v.normal = csgjs_vector(normals[3 * j], normals[3 * j + 1], normals[3 * j + 2]);
            if (textureCoordinates)
                v.uv = csgjs_vector(textureCoordinates[2 * j], textureCoordinates[2 * j + 1], 0);
        }
        // Flattening keeps only whole triangles with valid indices.
        model.indices.assign(elements, elements + elementCount);
    }
    QelSceneObject_release(flat);
    return model;
}

QelSceneObject QelSceneObject_makeFromCsgjsModel(const csgjs_model &model)
{
    const unsigned int vertexCount = (unsigned int)model.vertices.size();
    // Only whole triangles naming real vertices reach the mesh.
    std::vector<unsigned int> indices;
    indices.reserve(model.indices.size());
    for (size_t i = 0; i + 3 <= model.indices.size(); i += 3)
    {
        bool valid = true;
        for (size_t k = 0; k < 3; ++k)
            valid = valid && model.indices[i + k] >= 0 && (unsigned int)model.indices[i + k] < vertexCount;
        if (valid)
            for (size_t k = 0; k < 3; ++k)
                indices.push_back((unsigned int)model.indices[i + k]);
    }
    float *positions = nullptr, *normals = nullptr, *textureCoordinates = nullptr;
    unsigned int *elements = nullptr;
    QelMesh_allocateCPUBuffers(vertexCount, &positions, &normals, &textureCoordinates, nullptr,
                               (unsigned int)indices.size(), &elements);
    for (unsigned int j = 0; j < vertexCount; ++j)
    {
        const csgjs_vertex &v = model.vertices[j];
        positions[3 * j] = v.pos.x, positions[3 * j + 1] = v.pos.y, positions[3 * j + 2] = v.pos.z;
        normals[3 * j] = v.normal.x, normals[3 * j + 1] = v.normal.y, normals[3 * j + 2] = v.normal.z;
        textureCoordinates[2 * j] = v.uv.x, textureCoordinates[2 * j + 1] = v.uv.y;
    }
    for (size_t i = 0; i < indices.size(); ++i)
        elements[i] = indices[i];
    QelMesh mesh = QelMesh_makeFromCPUBuffers(vertexCount, positions, normals, textureCoordinates, nullptr,
                                              (unsigned int)indices.size(), elements, QelMesh_IndividualTriangles);
    return QelSceneObject_makeMesh(mesh, nullptr, QelTransform_makeIdentity());
}

extern "C" {

QelSceneObject QelSceneObject_union(QelList_QelSceneObject objects, float quality)
{
    return combineList(objects, quality, "org.qel.sceneobject.union", csgjs_union);
}

QelSceneObject QelSceneObject_intersect(QelList_QelSceneObject objects, float quality)
{
    return combineList(objects, quality, "org.qel.sceneobject.intersect", csgjs_intersection);
}

QelSceneObject QelSceneObject_subtract(QelSceneObject a, QelSceneObject b, float quality)
{
    const float epsilon = convertQualityToEpsilon(quality);
    dispatch_semaphore_t converted = dispatch_semaphore_create(0);
    csgjs_model modelA;
    dispatch_async(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), [&modelA, a, converted] {
        modelA = QelSceneObject_getCsgjsModel(a);
        dispatch_semaphore_signal(converted);
    });
    csgjs_model modelB = QelSceneObject_getCsgjsModel(b);
    dispatch_semaphore_wait(converted, DISPATCH_TIME_FOREVER);
    dispatch_release(converted);
    return QelSceneObject_makeFromCsgjsModel(csgjs_difference(modelA, modelB, epsilon));
}

}  // extern "C"
