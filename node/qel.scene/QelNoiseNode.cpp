// Add Noise to 3D Object: displaces every vertex of a scene object by 4-D simplex noise of its
// position and a time, on the GPU with the deform shader or on the CPU with the same formula,
// as the scene-object renderer decided for the process. Instance data: the shader and the
// renderer, made once. No locks of its own (the node is locked by the composition while it
// runs). Depends on the shader type, gradient noise and the scene-object renderer.
#include "node/qel.scene/QelNoiseNode.h"

#include <math.h>
#include <stdlib.h>

#include "library/noise/QelGradientNoiseCommon.h"
#include "support/heap/QelHeap.h"
#include "type/QelReal.h"

namespace {

const double defaultScale = 0.1;

const char *const deformSource = R"GLSL(#version 120
#include "deform.glsl"
#include "noise4D.glsl"
uniform vec3 amount;
uniform float scale;
uniform float time;
vec3 deform(vec3 position, vec3 normal, vec2 textureCoordinate)
{
    return position + amount * snoise4D3D(position.x * scale, position.y * scale, position.z * scale, time);
}
)GLSL";

struct Instance
{
    QelShader shader;
    QelSceneObjectRenderer sceneObjectRenderer;
};

}  // namespace

QelSceneObjectRenderer_DeformFunction QelSceneNoise_makeDeformFunction(QelPoint3d amount, double inverseScale,
                                                                       double time)
{
    return [amount, inverseScale, time](QelPoint3d p, QelPoint3d, QelPoint2d) {
        QelPoint4d q = {static_cast<float>(p.x * inverseScale), static_cast<float>(p.y * inverseScale),
                        static_cast<float>(p.z * inverseScale), static_cast<float>(time)};
        QelPoint3d n = QelGradientNoise_simplex_QelPoint4d_QelPoint3d(q);
        return QelPoint3d{p.x + amount.x * n.x, p.y + amount.y * n.y, p.z + amount.z * n.z};
    };
}

extern "C" {

const char *qel_scene_noise__moduleDetails =
    "{\"title\":\"Add Noise to 3D Object\",\"keywords\":[\"deform\",\"displace\",\"simplex\",\"random\",\"filter\"],"
    "\"version\":\"1.0.1\",\"dependencies\":[\"QelGradientNoiseCommon\",\"QelSceneObjectRenderer\"],"
    "\"node\":{\"exampleCompositions\":[]}}";

QelShader QelSceneNoise_makeShader(void)
{
    QelShader shader = QelShader_make("Add Noise to Object");
    QelShader_addSource(shader, QelMesh_Points, deformSource, nullptr, nullptr);
    QelShader_addSource(shader, QelMesh_IndividualLines, deformSource, nullptr, nullptr);
    QelShader_addSource(shader, QelMesh_IndividualTriangles, deformSource, nullptr, nullptr);
    return shader;
}

double QelSceneNoise_inverseScale(double scale)
{
    // A NaN scale would make every vertex NaN and the object vanish.
    if (isnan(scale))
        scale = defaultScale;
    return 1 / QelReal_makeNonzero(scale);
}

double QelSceneNoise_noiseTime(double time)
{
    if (!isfinite(time))
        return 0;
    return fmod(time, QelSceneNoise_timePeriod);
}

QelPoint3d QelSceneNoise_boundedAmount(QelPoint3d amount)
{
    auto bounded = [](float a) {
        return isfinite(a) ? fmaxf(-QelSceneNoise_largestAmount, fminf(a, QelSceneNoise_largestAmount)) : 0.f;
    };
    return QelPoint3d{bounded(amount.x), bounded(amount.y), bounded(amount.z)};
}

void QelSceneNoise_setUniforms(QelShader shader, double time, QelPoint3d amount, double inverseScale)
{
    QelShader_setUniform_QelReal(shader, "time", time);
    QelShader_setUniform_QelPoint3d(shader, "amount", amount);
    QelShader_setUniform_QelReal(shader, "scale", inverseScale);
}

namespace {
void freeInstance(void *instance)
{
    free(instance);
}
}  // namespace

void *qel_scene_noise__nodeInstanceInit(void)
{
    auto *instance = static_cast<Instance *>(calloc(1, sizeof(Instance)));
    if (!instance)
        return nullptr;
    QelRegisterF(instance, freeInstance, __FILE__, __LINE__, __func__, "instance");
    instance->shader = QelSceneNoise_makeShader();
    QelRetain(instance->shader);
    instance->sceneObjectRenderer = QelSceneObjectRenderer_make(instance->shader);
    QelRetain(instance->sceneObjectRenderer);
    return instance;
}

void qel_scene_noise__nodeInstanceEvent(void **instanceCell, QelSceneObject object, QelReal time, QelPoint3d amount,
                                        QelReal scale, QelSceneObject *noisedObject)
{
    auto *instance = static_cast<Instance *>(*instanceCell);
    if (!instance || !instance->sceneObjectRenderer)
    {
        *noisedObject = nullptr;
        return;
    }
    double inverseScale = QelSceneNoise_inverseScale(scale);
    // Both engines compute in single precision: the time they see stays where floats are fine
    // grained, and nothing they are given can make a vertex infinite or NaN.
    time = QelSceneNoise_noiseTime(time);
    amount = QelSceneNoise_boundedAmount(amount);
    QelSceneNoise_setUniforms(instance->shader, time, amount, inverseScale);
    QelSceneObjectRenderer_CpuGeometryOperator deformer =
        QelSceneObjectRenderer_makeDeformer(QelSceneNoise_makeDeformFunction(amount, inverseScale, time));
    QelRetain(deformer);
    *noisedObject = QelSceneObjectRenderer_draw(instance->sceneObjectRenderer, object, deformer);
    QelRelease(deformer);
}

void qel_scene_noise__nodeInstanceFini(void **instanceCell)
{
    auto *instance = static_cast<Instance *>(*instanceCell);
    if (!instance)
        return;
    QelRelease(instance->shader);
    QelRelease(instance->sceneObjectRenderer);
}
}
