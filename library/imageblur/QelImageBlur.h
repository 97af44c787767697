// Image blur: Gaussian, linear, box and disc blurs, one-directional blurs at an angle, and spin and
// zoom blurs around a centre, each optionally modulated by a mask and able to grow the output so
// the blur spreads past the edges. Drawing is left to the image renderer (one or two passes).
// Threads: any, but one blur object serves one thread at a time (its shaders' uniforms are shared
// by its calls). Depends on the image renderer, the shader and image types.
#pragma once

#include <stdbool.h>

#include <vector>

#include "type/QelImage.h"
#include "type/QelInteger.h"
#include "type/QelPoint2d.h"
#include "type/QelReal.h"
#include "type/QelShader.h"

// Shapes (integers); any other value blurs as Gaussian.
enum QelImageBlur_Shape
{
    QelImageBlur_Gaussian = 0,
    QelImageBlur_Linear = 1,
    QelImageBlur_Box = 2,
    QelImageBlur_Disc = 3,
};

struct _QelImageBlur
{
    QelShader shader;  // the separable, directional and radial blurs
    QelShader discShader;  // the disc blur
};
typedef struct _QelImageBlur *QelImageBlur;

extern "C" {

extern const char *QelImageBlur__moduleDetails;

// A new blur object (unretained), holding its two shaders.
QelImageBlur QelImageBlur_make(void);

// Every blur gives NULL for a NULL image and the image itself (no new reference) for a radius below
// 0.0001; otherwise a new unretained image with the input's colour depth and wrap mode, or NULL
// when it cannot be drawn. Radii are in points (times the image's scale factor gives pixels).
// Rectangle-texture images and masks are blurred through 2-D copies; the result is always 2-D.
QelImage QelImageBlur_blur(QelImageBlur blur, QelImage image, QelImage mask, QelInteger shape, bool expandBounds,
                           QelReal radius, QelReal quality);
QelImage QelImageBlur_blurDirectionally(QelImageBlur blur, QelImage image, QelImage mask, QelInteger shape,
                                        bool symmetric, bool expandBounds, QelReal radius, QelReal quality,
                                        QelReal angle);
// kind 1 spins, any other value zooms; symmetry 0 samples one way, 1 the other, 2 both.
QelImage QelImageBlur_blurRadially(QelImageBlur blur, QelImage image, QelImage mask, QelInteger shape, QelInteger kind,
                                   QelInteger symmetry, QelPoint2d centre, QelReal radius, QelReal quality,
                                   bool expandBounds);
// A Gaussian blur of quality 1, bounds kept, with a blur object of its own.
QelImage QelImage_blur(QelImage image, QelReal radius);

// The tap weights for a pixel radius as an n × 1 single-channel float image (new, unretained).
QelImage QelImageBlur_calculateWeights(QelInteger shape, QelReal pixelRadius);
}

// The weights themselves (not normalised), at least one and at most 16384.
std::vector<float> QelImageBlur__weightValues(QelInteger shape, QelReal pixelRadius);
