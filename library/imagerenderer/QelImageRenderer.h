// The image renderer: runs a shader once over a whole output image by drawing a viewport-filling
// quad into a new pooled texture (2-D or rectangle), a texture the caller gives, or a pooled
// surface whose id is handed to another process. One framebuffer, vertex array and quad buffer
// serve every render; they are made at the first render and released when the composition ends.
// The image type's copies and interprocess forms draw through this renderer too: it hands its
// functions to the type when the program starts (every program that links it does so).
// Threads: any; all GL work runs inside QelGlContext_perform. Depends on the shader and image types.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "type/QelImage.h"
#include "type/QelImageColorDepth.h"
#include "type/QelShader.h"

typedef void *QelImageRenderer;

extern "C" {

// A new unretained image of the shader drawn at that size, or NULL (zero size, no texture, or a
// shader that cannot be activated). Its scale factor is that of the shader's first image.
QelImage QelImageRenderer_render(QelShader shader, unsigned long pixelsWide, unsigned long pixelsHigh,
                                 QelImageColorDepth imageColorDepth);
QelImage QelImageRenderer_draw(QelImageRenderer renderer, QelShader shader, unsigned long pixelsWide,
                               unsigned long pixelsHigh, QelImageColorDepth imageColorDepth);
QelImageRenderer QelImageRenderer_make(void);  // always NULL: the renderer keeps no per-caller state

// The texture drawn into (or, with outputToIOSurface, the surface's id); 0 on failure, when a
// texture this render took goes back to its pool and the framebuffer is left unbound.
uint32_t QelImageRenderer_draw_internal(QelShader shader, unsigned long pixelsWide, unsigned long pixelsHigh,
                                        QelImageColorDepth imageColorDepth, bool outputToIOSurface,
                                        bool outputToGlTextureRectangle, uint32_t outputToSpecifiedTexture,
                                        unsigned long *outputInternalFormat);

// Hands the renderer to the image type (QelImage_setRenderBackend). Runs by itself at program
// start; the library's link options keep it in every program that links the library.
bool QelImageRenderer_registerWithImageType(void);
}
