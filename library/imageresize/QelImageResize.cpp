// The resize and colour-map shaders and the placement arithmetic of the sizing modes. The map
// shader un-premultiplies only pixels that have some alpha, and an empty colour list maps every
// pixel to itself, so neither case can produce NaN. Locks: none of its own (the shaders' and the
// GL context's through the image renderer). Depends on the image renderer, shader and image types.
#define GL_GLEXT_PROTOTYPES 1
#include "library/imageresize/QelImageResize.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <stdlib.h>

#include <algorithm>

#include "library/imagerenderer/QelImageRenderer.h"
#include "type/QelImageCopy.h"
#include "support/glpool/QelGlPool.h"
#include "support/heap/QelHeap.h"

const char *QelImageResize__moduleDetails =
    "{ \"title\" : \"QelImageResize\", \"dependencies\" : [ \"QelImageRenderer\" ] }";
const char *QelImageMapColors__moduleDetails =
    "{ \"title\" : \"QelImageMapColors\", \"dependencies\" : [ \"QelImageRenderer\" ] }";

namespace {

// Works backwards from each output pixel to the place in the source it shows. Places outside 0 to
// 1 become transparent, which produces the margins of the fit mode.
const char *const resizeFragmentSource = R"GLSL(#version 120
#include "QelGlslAlpha.glsl"
uniform sampler2D texture;
uniform vec2 scale;
uniform vec2 offset;
varying vec2 fragmentTextureCoordinate;
void main()
{
    vec2 uv = (fragmentTextureCoordinate - offset) * scale;
    if (uv.x < 0. || uv.x > 1. || uv.y < 0. || uv.y > 1.)
        gl_FragColor = vec4(0.);
    else
        gl_FragColor = QelGlsl_sample(texture, uv);
}
)GLSL";

// The same mapping for rectangle textures. The range test is still made in units of 0 to 1, and
// only then is the place multiplied by textureSize, because these textures are addressed in
// pixels.
const char *const resizeRectFragmentSource = R"GLSL(#version 120
#include "QelGlslAlpha.glsl"
uniform sampler2DRect texture;
uniform vec2 textureSize;
uniform vec2 scale;
uniform vec2 offset;
varying vec2 fragmentTextureCoordinate;
void main()
{
    vec2 uv = (fragmentTextureCoordinate - offset) * scale;
    if (uv.x < 0. || uv.x > 1. || uv.y < 0. || uv.y > 1.)
        gl_FragColor = vec4(0.);
    else
        gl_FragColor = QelGlsl_sampleRect(texture, uv * textureSize);
}
)GLSL";

// The luminance is squeezed so that 0 and 1 fall on the centres of the first and last pixel of the
// strip, not on its outer edges. With 4 colours half a pixel is 0.125, so luminance 0 reads at
// 0.125 and luminance 1 at 0.875, and values between blend neighbouring colours. A gradientCount
// below 1 skips the lookup.
const char *const mapFragmentSource = R"GLSL(#version 120
uniform float gradientCount;
uniform sampler2D image;
uniform sampler2D gradientStrip;
uniform float amount;
varying vec2 fragmentTextureCoordinate;
void main()
{
    vec4 orig = texture2D(image, fragmentTextureCoordinate);
    vec4 color = orig;
    if (gradientCount >= 1.) {
        vec3 straight = orig.a > 0. ? orig.rgb / orig.a : vec3(0.);
        float lum = dot(straight, vec3(0.299, 0.587, 0.114));
        float halfTexel = (1. / gradientCount) / 2.;
        lum = lum * (1. - 2. * halfTexel) + halfTexel;
        color = texture2D(gradientStrip, vec2(clamp(lum, halfTexel, 1. - halfTexel), 0.5));
    }
    gl_FragColor = mix(orig, color, amount) * orig.a;
}
)GLSL";

// Drops the references that QelImageResize_make took on the two shaders. It is registered there as
// the function that frees the resizer.
void QelImageResize__free(void *pointer)
{
    auto *resizer = static_cast<QelImageResize>(pointer);
    QelShader_release(resizer->shader);
    QelShader_release(resizer->rectShader);
    delete resizer;
}

// The fraction is cut off, not rounded: 0.5 gives 127, and only a full 1 gives 255.
unsigned char QelImageResize__byte(float premultiplied)
{
    // Out-of-range channels would overflow the conversion; they saturate instead.
    return (unsigned char)(std::clamp(premultiplied, 0.f, 1.f) * 255);
}

// The n × 1 strip of the colours, premultiplied, one pixel each; NULL for no colours.
QelImage QelImageResize__makeGradientStrip(QelList_QelColor colors)
{
    // More than 16384 colours also gives NULL. The caller treats any NULL as an empty list and
    // sets gradientCount to 0.
    uint64_t n = QelListGetCount_QelColor(colors);
    if (!n || n > 16384)
        return nullptr;
    auto *bytes = static_cast<unsigned char *>(malloc(n * 4));
    if (!bytes)
        return nullptr;
    for (uint64_t i = 0; i < n; ++i)
    {
        // List positions count from 1, the byte array from 0.
        QelColor c = QelListGetValue_QelColor(colors, i + 1);
        float a = std::clamp(c.a, 0.f, 1.f);
        // Bytes are written blue, green, red, alpha to match the GL_BGRA passed below. Pure red
        // with alpha 0.5 becomes 0, 0, 127, 127.
        bytes[i * 4 + 0] = QelImageResize__byte(c.b * a);
        bytes[i * 4 + 1] = QelImageResize__byte(c.g * a);
        bytes[i * 4 + 2] = QelImageResize__byte(c.r * a);
        bytes[i * 4 + 3] = QelImageResize__byte(a);
    }
    // The image receives the buffer together with the function that frees it, so the buffer is not
    // freed here.
    return QelImage_makeFromBuffer(bytes, GL_BGRA, (uint32_t)n, 1, QelImageColorDepth_8, [](void *b) { free(b); });
}

}  // namespace

QelImageResize_Placement QelImageResize__place(QelInteger mode, unsigned long W, unsigned long H, unsigned long w,
                                               unsigned long h)
{
    // The starting values stretch the whole source over the whole output. Stretch, unlisted modes
    // and a source without area keep them.
    QelImageResize_Placement p{w, h, {0, 0}, {1, 1}};
    if (!W || !H)
        return p;
    // This mode only shrinks. A source of 400 × 200 for 100 × 100 first has its width cut to 100
    // and its height to 50. The height test then works on the reduced size, so the result, 100 ×
    // 50, respects both limits.
    if (mode == QelSizingMode_Proportional)
    {
        unsigned long pw = W, ph = H;
        if (pw > w)
        {
            ph = (unsigned long)((double)ph * w / pw);
            pw = w;
        }
        if (ph > h)
        {
            pw = (unsigned long)((double)pw * h / ph);
            ph = h;
        }
        // Cutting off the fraction can leave nothing of a very thin image: 1000 × 1 shrunk to a
        // width of 100 has height 0.1, which becomes 0 and is raised to 1.
        p.width = std::max(pw, 1ul);
        p.height = std::max(ph, 1ul);
        return p;  // proportional draws the whole image over the whole output
    }
    // Avoids dividing by zero below; QelImageResize_resize turns such a placement into NULL.
    if (!w || !h)
        return p;
    float sx = (float)w / W, sy = (float)h / H;
    // Matches the source's width to the output and centres it vertically. A positive offset is a
    // margin, a negative one crops. Fitting 200 × 100 into 100 × 100 gives sx 0.5, so offset y is
    // (100 − 50) × 0.5 / 100 = 0.25 and scale y is 2: the source occupies 0.25 to 0.75 of the
    // height.
    auto bySx = [&] {
        p.offset = QelPoint2d{0, (float)((h - sx * H) * 0.5f / h)};
        p.scale = QelPoint2d{1, (float)(h / (sx * H))};
    };
    auto bySy = [&] {
        p.offset = QelPoint2d{(float)((w - sy * W) * 0.5f / w), 0};
        p.scale = QelPoint2d{(float)(w / (sy * W)), 1};
    };
    if (mode == QelSizingMode_Fit)
    {
        // Fit takes the smaller factor, so the whole source stays visible. The second test keeps
        // rounding from producing a negative margin.
        if (sy > sx && h > sx * H)
            bySx();
        else
            bySy();
    }
    else if (mode == QelSizingMode_Fill)
    {
        // Fill takes the larger factor, so the other direction overhangs. For 200 × 100 into 100 ×
        // 100 that is sy = 1, giving offset x −0.5 and scale x 0.5: the output shows the source
        // from 0.25 to 0.75 of its width.
        if (sx > sy)
            bySx();
        else
            bySy();
    }
    return p;
}

QelImageResize QelImageResize_make(void)
{
    auto *resizer = new _QelImageResize;
    resizer->shader = QelShader_make("Resize Image Shader");
    QelShader_retain(resizer->shader);
    QelShader_addSource(resizer->shader, QelMesh_IndividualTriangles, nullptr, nullptr, resizeFragmentSource);
    resizer->rectShader = QelShader_make("Resize Image Shader (Rect)");
    QelShader_retain(resizer->rectShader);
    QelShader_addSource(resizer->rectShader, QelMesh_IndividualTriangles, nullptr, nullptr, resizeRectFragmentSource);
    QelRegister(resizer, QelImageResize__free);
    return resizer;
}

QelImage QelImageResize_resize(QelImage image, QelImageResize resizer, QelInteger sizingMode, unsigned long width,
                               unsigned long height)
{
    if (!image || !resizer)
        return nullptr;
    QelImageResize_Placement p = QelImageResize__place(sizingMode, image->pixelsWide, image->pixelsHigh, width, height);
    if (!p.width || !p.height)
        return nullptr;

    QelShader shader;
    // The sampler type in the shader must match the texture's target, hence two shaders. Both name
    // their scale and offset uniforms alike, so the code after the branches serves either.
    if (image->glTextureTarget == GL_TEXTURE_RECTANGLE_ARB)
    {
        shader = resizer->rectShader;
        QelShader_setUniform_QelImage(shader, "texture", image);
        QelShader_setUniform_QelPoint2d(shader, "textureSize",
                                        QelPoint2d{(float)image->pixelsWide, (float)image->pixelsHigh});
    }
    else if (image->glTextureTarget == GL_TEXTURE_2D)
    {
        shader = resizer->shader;
        QelShader_setUniform_QelImage(shader, "texture", image);
    }
    else
    {
        char *target = QelGl_stringForConstant((GLenum)image->glTextureTarget);
        QEL_LOG("Error: Unknown texture target %s.", target);
        free(target);
        return nullptr;
    }
    QelShader_setUniform_QelPoint2d(shader, "scale", p.scale);
    QelShader_setUniform_QelPoint2d(shader, "offset", p.offset);
    // Fit can leave margins the source does not cover, which need an output with alpha. The
    // setting stays on the shared shader, so it is written on each call.
    QelShader_setTransparent(shader, sizingMode == QelSizingMode_Fit);
    QelImage result = QelImageRenderer_render(shader, p.width, p.height, QelImage_getColorDepth(image));
    // The source lives no longer than the caller keeps it.
    QelShader_setUniform_QelImage(shader, "texture", nullptr);
    return result;
}

QelImage QelImage_mapColors(QelImage image, QelList_QelColor colors, QelReal amount)
{
    if (!image || !colors)
        return image;
    if (image->glTextureTarget == GL_TEXTURE_RECTANGLE_ARB)
    {
        // The map shader samples 2-D textures: map a 2-D copy instead.
        QelImage copy = QelImage_makeCopy(image, false, 0, 0, false);
        if (!copy)
            return nullptr;
        // Keeps the copy alive through the nested call, which goes no deeper because the copy is
        // 2-D. The result is drawn into a texture of its own, so it outlasts the copy.
        QelImage_retain(copy);
        QelImage result = QelImage_mapColors(copy, colors, amount);
        QelImage_release(copy);
        return result;
    }
    uint64_t n = QelListGetCount_QelColor(colors);
    QelImage strip = QelImageResize__makeGradientStrip(colors);

    QelShader shader = QelShader_make("Map Image Colors Shader");
    QelShader_retain(shader);
    QelShader_addSource(shader, QelMesh_IndividualTriangles, nullptr, nullptr, mapFragmentSource);
    QelShader_setUniform_QelImage(shader, "image", image);
    QelShader_setUniform_QelImage(shader, "gradientStrip", strip);
    // The count follows the strip, not the list: without a strip it must be 0, or the shader would
    // sample an image that is not there.
    QelShader_setUniform_QelReal(shader, "gradientCount", strip ? (QelReal)n : 0);
    QelShader_setUniform_QelReal(shader, "amount", amount);
    QelImage result =
        QelImageRenderer_render(shader, image->pixelsWide, image->pixelsHigh, QelImage_getColorDepth(image));
    QelShader_release(shader);
    return result;
}
