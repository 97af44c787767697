// Add Noise to 3D Object: the node class's entry points, and the deform shader, the CPU deform
// function and the scale rule it uses, for its tests and benchmarks. Stateless helpers; no locks.
// Depends on the shader, scene-object and point types and the scene-object renderer.
#pragma once

#include "library/sceneobjectrenderer/QelSceneObjectRenderer.h"
#include "type/QelPoint3d.h"
#include "type/QelReal.h"
#include "type/QelSceneObject.h"
#include "type/QelShader.h"

extern "C" {
void *qel_scene_noise__nodeInstanceInit(void);
void qel_scene_noise__nodeInstanceEvent(void **instance, QelSceneObject object, QelReal time, QelPoint3d amount,
                                        QelReal scale, QelSceneObject *noisedObject);
void qel_scene_noise__nodeInstanceFini(void **instance);

// The transform-feedback shader "Add Noise to Object" (registered, not retained): one vertex
// text for points, lines and triangles, no geometry or fragment stage.
QelShader QelSceneNoise_makeShader(void);
// 1 / scale, with a scale of magnitude below 1e-6 taken as 1e-6 of its sign, and a scale that is
// not a number taken as the port's default.
double QelSceneNoise_inverseScale(double scale);
// The time the noise is computed at: time modulo 4096 (sign kept), 0 for a time that is not a
// finite number. Below 4096 a float still resolves 1/4000 of a unit, far finer than a frame's step
// at any usual speed; a longer run jumps once per 4096 units.
#define QelSceneNoise_timePeriod 4096.0
double QelSceneNoise_noiseTime(double time);
// Each component clamped to +-1e6 and a component that is not a finite number taken as 0, so
// position + amount x noise stays finite.
#define QelSceneNoise_largestAmount 1e6f
QelPoint3d QelSceneNoise_boundedAmount(QelPoint3d amount);
// Sets the shader's "time", "amount" and "scale" uniforms.
void QelSceneNoise_setUniforms(QelShader shader, double time, QelPoint3d amount, double inverseScale);
}
// position + amount · 4-D simplex noise of (position · inverseScale, time), in single precision
// as the shader computes it.
QelSceneObjectRenderer_DeformFunction QelSceneNoise_makeDeformFunction(QelPoint3d amount, double inverseScale,
                                                                       double time);
