// The small lit scene of the golden-image test and the render benchmark: a lit cube and a lit
// sphere, one point light and a perspective camera. Made on the caller's thread; the sphere's
// mesh is built here on the CPU. Depends on the scene object, shader and prebuilt mesh types.
#pragma once

#include <math.h>
#include <string.h>

#include "type/QelMeshPrebuilt.h"
#include "type/QelSceneObject.h"
#include "type/list/QelList_QelSceneObject.h"

namespace QelGoldenScene {

// A UV sphere of radius 0.5 with normals and texture coordinates, individual triangles.
inline QelMesh makeSphere(unsigned int columns, unsigned int rows)
{
    unsigned int vertexCount = (columns + 1) * (rows + 1), elementCount = columns * rows * 6;
    float *p = nullptr, *n = nullptr, *t = nullptr;
    unsigned int *e = nullptr;
    QelMesh_allocateCPUBuffers(vertexCount, &p, &n, &t, nullptr, elementCount, &e);
    for (unsigned int r = 0; r <= rows; ++r)
        for (unsigned int c = 0; c <= columns; ++c)
        {
            unsigned int i = r * (columns + 1) + c;
            float u = (float)c / columns, v = (float)r / rows;
            float theta = u * 2 * (float)M_PI, phi = v * (float)M_PI;
            float x = sinf(phi) * sinf(theta), y = -cosf(phi), z = sinf(phi) * cosf(theta);
            n[3 * i] = x, n[3 * i + 1] = y, n[3 * i + 2] = z;
            p[3 * i] = x / 2, p[3 * i + 1] = y / 2, p[3 * i + 2] = z / 2;
            t[2 * i] = u, t[2 * i + 1] = v;
        }
    unsigned int *out = e;
    for (unsigned int r = 0; r < rows; ++r)
        for (unsigned int c = 0; c < columns; ++c)
        {
            unsigned int a = r * (columns + 1) + c, b = a + 1, d = a + columns + 1, f = d + 1;
            *out++ = a, *out++ = b, *out++ = f;
            *out++ = a, *out++ = f, *out++ = d;
        }
    return QelMesh_makeFromCPUBuffers(vertexCount, p, n, t, nullptr, elementCount, e, QelMesh_IndividualTriangles);
}

// A new, unretained group holding the whole scene.
inline QelSceneObject make()
{
    QelList_QelSceneObject objects = QelListCreate_QelSceneObject();
    QelShader cubeShader = QelShader_makeLitColorShader(QelColor{0.8f, 0.3f, 0.2f, 1}, QelColor{1, 1, 1, 1}, 0.5);
    QelShader sphereShader = QelShader_makeLitColorShader(QelColor{0.2f, 0.4f, 0.9f, 1}, QelColor{1, 1, 1, 1}, 0.5);
    QelListAppendValue_QelSceneObject(
        objects,
        QelSceneObject_makeCube1(cubeShader, QelTransform_makeEuler(QelPoint3d{-0.6f, 0, 0}, QelPoint3d{0.5f, 0.7f, 0},
                                                                    QelPoint3d{0.8f, 0.8f, 0.8f})));
    QelListAppendValue_QelSceneObject(
        objects, QelSceneObject_makeMesh(
                     makeSphere(32, 16), sphereShader,
                     QelTransform_makeEuler(QelPoint3d{0.7f, 0, 0}, QelPoint3d{0, 0, 0}, QelPoint3d{1, 1, 1})));
    QelListAppendValue_QelSceneObject(
        objects, QelSceneObject_makePointLight(QelColor{1, 1, 1, 1}, 1, QelPoint3d{1, 1.5f, 2}, 10, 0.5f));
    QelText name = QelText_make("golden camera");
    QelListAppendValue_QelSceneObject(
        objects,
        QelSceneObject_makePerspectiveCamera(
            name, QelTransform_makeEuler(QelPoint3d{0, 0, 3}, QelPoint3d{0, 0, 0}, QelPoint3d{1, 1, 1}), 60, 0.1f, 10));
    return QelSceneObject_makeGroup(objects, QelTransform_makeIdentity());
}

}  // namespace QelGoldenScene
