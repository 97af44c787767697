// Readable texts for pixel-format attributes and renderer ids, and a log of how two pixel
// formats differ. Pixel formats are the GL context library's (EGL configs underneath).
// No state, no locks. Depends on the GL context library and the registry's log.
#pragma once

#include "support/glcontext/QelGlContext.h"

#ifdef __cplusplus
extern "C" {
#endif

// New heap text (the caller frees it): the attribute's constant name, or "unknown (<value>)".
char *QelCglPixelFormat_getAttributeText(unsigned int attribute);

// Logs "CGLPixelFormat differences:" and one line per attribute whose values differ.
void QelCglPixelFormat_logDiff(CGLPixelFormatObj pixelFormatA, CGLPixelFormatObj pixelFormatB);

// New heap text (the caller frees it): the GPU family of a renderer id.
char *QelCglRenderer_getText(unsigned int rendererID);

#ifdef __cplusplus
}
#endif
