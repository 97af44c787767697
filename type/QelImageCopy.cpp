// Images made by rendering: copies of an image (flipped, resized or with an alpha channel forced),
// a copy onto a rectangle texture, and images of one colour. Each wraps its source in a prebuilt
// shader and draws it with the image renderer's functions, handed in at start; the source is only
// read. The handed-in table is one atomic pointer, no lock. Depends on the prebuilt shaders and
// the GL pool's constant names.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "support/heap/QelHeap.h"
#include "type/QelImageCopy.h"

namespace {

std::atomic<const QelImageRenderBackend *> renderBackend{nullptr};
std::once_flag missingBackendLogged;

// Both forwarders below ask here on each call, and a null result means they must give up with NULL
// or 0. call_once keeps a program without a renderer to a single log line, however many threads
// draw.
const QelImageRenderBackend *backendOrLog()
{
    const QelImageRenderBackend *backend = renderBackend.load(std::memory_order_acquire);
    if (!backend)
        std::call_once(missingBackendLogged,
                       [] { QEL_LOG("Error: no image renderer in this program; images made by rendering are NULL"); });
    return backend;
}

}  // namespace

void QelImage_setRenderBackend(const QelImageRenderBackend *backend)
{
    // The release store pairs with the acquire load in backendOrLog: a thread that sees the new
    // pointer also sees the function pointers written to the table before this call.
    renderBackend.store(backend, std::memory_order_release);
}

QelImage QelImage__render(QelShader shader, unsigned long pixelsWide, unsigned long pixelsHigh,
                          QelImageColorDepth imageColorDepth)
{
    const QelImageRenderBackend *backend = backendOrLog();
    return backend ? backend->render(shader, pixelsWide, pixelsHigh, imageColorDepth) : nullptr;
}

uint32_t QelImage__drawInternal(QelShader shader, unsigned long pixelsWide, unsigned long pixelsHigh,
                                QelImageColorDepth imageColorDepth, bool outputToIOSurface,
                                bool outputToGlTextureRectangle, uint32_t outputToSpecifiedTexture,
                                unsigned long *outputInternalFormat)
{
    const QelImageRenderBackend *backend = backendOrLog();
    return backend ? backend->drawInternal(shader, pixelsWide, pixelsHigh, imageColorDepth, outputToIOSurface,
                                           outputToGlTextureRectangle, outputToSpecifiedTexture, outputInternalFormat)
                   : 0;
}

QelImage QelImage_makeColorImage(QelColor color, uint32_t pixelsWide, uint32_t pixelsHigh)
{
    if (!pixelsWide || !pixelsHigh)
        return nullptr;
    // The shader comes back unretained, so it is retained until the drawing is over and released
    // straight after it.
    QelShader shader = QelShader_makeUnlitColorShader(color);
    QelShader_retain(shader);
    QelImage image = QelImage__render(shader, pixelsWide, pixelsHigh, QelImageColorDepth_8);
    QelShader_release(shader);
    return image;
}

// A forced width or height replaces its own side alone, so the aspect ratio may change: a
// 1920x1080 image with forcedWidth 960 and forcedHeight 0 becomes 960x1080. The copy is drawn at
// the source's colour depth.
QelImage QelImage_makeCopy(QelImage image, bool flip, uint32_t forcedWidth, uint32_t forcedHeight, bool forceAlpha)
{
    if (!image)
        return nullptr;
    QelShader shader = nullptr;
    // The shader has to match the source's texture target, because a rectangle texture is sampled
    // in pixels and a 2D texture in coordinates from 0 to 1.
    if (image->glTextureTarget == GL_TEXTURE_RECTANGLE_ARB)
    {
        shader = QelShader_makeGlTextureRectangleAlphaPassthruShader(image, flip);
    }
    else if (image->glTextureTarget == GL_TEXTURE_2D)
    {
        shader = QelShader_makeUnlitAlphaPassthruImageShader(image, flip);
    }
    else
    {
        char *targetName = QelGl_stringForConstant(static_cast<GLenum>(image->glTextureTarget));
        QEL_LOG("Error: Unknown glTextureTarget %s", targetName);
        free(targetName);
        return nullptr;
    }
    QelShader_retain(shader);
    if (forceAlpha)
        QelShader_setTransparent(shader, true);
    uint64_t width = forcedWidth ? forcedWidth : image->pixelsWide;
    uint64_t height = forcedHeight ? forcedHeight : image->pixelsHigh;
    QelImage copy = QelImage__render(shader, width, height, QelImage_getColorDepth(image));
    QelShader_release(shader);
    return copy;
}

QelImage QelImage_makeGlTextureRectangleCopy(QelImage image)
{
    if (!image)
        return nullptr;
    QelShader shader = QelShader_makeUnlitImageShader(image, 1.0);
    QelShader_retain(shader);
    // The flags ask for a rectangle texture and no IOSurface; 0 means no texture is supplied to
    // draw into, and the null pointer means the internal format isn't wanted back.
    uint32_t texture = QelImage__drawInternal(shader, image->pixelsWide, image->pixelsHigh,
                                              QelImage_getColorDepth(image), false, true, 0, nullptr);
    QelShader_release(shader);
    if (!texture)
        return nullptr;
    QelImage copy = QelImage_make(texture, image->glInternalFormat, image->pixelsWide, image->pixelsHigh);
    // QelImage_make isn't told the target, so it is set here; QelImage_makeCopy and
    // QelImage_getBuffer choose their shader and binding by this field.
    if (copy)
        copy->glTextureTarget = GL_TEXTURE_RECTANGLE_ARB;
    return copy;
}
