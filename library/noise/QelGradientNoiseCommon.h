// Gradient noise on the CPU: improved Perlin noise and simplex noise over 1-D to 4-D input,
// giving 1 to 4 values. Deterministic (no seed); Perlin noise repeats every 256 units per axis.
// Pure functions over one constant permutation table: no locks, callable from any thread.
// Non-finite input, and input so large that its lattice cell cannot be represented, gives 0;
// large finite input otherwise wraps onto the table like any other coordinate.
// Depends on the real and point types only.
#pragma once

#include "type/QelReal.h"
#include "type/QelPoint2d.h"
#include "type/QelPoint3d.h"
#include "type/QelPoint4d.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

extern const char *QelGradientNoiseCommon__moduleDetails;

// The 256-entry reference permutation followed by a second copy of itself.
extern const uint8_t QelGradientNoise_permutation[512];

#define QEL_GRADIENT_NOISE_DECLARE(kind)                                                                               \
    QelReal QelGradientNoise_##kind##_QelReal_QelReal(QelReal x);                                                      \
    QelPoint2d QelGradientNoise_##kind##_QelReal_QelPoint2d(QelReal x);                                                \
    QelPoint3d QelGradientNoise_##kind##_QelReal_QelPoint3d(QelReal x);                                                \
    QelPoint4d QelGradientNoise_##kind##_QelReal_QelPoint4d(QelReal x);                                                \
    QelReal QelGradientNoise_##kind##_QelPoint2d_QelReal(QelPoint2d p);                                                \
    QelPoint2d QelGradientNoise_##kind##_QelPoint2d_QelPoint2d(QelPoint2d p);                                          \
    QelPoint3d QelGradientNoise_##kind##_QelPoint2d_QelPoint3d(QelPoint2d p);                                          \
    QelPoint4d QelGradientNoise_##kind##_QelPoint2d_QelPoint4d(QelPoint2d p);                                          \
    QelReal QelGradientNoise_##kind##_QelPoint3d_QelReal(QelPoint3d p);                                                \
    QelPoint2d QelGradientNoise_##kind##_QelPoint3d_QelPoint2d(QelPoint3d p);                                          \
    QelPoint3d QelGradientNoise_##kind##_QelPoint3d_QelPoint3d(QelPoint3d p);                                          \
    QelPoint4d QelGradientNoise_##kind##_QelPoint3d_QelPoint4d(QelPoint3d p);                                          \
    QelReal QelGradientNoise_##kind##_QelPoint4d_QelReal(QelPoint4d p);                                                \
    QelPoint2d QelGradientNoise_##kind##_QelPoint4d_QelPoint2d(QelPoint4d p);                                          \
    QelPoint3d QelGradientNoise_##kind##_QelPoint4d_QelPoint3d(QelPoint4d p);                                          \
    QelPoint4d QelGradientNoise_##kind##_QelPoint4d_QelPoint4d(QelPoint4d p);

// Functions with a QelReal result compute the noise n. The others evaluate n at several inputs
// derived from the argument: a real x gives (n(x), n(x+1)), (n(x-1), n(x), n(x+1)) or
// (n(x-1), n(x), n(x+1), n(x+2)); a point p gives (n(p), n(-p)), (n(p-1), n(p), n(p+1)) or
// (n(p-1), n(p), n(p+1), n(p+2)), with every component of p offset.
QEL_GRADIENT_NOISE_DECLARE(perlin)
QEL_GRADIENT_NOISE_DECLARE(simplex)

#undef QEL_GRADIENT_NOISE_DECLARE

#ifdef __cplusplus
}
#endif
