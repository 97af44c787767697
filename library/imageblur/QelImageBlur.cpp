// The blur shaders, their weights and the passes that draw them. The Gaussian kernel ends where a
// pixel's share of the distribution falls to 1/2550 but never before two standard deviations, so
// very wide blurs keep blurring; the disc blur samples at most a fixed number of rings however
// large the radius, so one fragment's work stays bounded. Locks: none of its own (the shaders' and
// the GL context's through the image renderer). Depends on the image renderer, shader, image types.
#define GL_GLEXT_PROTOTYPES 1
#include "library/imageblur/QelImageBlur.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "library/imagerenderer/QelImageRenderer.h"
#include "type/QelImageCopy.h"
#include "support/heap/QelHeap.h"
#include "type/list/QelList_QelReal.h"

const char *QelImageBlur__moduleDetails =
    "{ \"title\" : \"QelImageBlur\", \"dependencies\" : [ \"QelImageRenderer\", \"QelInteger\", \"QelReal\" ] }";

namespace {

// The one-sided tap count of the disc blur's sampling grid at most (the grid is (taps + 1)²).
// Beyond it the grid is spread more thinly over the same disc instead of growing.
constexpr int discMaxTaps = 48;

// Taps run outward from the centre and the sum is divided by the weights used, so the weights need
// not add up to 1. Symmetry 0 taps along the direction, 1 against it, 2 both ways. With quality
// 0.5 and 10 weights there are 5 iterations, at offsets 0, 2, 4, 6 and 8; quality 0 leaves only
// the centre tap, so the division by quality is not reached. The inset remap lets 0..1 cover the
// original image: width 120 with inset 10 maps 0 to -0.1. Taps outside add transparency but still
// count in the sum, which fades the edge. A black mask shrinks every step to zero.
const char *const blurFragmentSource = R"GLSL(#version 120
#include "QelGlslAlpha.glsl"
#include "QelGlslRandom.glsl"
#include "QelGlslHsl.glsl"
uniform sampler2D texture;
uniform sampler2D gaussianWeights;
uniform float aspectRatio;
uniform sampler2D mask;
uniform bool hasMask;
uniform float width;
uniform float height;
uniform float inset;
uniform int gaussianWeightCount;
uniform float quality;
uniform bool radial;
uniform int symmetry;
uniform bool zoom;
uniform vec2 center;
uniform vec2 direction;
varying vec2 fragmentTextureCoordinate;

vec4 blurSample(vec2 p)
{
    if (inset > 0. && (p.x < 0. || p.y < 0. || p.x > 1. || p.y > 1.))
        return vec4(0.);
    return QelGlsl_sample(texture, p);
}
float weight(int x)
{
    return texture2D(gaussianWeights, vec2((float(x) + 0.5) / float(gaussianWeightCount), 0.5)).r;
}
vec2 rotated(vec2 v, float angle)
{
    float c = cos(angle), s = sin(angle);
    return vec2(v.x * c - v.y * s, v.x * s + v.y * c);
}
void main()
{
    vec2 uv = fragmentTextureCoordinate;
    uv.x = (uv.x - inset / width) * width / (width - 2. * inset);
    uv.y = (uv.y - inset / height) * height / (height - 2. * inset);

    vec2 dir = direction;
    if (zoom)
        dir *= uv - center;
    float scale = 1.;
    if (hasMask) {
        scale = QelGlsl_rgbToHsl(QelGlsl_sample(mask, uv).rgb).z;
        dir *= scale;
    }

    int iterations = int(ceil(float(gaussianWeightCount) * quality));

    vec2 fuzz = vec2(0.);
    if (quality < 0.75) {
        fuzz = QelGlsl_random2D2D(uv);
        if (symmetry == 0)
            fuzz *= 0.5;
        else if (symmetry == 1)
            fuzz *= -0.5;
        else
            fuzz -= vec2(0.5);
        fuzz *= dir * float(gaussianWeightCount) * 2. / (1. + float(iterations));
    }

    float mixSum = weight(0);
    vec4 colorSum = blurSample(uv + fuzz) * mixSum;

    if (radial) {
        vec2 n = uv - center;
        n.y /= aspectRatio;
        float dist = distance(uv, center) * direction.x * scale;
        for (int i = 1; i < iterations; ++i) {
            int s = int(float(i) / quality);
            float gw = weight(s);
            if (symmetry == 0 || symmetry == 2) {
                vec2 r = rotated(n, float(s) * dist);
                r.y *= aspectRatio;
                colorSum += blurSample(r + center + fuzz) * gw;
                mixSum += gw;
            }
            if (symmetry == 1 || symmetry == 2) {
                vec2 r = rotated(n, -float(s) * dist);
                r.y *= aspectRatio;
                colorSum += blurSample(r + center + fuzz) * gw;
                mixSum += gw;
            }
        }
    } else {
        for (int i = 1; i < iterations; ++i) {
            int s = int(float(i) / quality);
            float gw = weight(s);
            if (symmetry == 0 || symmetry == 2) {
                colorSum += blurSample(uv + dir * float(s) + fuzz) * gw;
                mixSum += gw;
            }
            if (symmetry == 1 || symmetry == 2) {
                colorSum += blurSample(uv - dir * float(s) + fuzz) * gw;
                mixSum += gw;
            }
        }
    }
    gl_FragColor = mixSum > 0. ? colorSum / mixSum : vec4(0.);
}
)GLSL";

// This text is a printf format: the %d receives discMaxTaps, so a further percent sign in it would
// be read as a conversion. The loops walk one quadrant and mirror each tap; count is 1 at the
// centre, 2 on an axis and 4 elsewhere, so axis taps are not counted twice. Radius 96 at quality 1
// gives q = 0.5 and a pixelRadius of 48, that is, taps two pixels apart. Where the mask is black
// the radius is 0 and only the centre tap remains, with weight 0.5 that the final division
// cancels, so the pixel keeps its colour.
const char *const discFragmentSource = R"GLSL(#version 120
#include "QelGlslAlpha.glsl"
#include "QelGlslRandom.glsl"
#include "QelGlslHsl.glsl"
#define MAX_TAPS %d
uniform sampler2D texture;
uniform sampler2D gaussianWeights;
uniform float aspectRatio;
uniform sampler2D mask;
uniform bool hasMask;
uniform float width;
uniform float height;
uniform float inset;
uniform float radius;
uniform float quality;
varying vec2 fragmentTextureCoordinate;

vec4 blurSample(vec2 p)
{
    if (inset > 0. && (p.x < 0. || p.y < 0. || p.x > 1. || p.y > 1.))
        return vec4(0.);
    return QelGlsl_sample(texture, p);
}
void main()
{
    vec2 uv = fragmentTextureCoordinate;
    // Half a pixel at least, so the rim's ramp never has coinciding edges.
    float delta = max(fwidth(uv.x) * width / 2., 0.001);
    uv.x = (uv.x - inset / width) * width / (width - 2. * inset);
    uv.y = (uv.y - inset / height) * height / (height - 2. * inset);

    float maskedRadius = radius;
    if (hasMask)
        maskedRadius *= QelGlsl_rgbToHsl(QelGlsl_sample(mask, uv).rgb).z;

    vec2 fuzz = vec2(0.);
    if (quality < 0.75)
        fuzz = (QelGlsl_random2D2D(uv) - vec2(0.5)) * (0.75 - quality) * maskedRadius / vec2(width, height) / 0.75;

    // A radius past the grid's size spreads the same grid over the whole disc.
    float q = min(quality, float(MAX_TAPS) / max(maskedRadius, 0.0001));
    int pixelRadius = int(ceil(maskedRadius * q));
    float mixSum = 0.;
    vec4 colorSum = vec4(0.);
    for (int x = 0; x <= MAX_TAPS; ++x) {
        if (x > pixelRadius)
            break;
        for (int y = 0; y <= MAX_TAPS; ++y) {
            if (y > pixelRadius)
                break;
            float dist = length(vec2(float(x), float(y)) / q);
            // Full weight inside the disc, none outside, a ramp of 2·delta across the rim.
            float f = 1. - smoothstep(maskedRadius - delta, maskedRadius + delta, dist);
            float sx = (float(x) / q) / width;
            float sy = (float(y) / q) / height;
            vec4 samples = blurSample(uv + vec2(sx, sy) + fuzz);
            float count = 1.;
            if (x > 0) {
                samples += blurSample(uv + vec2(-sx, sy) + fuzz);
                count += 1.;
            }
            if (y > 0) {
                samples += blurSample(uv + vec2(sx, -sy) + fuzz);
                count += 1.;
            }
            if (x > 0 && y > 0) {
                samples += blurSample(uv + vec2(-sx, -sy) + fuzz);
                count += 1.;
            }
            mixSum += f * count;
            colorSum += samples * f;
        }
    }
    gl_FragColor = mixSum > 0. ? colorSum / mixSum : blurSample(uv);
}
)GLSL";

// Destroy function that QelImageBlur_make registers; it gives back the two shader references taken
// there before the memory goes.
void QelImageBlur__free(void *pointer)
{
    auto *blur = static_cast<QelImageBlur>(pointer);
    QelShader_release(blur->shader);
    QelShader_release(blur->discShader);
    delete blur;
}

double QelImageBlur__saneRadius(QelReal r)
{
    // NaN and negative radii blur nothing; the cap keeps every tap count within the clamp below.
    if (!(r > 0))
        return 0;
    // An infinite radius also ends up as 16384 here.
    return std::min<double>(r, 16384);
}

// Drops the images the shared shaders hold, so that the input, mask, weights and first pass
// live no longer than the call.
void QelImageBlur__forgetImages(QelShader shader)
{
    QelShader_setUniform_QelImage(shader, "texture", nullptr);
    QelShader_setUniform_QelImage(shader, "mask", nullptr);
    QelShader_setUniform_QelImage(shader, "gaussianWeights", nullptr);
}

// One shader object serves the straight, directional and radial blurs and is reused between calls,
// so each call starts by putting every mode switch back to the plain two-sided blur. Callers
// change what they need afterwards, not before. The direction is not set here and every caller
// must supply it; the centre is read only when zoom or radial is on.
void QelImageBlur__setCommonUniforms(QelShader shader, QelImage image, QelImage mask, QelImage weights, int64_t n,
                                     double inset, uint64_t w, uint64_t h, QelReal quality, bool expandBounds)
{
    // The texture goes first: the renderer takes the result's scale factor from the first image.
    QelShader_setUniform_QelImage(shader, "texture", image);
    QelShader_setUniform_QelReal(shader, "inset", inset);
    QelShader_setUniform_QelReal(shader, "width", (QelReal)w);
    QelShader_setUniform_QelReal(shader, "height", (QelReal)h);
    QelShader_setUniform_QelImage(shader, "mask", mask);
    QelShader_setUniform_QelBoolean(shader, "hasMask", mask != nullptr);
    QelShader_setUniform_QelImage(shader, "gaussianWeights", weights);
    QelShader_setUniform_QelInteger(shader, "gaussianWeightCount", n);
    // At 1 each weight gets one tap per side; a larger value would only tap the same offsets
    // again.
    QelShader_setUniform_QelReal(shader, "quality", std::clamp<double>(quality, 0, 1));
    QelShader_setUniform_QelBoolean(shader, "radial", false);
    QelShader_setUniform_QelInteger(shader, "symmetry", 2);
    QelShader_setUniform_QelBoolean(shader, "zoom", false);
    // An expanded result has a margin where the shader returns fully transparent pixels.
    QelShader_setTransparent(shader, expandBounds);
}

// Passes a failed (NULL) result through untouched. The result is not retained here, so the caller
// of the blur takes its own reference.
QelImage QelImageBlur__finish(QelImage result, QelImage image)
{
    if (result)
        QelImage_setWrapMode(result, QelImage_getWrapMode(image));
    return result;
}

// The shaders sample 2-D textures: a rectangle texture (image or mask) gives a retained 2-D copy
// of itself, any other image itself, retained. The caller releases what it gets.
QelImage QelImageBlur__samplable(QelImage image)
{
    if (!image)
        return nullptr;
    QelImage samplable =
        image->glTextureTarget == GL_TEXTURE_RECTANGLE_ARB ? QelImage_makeCopy(image, false, 0, 0, false) : image;
    if (samplable)
        QelImage_retain(samplable);
    return samplable;
}

// The image must not be NULL, which the blur functions check beforehand; the mask may be.
bool QelImageBlur__needsCopies(QelImage image, QelImage mask)
{
    return image->glTextureTarget == GL_TEXTURE_RECTANGLE_ARB ||
           (mask && mask->glTextureTarget == GL_TEXTURE_RECTANGLE_ARB);
}

// Runs the blur on 2-D forms of the image and mask; the result keeps the original's wrap mode.
template <typename Blur> QelImage QelImageBlur__withCopies(QelImage image, QelImage mask, Blur blurCopies)
{
    // A NULL mask2d is ambiguous: either there was no mask or its copy failed. The next line tells
    // them apart by looking at the original mask, so a failed mask copy gives NULL instead of an
    // unmasked blur.
    QelImage image2d = QelImageBlur__samplable(image), mask2d = QelImageBlur__samplable(mask);
    // The callback calls the same blur function again, which now finds 2-D textures and goes on to
    // draw. The radius was checked before this point, so that inner call does not take the
    // shortcut of returning its input, and releasing image2d below cannot take the result with it.
    QelImage result = image2d && (!mask || mask2d) ? blurCopies(image2d, mask2d) : nullptr;
    if (image2d)
        QelImage_release(image2d);
    if (mask2d)
        QelImage_release(mask2d);
    return QelImageBlur__finish(result, image);
}

}  // namespace

// Gives the weights of one side of the kernel, centre first, with at least one entry. They are not
// normalised, because the shader divides by their sum. The number of entries matters as much as
// their values: it sets both the reach of the taps and the width of an expanded margin.
std::vector<float> QelImageBlur__weightValues(QelInteger shape, QelReal pixelRadius)
{
    double r = QelImageBlur__saneRadius(pixelRadius);
    std::vector<float> weights;
    if (shape == QelImageBlur_Linear)
    {
        // A straight slope that stays above zero at its last tap: r = 10 gives a span of 15 and 15
        // weights, from 1 down to 1/15.
        double span = 1.4 * r + 1;
        int64_t n = std::max<int64_t>(1, QelInteger_clamp((QelInteger)ceil(span)));
        for (int64_t i = 0; i < n; ++i)
            weights.push_back((float)(1 - i / span));
    }
    else if (shape == QelImageBlur_Box || shape == QelImageBlur_Disc)
    {
        int64_t n = std::max<int64_t>(1, QelInteger_clamp((QelInteger)ceil(r + 1)));
        // The last tap carries the fractional part of the radius, so the box grows smoothly: r =
        // 2.5 gives 1, 1, 1, 0.5, and r = 3 gives four ones. The disc blur uses only the length of
        // this list.
        double fraction = r - floor(r);
        for (int64_t i = 0; i + 1 < n; ++i)
            weights.push_back(1);
        weights.push_back(fraction > 0 ? (float)fraction : 1.f);
    }
    else
    {
        // A zero radius would divide by zero in k; a single centre weight leaves the image as it
        // is.
        if (r <= 0)
            return {1};
        // The standard deviation is 0.6 r, and k scales pixel distances to the argument erf
        // expects for a normal distribution.
        double k = 1 / (r * 0.6 * M_SQRT2);
        // A wide distribution spreads so thinly that even the centre pixel's share is below the
        // threshold; the kernel then still reaches two standard deviations.
        double minimumReach = 2 * 0.6 * r;
        QelList_QelReal list = QelListCreate_QelReal();
        QelList_QelReal_retain(list);
        // Starting at 1 lets the first iteration through, since the loop tests the weight computed
        // the time before. The weight that first falls below the threshold is therefore still
        // appended: r = 10 has a standard deviation of 6 and stops after i = 20, with 21 weights.
        double previous = 1;
        for (int64_t i = 0; (previous > 1. / 2550 || i <= minimumReach) && i < 16384; ++i)
        {
            // The area under the bell curve across pixel i, from i - 0.5 to i + 0.5, instead of
            // its height at the middle; this stays accurate for small radii, where the curve
            // changes a lot within one pixel.
            previous = 0.5 * (erf(k * (i + 0.5)) - erf(k * (i - 0.5)));
            QelListAppendValue_QelReal(list, previous);
        }
        int64_t n = std::max<int64_t>(1, QelInteger_clamp((QelInteger)QelListGetCount_QelReal(list)));
        // List positions start at 1, so position 1 holds the centre weight.
        for (int64_t i = 1; i <= n; ++i)
            weights.push_back((float)QelListGetValue_QelReal(list, i));
        QelList_QelReal_release(list);
    }
    return weights;
}

// Packs the weights into an image one pixel high whose width is the tap count; the callers read
// that count back from pixelsWide. The result is not retained, so a caller must retain it before
// use and release it when done. NULL means the buffer could not be allocated or the image could
// not be made.
QelImage QelImageBlur_calculateWeights(QelInteger shape, QelReal pixelRadius)
{
    std::vector<float> values = QelImageBlur__weightValues(shape, pixelRadius);
    // The image needs memory that outlives the vector, so the values go into a heap block that the
    // callback below frees.
    auto *buffer = static_cast<float *>(malloc(values.size() * sizeof(float)));
    if (!buffer)
        return nullptr;
    memcpy(buffer, values.data(), values.size() * sizeof(float));
    return QelImage_makeFromBuffer(buffer, GL_LUMINANCE, (uint32_t)values.size(), 1, QelImageColorDepth_32,
                                   [](void *b) { free(b); });
}

// The object is registered but not retained: the caller retains it and later releases it, as
// QelImage_blur does.
QelImageBlur QelImageBlur_make(void)
{
    auto *blur = new _QelImageBlur;
    blur->shader = QelShader_make("Blur Shader");
    QelShader_retain(blur->shader);
    QelShader_addSource(blur->shader, QelMesh_IndividualTriangles, nullptr, nullptr, blurFragmentSource);

    // The filled-in source must fit in this buffer with its terminator; snprintf would cut a
    // longer one short without an error here.
    char disc[8192];
    snprintf(disc, sizeof(disc), discFragmentSource, discMaxTaps);
    blur->discShader = QelShader_make("Disc Blur Shader");
    QelShader_retain(blur->discShader);
    QelShader_addSource(blur->discShader, QelMesh_IndividualTriangles, nullptr, nullptr, disc);
    QelRegister(blur, QelImageBlur__free);
    return blur;
}

// The disc is drawn in one pass because its shape cannot be split into a row and a column. The
// other shapes run horizontally and then vertically, so the work per pixel grows with the radius
// and not with its square. A NULL return means failure or a NULL image.
QelImage QelImageBlur_blur(QelImageBlur blur, QelImage image, QelImage mask, QelInteger shape, bool expandBounds,
                           QelReal radius, QelReal quality)
{
    if (!image)
        return nullptr;
    // Written as a negated comparison so that a NaN radius also lands here. The caller then gets
    // its own image back, not a copy, even when blur is NULL.
    if (!(radius >= 0.0001))
        return image;
    if (!blur)
        return nullptr;
    if (QelImageBlur__needsCopies(image, mask))
        return QelImageBlur__withCopies(image, mask, [&](QelImage i, QelImage m) {
            return QelImageBlur_blur(blur, i, m, shape, expandBounds, radius, quality);
        });
    // The scale factor turns the radius into pixels: 5 on an image with factor 2 blurs by 10
    // pixels.
    double r = QelImageBlur__saneRadius(image->scaleFactor * radius);
    QelImage weights = QelImageBlur_calculateWeights(shape, r);
    if (!weights)
        return nullptr;
    QelImage_retain(weights);
    int64_t n = (int64_t)weights->pixelsWide;
    // The farthest tap lies n - 1 pixels from the centre, so a margin of that size holds the whole
    // spread. With 21 weights, an image 100 pixels wide becomes 140.
    uint64_t inset = expandBounds ? (uint64_t)(n - 1) : 0;
    uint64_t w = image->pixelsWide + 2 * inset, h = image->pixelsHigh + 2 * inset;
    QelImageColorDepth depth = QelImage_getColorDepth(image);
    QelImage result = nullptr;

    if (shape == QelImageBlur_Disc)
    {
        QelShader s = blur->discShader;
        QelShader_setUniform_QelImage(s, "texture", image);
        QelShader_setUniform_QelReal(s, "inset", (QelReal)inset);
        QelShader_setUniform_QelReal(s, "width", (QelReal)w);
        QelShader_setUniform_QelReal(s, "height", (QelReal)h);
        QelShader_setUniform_QelImage(s, "mask", mask);
        QelShader_setUniform_QelBoolean(s, "hasMask", mask != nullptr);
        QelShader_setUniform_QelReal(s, "radius", r);
        // The lower limit differs from the other shader's 0 because this one divides by the
        // quality on every tap, the centre one included.
        QelShader_setUniform_QelReal(s, "quality", std::clamp<double>(quality, 0.01, 1));
        QelShader_setTransparent(s, expandBounds);
        result = QelImageRenderer_render(s, w, h, depth);
        QelImageBlur__forgetImages(s);
    }
    else
    {
        QelShader s = blur->shader;
        QelImageBlur__setCommonUniforms(s, image, mask, weights, n, (double)inset, w, h, quality, expandBounds);
        // One pixel of the source image, not of the enlarged result: the shader has already mapped
        // its coordinates to the original.
        QelShader_setUniform_QelPoint2d(s, "direction", QelPoint2d{1.f / image->pixelsWide, 0});
        QelImage firstPass = QelImageRenderer_render(s, w, h, depth);
        if (firstPass)
        {
            // The first pass has to survive a second render that reads it, so it is held here
            // until the shader has let go of it.
            QelImage_retain(firstPass);
            QelImage_setWrapMode(firstPass, QelImage_getWrapMode(image));
            // The margin is already part of the first pass, so adding it again would shift and
            // shrink the picture. With inset 0 the shader's coordinate mapping changes nothing,
            // and width and height can stay as they are.
            QelShader_setUniform_QelReal(s, "inset", 0);
            QelShader_setUniform_QelImage(s, "texture", firstPass);
            // The texture is now the first pass, which is h pixels high with its margins, so one
            // pixel is 1/h and not 1/pixelsHigh.
            QelShader_setUniform_QelPoint2d(s, "direction", QelPoint2d{0, 1.f / h});
            result = QelImageRenderer_render(s, w, h, depth);
            QelImageBlur__forgetImages(s);
            QelImage_release(firstPass);
        }
        else
        {
            QelImageBlur__forgetImages(s);
        }
    }
    QelImage_release(weights);
    return QelImageBlur__finish(result, image);
}

// A single pass along one line. The early returns, the copies for rectangle textures and the
// margin follow the same rules as QelImageBlur_blur, but the margin is added on all four sides
// whatever the angle.
QelImage QelImageBlur_blurDirectionally(QelImageBlur blur, QelImage image, QelImage mask, QelInteger shape,
                                        bool symmetric, bool expandBounds, QelReal radius, QelReal quality,
                                        QelReal angle)
{
    if (!image)
        return nullptr;
    if (!(radius >= 0.0001))
        return image;
    if (!blur)
        return nullptr;
    if (QelImageBlur__needsCopies(image, mask))
        return QelImageBlur__withCopies(image, mask, [&](QelImage i, QelImage m) {
            return QelImageBlur_blurDirectionally(blur, i, m, shape, symmetric, expandBounds, radius, quality, angle);
        });
    double r = QelImageBlur__saneRadius(image->scaleFactor * radius);
    QelImage weights = QelImageBlur_calculateWeights(shape, r);
    if (!weights)
        return nullptr;
    QelImage_retain(weights);
    int64_t n = (int64_t)weights->pixelsWide;
    uint64_t inset = expandBounds ? (uint64_t)(n - 1) : 0;
    uint64_t w = image->pixelsWide + 2 * inset, h = image->pixelsHigh + 2 * inset;
    double theta = angle * M_PI / 180;

    QelShader s = blur->shader;
    QelImageBlur__setCommonUniforms(s, image, mask, weights, n, (double)inset, w, h, quality, expandBounds);
    // One-sided blurs use 1, where each pixel gathers colour from behind it, so the smear trails
    // off towards the angle: at 0 degrees it extends in the direction of growing x.
    QelShader_setUniform_QelInteger(s, "symmetry", symmetric ? 2 : 1);
    // Each component is divided by its own dimension, so a step is one pixel long at any angle.
    // For 200 by 100 pixels at 30 degrees it is about (0.00433, 0.005).
    QelShader_setUniform_QelPoint2d(
        s, "direction", QelPoint2d{(float)(cos(theta) / image->pixelsWide), (float)(sin(theta) / image->pixelsHigh)});
    QelImage result = QelImageRenderer_render(s, w, h, QelImage_getColorDepth(image));
    QelImageBlur__forgetImages(s);
    QelImage_release(weights);
    return QelImageBlur__finish(result, image);
}

// A kind of 1 turns the taps around the centre; any other value moves them along the line through
// it. Both are drawn in one pass.
QelImage QelImageBlur_blurRadially(QelImageBlur blur, QelImage image, QelImage mask, QelInteger shape, QelInteger kind,
                                   QelInteger symmetry, QelPoint2d centre, QelReal radius, QelReal quality,
                                   bool expandBounds)
{
    if (!image)
        return nullptr;
    if (!(radius >= 0.0001))
        return image;
    if (!blur)
        return nullptr;
    if (QelImageBlur__needsCopies(image, mask))
        return QelImageBlur__withCopies(image, mask, [&](QelImage i, QelImage m) {
            return QelImageBlur_blurRadially(blur, i, m, shape, kind, symmetry, centre, radius, quality, expandBounds);
        });
    bool spin = kind == 1;
    double r = QelImageBlur__saneRadius(image->scaleFactor * radius * (spin ? 2 : 1));
    QelImage weights = QelImageBlur_calculateWeights(shape, r);
    if (!weights)
        return nullptr;
    QelImage_retain(weights);
    int64_t n = (int64_t)weights->pixelsWide;
    uint64_t inset = expandBounds ? (uint64_t)(n - 1) : 0;
    uint64_t w = image->pixelsWide + 2 * inset, h = image->pixelsHigh + 2 * inset;

    QelShader s = blur->shader;
    QelImageBlur__setCommonUniforms(s, image, mask, weights, n, (double)inset, w, h, quality, expandBounds);
    QelShader_setUniform_QelBoolean(s, "radial", spin);
    // Passed on unchecked: for the zoom, 0 taps away from the centre, 1 towards it and 2 both
    // ways. Any other value adds no side taps, which leaves only the centre one.
    QelShader_setUniform_QelInteger(s, "symmetry", symmetry);
    // On for the spin as well: there the taps are placed by rotation, and this only makes the
    // low-quality jitter grow with the distance from the centre.
    QelShader_setUniform_QelBoolean(s, "zoom", true);
    QelShader_setUniform_QelPoint2d(s, "center", QelShader_samplerCoordinatesFromQelCoordinates(centre, image));
    // Both components share one step so that the offset keeps pointing along the line to the
    // centre. The shader multiplies it by that distance: on an image 1000 pixels wide, tap 50 lies
    // 5% of the way further out or in.
    float step = 1.f / image->pixelsWide;
    QelShader_setUniform_QelPoint2d(s, "direction", QelPoint2d{step, step});
    QelImage result = QelImageRenderer_render(s, w, h, QelImage_getColorDepth(image));
    QelImageBlur__forgetImages(s);
    QelImage_release(weights);
    return QelImageBlur__finish(result, image);
}

// Builds both shaders for one call and drops them afterwards, so code that blurs repeatedly does
// less work by keeping a QelImageBlur. Nothing is built when the image is NULL or the radius too
// small; the latter returns the image itself.
QelImage QelImage_blur(QelImage image, QelReal radius)
{
    if (!image)
        return nullptr;
    if (!(radius >= 0.0001))
        return image;
    QelImageBlur blur = QelImageBlur_make();
    QelRetain(blur);
    // The shaders held no reference on the result, so releasing the object leaves it alone.
    QelImage result = QelImageBlur_blur(blur, image, nullptr, QelImageBlur_Gaussian, false, radius, 1);
    QelRelease(blur);
    return result;
}
