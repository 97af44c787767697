// GL enum names and texture-format facts of the GL pool library.
// One table per fact, looked up by value; no state, no locks. Depends on the GL headers only.

#define GL_GLEXT_PROTOTYPES 1
#include "QelGlPool.h"

#include <GL/glext.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef GL_YCBCR_422_APPLE
// Stands in when the GL headers lack the name, since both tables and QelGlTexture_getType need it
// to compile.
#define GL_YCBCR_422_APPLE 0x85B9
#endif
#ifndef GL_UNSIGNED_SHORT_8_8_APPLE
#define GL_UNSIGNED_SHORT_8_8_APPLE 0x85BA
#endif

namespace {

// One row of the name table. The name points at a string literal, so rows own nothing.
struct ConstantName
{
    GLenum value;
    const char *name;
};

// Where GL gives one value several names, the first listed is the one shown.
#define QEL_GL_CONSTANT(name) {name, #name},
// Searched from the top, so order decides which name a shared value gets. GL_NONE comes first and
// claims 0, which is also GL_ZERO and GL_POINTS; GL_LINES claims 1, which is also GL_ONE. The
// macro supplies its own trailing comma, so entries stand side by side without separators, and it
// shows each name exactly as spelled here, including suffixes such as _ARB.
const ConstantName constantNames[] = {
    {GL_NONE, "GL_NONE"},
    // Primitive modes.
    QEL_GL_CONSTANT(GL_LINES) QEL_GL_CONSTANT(GL_LINE_LOOP) QEL_GL_CONSTANT(GL_LINE_STRIP) QEL_GL_CONSTANT(GL_TRIANGLES)
        QEL_GL_CONSTANT(GL_TRIANGLE_STRIP) QEL_GL_CONSTANT(GL_TRIANGLE_FAN)
    // Texture targets.
    QEL_GL_CONSTANT(GL_TEXTURE_1D) QEL_GL_CONSTANT(GL_TEXTURE_2D) QEL_GL_CONSTANT(GL_TEXTURE_3D)
        QEL_GL_CONSTANT(GL_TEXTURE_RECTANGLE_ARB) QEL_GL_CONSTANT(GL_TEXTURE_CUBE_MAP)
            QEL_GL_CONSTANT(GL_TEXTURE_2D_MULTISAMPLE)
    // Pixel formats.
    QEL_GL_CONSTANT(GL_RED) QEL_GL_CONSTANT(GL_ALPHA) QEL_GL_CONSTANT(GL_RGB) QEL_GL_CONSTANT(GL_RGBA)
        QEL_GL_CONSTANT(GL_LUMINANCE) QEL_GL_CONSTANT(GL_LUMINANCE_ALPHA) QEL_GL_CONSTANT(GL_BGR)
            QEL_GL_CONSTANT(GL_BGRA) QEL_GL_CONSTANT(GL_RG) QEL_GL_CONSTANT(GL_DEPTH_COMPONENT)
                QEL_GL_CONSTANT(GL_DEPTH_STENCIL) QEL_GL_CONSTANT(GL_YCBCR_422_APPLE)
    // Internal formats.
    QEL_GL_CONSTANT(GL_RGB8) QEL_GL_CONSTANT(GL_RGBA8) QEL_GL_CONSTANT(GL_RGB16) QEL_GL_CONSTANT(GL_RGBA16)
        QEL_GL_CONSTANT(GL_LUMINANCE8) QEL_GL_CONSTANT(GL_LUMINANCE16) QEL_GL_CONSTANT(GL_LUMINANCE8_ALPHA8)
            QEL_GL_CONSTANT(GL_RGBA32F_ARB) QEL_GL_CONSTANT(GL_RGB32F_ARB) QEL_GL_CONSTANT(GL_ALPHA32F_ARB)
                QEL_GL_CONSTANT(GL_INTENSITY32F_ARB) QEL_GL_CONSTANT(GL_LUMINANCE32F_ARB) QEL_GL_CONSTANT(
                    GL_LUMINANCE_ALPHA32F_ARB) QEL_GL_CONSTANT(GL_RGBA16F_ARB) QEL_GL_CONSTANT(GL_RGB16F_ARB)
                    QEL_GL_CONSTANT(GL_ALPHA16F_ARB) QEL_GL_CONSTANT(GL_INTENSITY16F_ARB)
                        QEL_GL_CONSTANT(GL_LUMINANCE16F_ARB) QEL_GL_CONSTANT(GL_LUMINANCE_ALPHA16F_ARB)
                            QEL_GL_CONSTANT(GL_DEPTH_COMPONENT16) QEL_GL_CONSTANT(GL_DEPTH_COMPONENT24)
                                QEL_GL_CONSTANT(GL_DEPTH_COMPONENT32) QEL_GL_CONSTANT(GL_DEPTH_COMPONENT32F)
                                    QEL_GL_CONSTANT(GL_DEPTH24_STENCIL8) QEL_GL_CONSTANT(GL_R8) QEL_GL_CONSTANT(GL_R16)
                                        QEL_GL_CONSTANT(GL_RG8) QEL_GL_CONSTANT(GL_RG16) QEL_GL_CONSTANT(GL_R16F)
                                            QEL_GL_CONSTANT(GL_R32F) QEL_GL_CONSTANT(GL_RGBA16I_EXT)
                                                QEL_GL_CONSTANT(GL_RGBA16UI_EXT) QEL_GL_CONSTANT(GL_SRGB8_ALPHA8)
                                                    QEL_GL_CONSTANT(GL_COMPRESSED_RGB_S3TC_DXT1_EXT)
                                                        QEL_GL_CONSTANT(GL_COMPRESSED_RGBA_S3TC_DXT5_EXT)
    // Data types.
    QEL_GL_CONSTANT(GL_BYTE) QEL_GL_CONSTANT(GL_UNSIGNED_BYTE) QEL_GL_CONSTANT(GL_SHORT)
        QEL_GL_CONSTANT(GL_UNSIGNED_SHORT) QEL_GL_CONSTANT(GL_INT) QEL_GL_CONSTANT(GL_UNSIGNED_INT)
            QEL_GL_CONSTANT(GL_FLOAT) QEL_GL_CONSTANT(GL_HALF_FLOAT) QEL_GL_CONSTANT(GL_UNSIGNED_INT_8_8_8_8)
                QEL_GL_CONSTANT(GL_UNSIGNED_INT_8_8_8_8_REV) QEL_GL_CONSTANT(GL_UNSIGNED_SHORT_8_8_APPLE)
    // Errors.
    QEL_GL_CONSTANT(GL_INVALID_ENUM) QEL_GL_CONSTANT(GL_INVALID_VALUE) QEL_GL_CONSTANT(GL_INVALID_OPERATION)
        QEL_GL_CONSTANT(GL_STACK_OVERFLOW) QEL_GL_CONSTANT(GL_STACK_UNDERFLOW) QEL_GL_CONSTANT(GL_OUT_OF_MEMORY)
            QEL_GL_CONSTANT(GL_INVALID_FRAMEBUFFER_OPERATION)
    // Blending and faces.
    QEL_GL_CONSTANT(GL_SRC_COLOR) QEL_GL_CONSTANT(GL_ONE_MINUS_SRC_COLOR) QEL_GL_CONSTANT(GL_SRC_ALPHA)
        QEL_GL_CONSTANT(GL_ONE_MINUS_SRC_ALPHA) QEL_GL_CONSTANT(GL_DST_ALPHA) QEL_GL_CONSTANT(GL_ONE_MINUS_DST_ALPHA)
            QEL_GL_CONSTANT(GL_DST_COLOR) QEL_GL_CONSTANT(GL_ONE_MINUS_DST_COLOR) QEL_GL_CONSTANT(GL_FUNC_ADD)
                QEL_GL_CONSTANT(GL_MIN) QEL_GL_CONSTANT(GL_MAX) QEL_GL_CONSTANT(GL_FUNC_SUBTRACT)
                    QEL_GL_CONSTANT(GL_FUNC_REVERSE_SUBTRACT) QEL_GL_CONSTANT(GL_FRONT) QEL_GL_CONSTANT(GL_BACK)
                        QEL_GL_CONSTANT(GL_FRONT_AND_BACK) QEL_GL_CONSTANT(GL_CULL_FACE) QEL_GL_CONSTANT(GL_DEPTH_TEST)
                            QEL_GL_CONSTANT(GL_BLEND)
    // Texture parameters.
    QEL_GL_CONSTANT(GL_NEAREST) QEL_GL_CONSTANT(GL_LINEAR) QEL_GL_CONSTANT(GL_REPEAT) QEL_GL_CONSTANT(GL_CLAMP_TO_EDGE)
        QEL_GL_CONSTANT(GL_CLAMP_TO_BORDER) QEL_GL_CONSTANT(GL_MIRRORED_REPEAT)
    // Buffers, framebuffers and shaders.
    QEL_GL_CONSTANT(GL_ARRAY_BUFFER) QEL_GL_CONSTANT(GL_ELEMENT_ARRAY_BUFFER) QEL_GL_CONSTANT(GL_FRAMEBUFFER)
        QEL_GL_CONSTANT(GL_RENDERBUFFER) QEL_GL_CONSTANT(GL_FRAMEBUFFER_COMPLETE) QEL_GL_CONSTANT(
            GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT) QEL_GL_CONSTANT(GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT)
            QEL_GL_CONSTANT(GL_FRAMEBUFFER_UNSUPPORTED) QEL_GL_CONSTANT(GL_FRAMEBUFFER_INCOMPLETE_MULTISAMPLE)
                QEL_GL_CONSTANT(GL_VERTEX_SHADER) QEL_GL_CONSTANT(GL_GEOMETRY_SHADER_EXT)
                    QEL_GL_CONSTANT(GL_FRAGMENT_SHADER) QEL_GL_CONSTANT(GL_FLOAT_VEC2) QEL_GL_CONSTANT(GL_FLOAT_VEC3)
                        QEL_GL_CONSTANT(GL_FLOAT_VEC4) QEL_GL_CONSTANT(GL_INT_VEC2) QEL_GL_CONSTANT(GL_INT_VEC3)
                            QEL_GL_CONSTANT(GL_INT_VEC4) QEL_GL_CONSTANT(GL_BOOL) QEL_GL_CONSTANT(GL_FLOAT_MAT2)
                                QEL_GL_CONSTANT(GL_FLOAT_MAT3) QEL_GL_CONSTANT(GL_FLOAT_MAT4)
                                    QEL_GL_CONSTANT(GL_SAMPLER_2D) QEL_GL_CONSTANT(GL_SAMPLER_CUBE)
                                        QEL_GL_CONSTANT(GL_SAMPLER_2D_RECT_ARB) QEL_GL_CONSTANT(GL_SAMPLER_3D)};
#undef QEL_GL_CONSTANT

// Describes how one pixel of a format is laid out. Channels times bytes per channel gives the
// pixel size that QelGlTexture_getBytesPerPixel reports.
struct FormatFacts
{
    GLenum format;
    unsigned int channels;
    // Storage size rather than precision: GL_DEPTH_COMPONENT24 counts 4 bytes. The compressed
    // formats carry the figures of an unpacked pixel, so the DXT5 row gives 4 * 1 = 4.
    unsigned int bytesPerChannel;
    // Kept apart from the channel count because the count cannot tell: GL_LUMINANCE_ALPHA and
    // GL_RG both have two channels, but only the first has alpha, and GL_ALPHA has it with just
    // one.
    bool alpha;
};

// Holds pixel formats and sized internal formats together, so one lookup serves both kinds of
// argument. Unsized formats count 1 byte per channel, except GL_DEPTH_COMPONENT, whose 2 bytes
// agree with the GL_UNSIGNED_SHORT that QelGlTexture_getType returns for it. Keep the two in step
// when changing either.
const FormatFacts formatFacts[] = {
    {GL_RED, 1, 1, false},
    {GL_ALPHA, 1, 1, true},
    {GL_LUMINANCE, 1, 1, false},
    {GL_LUMINANCE8, 1, 1, false},
    {GL_R8, 1, 1, false},
    {GL_R16, 1, 2, false},
    {GL_R16F, 1, 2, false},
    {GL_R32F, 1, 4, false},
    {GL_LUMINANCE16, 1, 2, false},
    {GL_LUMINANCE16F_ARB, 1, 2, false},
    {GL_LUMINANCE32F_ARB, 1, 4, false},
    {GL_DEPTH_COMPONENT, 1, 2, false},
    {GL_DEPTH_COMPONENT16, 1, 2, false},
    {GL_DEPTH_COMPONENT24, 1, 4, false},
    {GL_DEPTH_COMPONENT32, 1, 4, false},
    {GL_DEPTH_COMPONENT32F, 1, 4, false},
    {GL_LUMINANCE_ALPHA, 2, 1, true},
    {GL_LUMINANCE8_ALPHA8, 2, 1, true},
    {GL_LUMINANCE_ALPHA16F_ARB, 2, 2, true},
    {GL_LUMINANCE_ALPHA32F_ARB, 2, 4, true},
    {GL_RG, 2, 1, false},
    {GL_RG8, 2, 1, false},
    {GL_RG16, 2, 2, false},
    {GL_YCBCR_422_APPLE, 2, 1, false},
    {GL_RGB, 3, 1, false},
    {GL_BGR, 3, 1, false},
    {GL_RGB8, 3, 1, false},
    {GL_RGB16, 3, 2, false},
    {GL_RGB16F_ARB, 3, 2, false},
    {GL_RGB32F_ARB, 3, 4, false},
    {GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 3, 1, false},
    {GL_RGBA, 4, 1, true},
    {GL_BGRA, 4, 1, true},
    {GL_RGBA8, 4, 1, true},
    {GL_SRGB8_ALPHA8, 4, 1, true},
    {GL_RGBA16, 4, 2, true},
    {GL_RGBA16F_ARB, 4, 2, true},
    {GL_RGBA32F_ARB, 4, 4, true},
    {GL_RGBA16I_EXT, 4, 2, true},
    {GL_RGBA16UI_EXT, 4, 2, true},
    {GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 4, 1, true},
};

// Scans the table and returns a pointer into it, which stays valid for the whole run, or null for
// a format not listed. Each caller chooses its own fallback for null.
const FormatFacts *factsOf(GLenum format)
{
    for (const FormatFacts &f : formatFacts)
        if (f.format == format)
            return &f;
    return nullptr;
}

}  // namespace

// The result is allocated by strdup on both paths, so the caller frees it with free() whether or
// not the constant was known.
char *QelGl_stringForConstant(GLenum constant)
{
    for (const ConstantName &c : constantNames)
        if (c.value == constant)
            return strdup(c.name);
    // The longest text, "unknown (0xffffffff)", takes 20 characters and the terminator, so 32
    // bytes hold any 32-bit value.
    char text[32];
    std::snprintf(text, sizeof text, "unknown (0x%x)", constant);
    return strdup(text);
}

unsigned int QelGlTexture_getChannelCount(GLenum format)
{
    const FormatFacts *f = factsOf(format);
    // A format not listed is taken to have four channels, as RGBA does.
    return f ? f->channels : 4;
}

unsigned int QelGlTexture_getBytesPerPixel(GLenum internalFormat, GLenum format)
{
    // The internal format is tried first because it carries the precision. GL_RGBA16F_ARB with
    // GL_RGBA gives 4 * 2 = 8 bytes, where the pixel format alone would give 4.
    const FormatFacts *f = factsOf(internalFormat);
    // The pixel format decides only when the internal one is not listed: an internal format of 0
    // with GL_RGB gives 3 * 1 = 3.
    if (!f)
        f = factsOf(format);
    // With neither listed the answer is 4 bytes, the size of an RGBA pixel with 8 bits per
    // channel.
    return f ? f->channels * f->bytesPerChannel : 4;
}

// Picks the data type that goes with a pixel format in a transfer. Precision in a sized internal
// format is not looked at: GL_RGBA16F_ARB falls to the default like GL_RGBA.
GLenum QelGlTexture_getType(GLenum format)
{
    switch (format)
    {
    case GL_DEPTH_COMPONENT: return GL_UNSIGNED_SHORT;
    // One 16-bit value holds both bytes of a pixel, in line with the table's 2 channels of 1 byte.
    case GL_YCBCR_422_APPLE: return GL_UNSIGNED_SHORT_8_8_APPLE;
    default: return GL_UNSIGNED_BYTE;
    }
}

bool QelGlTexture_formatHasAlphaChannel(GLenum format)
{
    const FormatFacts *f = factsOf(format);
    // A format not listed reports no alpha, although QelGlTexture_getChannelCount gives it four
    // channels, so do not infer one answer from the other.
    return f && f->alpha;
}
