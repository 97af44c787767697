// Images made by rendering: copies of an image and images of one colour. Results are new,
// unretained, pool-owned GL_TEXTURE_2D images (the rectangle copy a GL_TEXTURE_RECTANGLE one),
// or NULL. Callable from any thread; the drawing runs in the image renderer's GL perform.
// The renderer is a library above the value types: it hands its drawing functions in when the
// program starts (QelImage_setRenderBackend). Depends on the prebuilt shaders.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "type/QelColor.h"
#include "type/QelImage.h"
#include "type/QelImageColorDepth.h"
#include "type/QelShader.h"

// The image renderer's two drawing functions, with the meaning their declarations in the
// renderer's header give them.
struct QelImageRenderBackend
{
    QelImage (*render)(QelShader shader, unsigned long pixelsWide, unsigned long pixelsHigh,
                       QelImageColorDepth imageColorDepth);
    uint32_t (*drawInternal)(QelShader shader, unsigned long pixelsWide, unsigned long pixelsHigh,
                             QelImageColorDepth imageColorDepth, bool outputToIOSurface,
                             bool outputToGlTextureRectangle, uint32_t outputToSpecifiedTexture,
                             unsigned long *outputInternalFormat);
};

extern "C" {
// The table stays the caller's and must outlive every render. In a program without a renderer
// every image made by rendering is NULL, and the first attempt logs why.
void QelImage_setRenderBackend(const struct QelImageRenderBackend *backend);

// NULL when either size is 0.
QelImage QelImage_makeColorImage(QelColor color, uint32_t pixelsWide, uint32_t pixelsHigh);
// A forced size of 0 keeps the source's; forceAlpha keeps an alpha channel for an opaque source.
QelImage QelImage_makeCopy(QelImage image, bool flip, uint32_t forcedWidth, uint32_t forcedHeight, bool forceAlpha);
QelImage QelImage_makeGlTextureRectangleCopy(QelImage image);

// The value types' way to the renderer: NULL or 0 when none was handed in.
QelImage QelImage__render(QelShader shader, unsigned long pixelsWide, unsigned long pixelsHigh,
                          QelImageColorDepth imageColorDepth);
uint32_t QelImage__drawInternal(QelShader shader, unsigned long pixelsWide, unsigned long pixelsHigh,
                                QelImageColorDepth imageColorDepth, bool outputToIOSurface,
                                bool outputToGlTextureRectangle, uint32_t outputToSpecifiedTexture,
                                unsigned long *outputInternalFormat);
}
