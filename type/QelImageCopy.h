// Images made by rendering: copies of an image and images of one colour. Results are new,
// unretained, pool-owned GL_TEXTURE_2D images (the rectangle copy a GL_TEXTURE_RECTANGLE one),
// or NULL. Callable from any thread; the drawing runs in the image renderer's GL perform.
// Depends on the prebuilt shaders and the image renderer.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "type/QelColor.h"
#include "type/QelImage.h"
#include "type/QelShader.h"

extern "C" {
// NULL when either size is 0.
QelImage QelImage_makeColorImage(QelColor color, uint32_t pixelsWide, uint32_t pixelsHigh);
// A forced size of 0 keeps the source's; forceAlpha keeps an alpha channel for an opaque source.
QelImage QelImage_makeCopy(QelImage image, bool flip, uint32_t forcedWidth, uint32_t forcedHeight, bool forceAlpha);
QelImage QelImage_makeGlTextureRectangleCopy(QelImage image);
}
