// Images made by rendering: copies of an image (flipped, resized or with an alpha channel forced),
// a copy onto a rectangle texture, and images of one colour. Each wraps its source in a prebuilt
// shader and draws it with the image renderer; the source is only read. No locks of its own.
// Depends on the prebuilt shaders, the image renderer and the GL pool's constant names.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdlib>

#include "library/imagerenderer/QelImageRenderer.h"
#include "support/heap/QelHeap.h"
#include "type/QelImageCopy.h"

QelImage QelImage_makeColorImage(QelColor color, uint32_t pixelsWide, uint32_t pixelsHigh)
{
    if (!pixelsWide || !pixelsHigh) return nullptr;
    QelShader shader = QelShader_makeUnlitColorShader(color);
    QelShader_retain(shader);
    QelImage image = QelImageRenderer_render(shader, pixelsWide, pixelsHigh, QelImageColorDepth_8);
    QelShader_release(shader);
    return image;
}

QelImage QelImage_makeCopy(QelImage image, bool flip, uint32_t forcedWidth, uint32_t forcedHeight, bool forceAlpha)
{
    if (!image) return nullptr;
    QelShader shader = nullptr;
    if (image->glTextureTarget == GL_TEXTURE_RECTANGLE_ARB) {
        shader = QelShader_makeGlTextureRectangleAlphaPassthruShader(image, flip);
    } else if (image->glTextureTarget == GL_TEXTURE_2D) {
        shader = QelShader_makeUnlitAlphaPassthruImageShader(image, flip);
    } else {
        char *targetName = QelGl_stringForConstant(static_cast<GLenum>(image->glTextureTarget));
        QEL_LOG("Error: Unknown glTextureTarget %s", targetName);
        free(targetName);
        return nullptr;
    }
    QelShader_retain(shader);
    if (forceAlpha) QelShader_setTransparent(shader, true);
    uint64_t width = forcedWidth ? forcedWidth : image->pixelsWide;
    uint64_t height = forcedHeight ? forcedHeight : image->pixelsHigh;
    QelImage copy = QelImageRenderer_render(shader, width, height, QelImage_getColorDepth(image));
    QelShader_release(shader);
    return copy;
}

QelImage QelImage_makeGlTextureRectangleCopy(QelImage image)
{
    if (!image) return nullptr;
    QelShader shader = QelShader_makeUnlitImageShader(image, 1.0);
    QelShader_retain(shader);
    uint32_t texture = QelImageRenderer_draw_internal(shader, image->pixelsWide, image->pixelsHigh,
                                                      QelImage_getColorDepth(image), false, true, 0, nullptr);
    QelShader_release(shader);
    if (!texture) return nullptr;
    QelImage copy = QelImage_make(texture, image->glInternalFormat, image->pixelsWide, image->pixelsHigh);
    if (copy) copy->glTextureTarget = GL_TEXTURE_RECTANGLE_ARB;
    return copy;
}
